/*
 * Checks how a serial port menu is built, marked, extended and clicked, with the settings store
 * and log replaced by members of one fixture. Each test hands port names to build, which reaches
 * the fake store and log through callbacks and writes its choice into port_ and baud_; the test
 * then compares captions, marks, log lines and the stored name. Clicks work on the item indices of
 * the last build, so a build or an added port has to come first. Tests that loop over a table
 * share one fixture for all rows and reset the state they look at before each row. Plain tests at
 * the end cover tool tips, the popup position and the reconnect setting.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/portmenu.h"

namespace {

using Names = std::vector<std::string>;
using Marks = std::vector<bool>;

// Stands in for the window: the settings store behaves like the real one (a missing value is
// answered with the default, which is then stored unless it is empty), and the log is a list of
// messages.
class PortMenuTest : public ::testing::Test {
  protected:
    // Runs the menu's build against the fixture's own state: port_ and baud_ receive the choice,
    // so a test reads the outcome there and in the returned PortChoice. Without options no port
    // has a use reported and none is preferred.
    tolv::PortChoice build(Names ports, const tolv::PortMenuOptions& options = {}) {
        return menu_.build(std::move(ports), readSetting(), addLog(), port_, baud_, options);
    }

    // The returned callback captures this and notes each request in reads_ before answering, so a
    // test can check which default was offered as well as what came back.
    tolv::ReadSettingFn readSetting() {
        return
            [this](const std::string& section, const std::string& ident, const std::string& def) {
                reads_.push_back({section, ident, def});
                // An empty default only looks the key up. Were it emplaced like the others,
                // storedPort() would give an empty string where tests expect that nothing was
                // stored.
                if (def.empty()) {
                    const auto it = store_.find({section, ident});
                    return it == store_.end() ? std::string() : it->second;
                }
                // try_emplace leaves an existing entry alone, even one holding an empty string.
                // With "COM7" stored and "COM1" as default the answer is "COM7"; with no entry
                // "COM1" is both stored and returned.
                auto [it, inserted] = store_.try_emplace({section, ident}, def);
                return it->second;
            };
    }
    // Each call makes a new callback, but all of them append to the same log_, so messages from a
    // build and from later clicks stand in one list in the order they came.
    tolv::LogFn addLog() {
        return [this](const std::string& msg) { log_.push_back(msg); };
    }

    // Captions are the bare names, without the note on a port's use that texts() includes. Tests
    // that compare names with port_ or the store need this form.
    Names captions() const {
        Names out;
        for (const auto& item : menu_.items())
            out.push_back(item.caption);
        return out;
    }
    // What the user reads: itemText adds the use to the caption, so "ttyS0" reported as the
    // console becomes "ttyS0 (console)".
    Names texts() const {
        Names out;
        for (const auto& item : menu_.items())
            out.push_back(tolv::itemText(item));
        return out;
    }
    // One flag for each item, separator and speed included, so position n here belongs to position
    // n of captions(). A menu of two ports has four marks.
    Marks marks() const {
        Marks out;
        for (const auto& item : menu_.items())
            out.push_back(item.checked);
        return out;
    }
    // Keeps "no entry" (nullopt) apart from "entry holding an empty string"; several rows differ
    // in just that. Looks in store_ directly, so it adds nothing to reads_.
    std::optional<std::string> storedPort() const {
        const auto it = store_.find({"Port", "Seriell"});
        if (it == store_.end())
            return std::nullopt;
        return it->second;
    }

    // The arguments of one settings request. The defaulted comparison lets a test check section,
    // ident and default in a single EXPECT_EQ.
    struct Read {
        std::string section, ident, def;
        bool operator==(const Read&) const = default;
    };

    // Keeps its items, and a speed given to setSpeed, from one build to the next, so table rows
    // assign a fresh menu to start from nothing.
    tolv::PortMenu menu_;
    std::string port_;
    std::int32_t baud_ = 0;
    // Keyed by section and ident together, so equal idents in different sections do not collide.
    std::map<std::pair<std::string, std::string>, std::string> store_;
    std::vector<Read> reads_;
    Names log_;
};

// One row: the ports as found, in any order, and the state expected after the build. An unset
// stored means the key is absent, while an empty string means it exists without a name. captions
// and marks run in parallel and include the separator and the speed item.
struct BuildCase {
    const char* what;
    Names ports;
    std::optional<std::string> stored;
    Names captions;
    Marks marks;
    std::string port;
    Names log;
};

TEST_F(PortMenuTest, BuildChoosesPortAndMarks) {
    // The AVM rows show that names are sorted first and then dropped from the front until one
    // lacks "AVM". {"DAVM", "AVM1", "COM1"} sorts to AVM1, COM1, DAVM: AVM1 goes, COM1 ends the
    // dropping, and DAVM stays although it contains the text. The match is case-sensitive while
    // the sort is not, so "avm1" is kept and comes before "COM1".
    const BuildCase cases[] = {
        {"sorted by collation",
         {"COM3", "COM1", "COM10"},
         {},
         {"COM1", "COM10", "COM3", "-", "9600"},
         {true, false, false, false, true},
         "COM1",
         {}},
        {"leading AVM dropped",
         {"AVMISDN1", "COM1"},
         {},
         {"COM1", "-", "9600"},
         {true, false, true},
         "COM1",
         {}},
        {"AVM anywhere in a leading name",
         {"COM1", "AAVM", "BAVMx"},
         {},
         {"COM1", "-", "9600"},
         {true, false, true},
         "COM1",
         {}},
        {"AVM after a kept name stays",
         {"COM1", "XAVM2"},
         {},
         {"COM1", "XAVM2", "-", "9600"},
         {true, false, false, true},
         "COM1",
         {}},
        {"only the front is dropped",
         {"DAVM", "AVM1", "COM1"},
         {},
         {"COM1", "DAVM", "-", "9600"},
         {true, false, false, true},
         "COM1",
         {}},
        {"lower-case avm kept",
         {"COM1", "avm1"},
         {},
         {"avm1", "COM1", "-", "9600"},
         {true, false, false, true},
         "avm1",
         {}},
        {"stored port chosen",
         {"COM1", "COM3"},
         "COM3",
         {"COM1", "COM3", "-", "9600"},
         {false, true, false, true},
         "COM3",
         {}},
        {"stored in other case takes the listed spelling",
         {"ttyUSB0", "ttyUSB1"},
         "TTYUSB1",
         {"ttyUSB0", "ttyUSB1", "-", "9600"},
         {false, true, false, true},
         "ttyUSB1",
         {}},
        {"an exact match wins over one in other case",
         {"ttyS1", "TTYS1"},
         "ttyS1",
         {"TTYS1", "ttyS1", "-", "9600"},
         {false, true, false, true},
         "ttyS1",
         {}},
        {"stored port gone is named",
         {"COM1", "COM3"},
         "COM7",
         {"COM1", "COM3", "-", "9600"},
         {true, false, false, true},
         "COM1",
         {"Stored port \"COM7\" not present, using \"COM1\""}},
        {"stored empty",
         {"COM1", "COM3"},
         "",
         {"COM1", "COM3", "-", "9600"},
         {true, false, false, true},
         "COM1",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows run in one fixture, so leftovers would leak into the next: an old store entry
        // would count as a stored port, and old reads would break the count of one below.
        menu_ = {};
        port_.clear();
        baud_ = 0;
        store_.clear();
        reads_.clear();
        log_.clear();
        // Creates the key only when the row has a value. Writing an empty string for an unset one
        // would turn "nothing stored" into "stored empty", and the first port would then not be
        // written.
        if (c.stored)
            store_[{"Port", "Seriell"}] = *c.stored;

        build(c.ports);

        EXPECT_EQ(captions(), c.captions);
        EXPECT_EQ(marks(), c.marks);
        EXPECT_EQ(port_, c.port);
        EXPECT_EQ(baud_, 9600);
        EXPECT_EQ(log_, c.log);
        ASSERT_EQ(reads_.size(), 1u);
        // The default offered is the first listed port even when another is stored; the fake store
        // then writes it only if the key is absent.
        EXPECT_EQ(reads_[0], (Read{"Port", "Seriell", c.captions.front()}));
        // The build never rewrites a stored name; only shut-down does.
        EXPECT_EQ(storedPort(), c.stored ? *c.stored : c.captions.front());
    }
}

TEST_F(PortMenuTest, NoUsablePortLeavesMenuEmptyAndLogs) {
    // The second list is emptied by the AVM filter rather than empty from the start; both must end
    // alike, before any setting is read.
    for (const Names& ports : {Names{}, Names{"AVMISDN1", "AVMISDN2"}}) {
        menu_ = {};
        menu_.addPortItem("New Item1");  // the design-time placeholder goes in every case
        port_.clear();
        baud_ = 0;
        log_.clear();

        build(ports);

        EXPECT_TRUE(menu_.items().empty());
        EXPECT_EQ(log_, Names{"Error: No COM Port aviable"});
        EXPECT_EQ(port_, "");
        EXPECT_EQ(baud_, 0);
        EXPECT_TRUE(reads_.empty());
        EXPECT_FALSE(storedPort());
    }
}

// The default comes from the sorted list, not from the order found: ttyACM0 is given second but
// sorts before both ttyUSB names, so it is the one written and taken.
TEST_F(PortMenuTest, NoStoredPortWritesFirstListedPort) {
    build({"ttyUSB1", "ttyACM0", "ttyUSB0"});
    EXPECT_EQ(storedPort(), "ttyACM0");
    EXPECT_EQ(port_, "ttyACM0");
}

// Ports that are the console or in use are shown so and never taken on their own.
TEST_F(PortMenuTest, TheConsoleAndPortsInUseAreMarkedAndNeverTakenOnTheirOwn) {
    using tolv::PortChoice;
    // The initialisers go by position: the first flag is shown as the console, the second as in
    // use, the third as this program's own terminal, and the string names the holder in log lines.
    // Changing the order of the members of PortUse changes what these rows mean.
    const std::map<std::string, tolv::PortUse> uses = {
        {"ttyS0", {true, false}},
        {"ttyUSB1", {false, true}},
        {"/dev/pts/8", {false, true}},
        {"ttyUSB2", {false, true, false, "PID 1234 (minicom)"}},
        {"/dev/tty", {false, false, true}}};
    // A port without an entry gets a default PortUse, which counts as free. The map is captured by
    // reference and has to outlive every build that uses this function.
    const tolv::PortUseFn useOf = [&](const std::string& port) {
        const auto it = uses.find(port);
        return it == uses.end() ? tolv::PortUse{} : it->second;
    };
    const Names machine = {"ttyS0", "ttyUSB1", "ttyUSB0"};
    // choice follows the stored name, not whether a port was found. Stored also covers a first
    // port that was just written; Fallback means a stored name was passed over, even if port ends
    // up empty; None means nothing was stored and nothing taken. In the Fallback rows storedAfter
    // equals stored, so the stored name survives the substitute. Preferred ports come first: with
    // /dev/pts/8 in use and /dev/pts/9 free, /dev/pts/9 is taken although ttyUSB0 is free as well.
    const struct {
        const char* what;
        Names ports;
        Names preferred;
        std::optional<std::string> stored;
        std::string port;
        PortChoice choice;
        Names log;
        std::optional<std::string> storedAfter;
    } rows[] = {
        {"nothing stored: the first free port, stored",
         machine,
         {},
         {},
         "ttyUSB0",
         PortChoice::Stored,
         {},
         "ttyUSB0"},
        {"nothing stored and no free port: nothing taken or stored, each port named",
         {"ttyS0", "ttyUSB1"},
         {},
         {},
         "",
         PortChoice::None,
         {"Port \"ttyS0\" is the system console, not taken",
          "Port \"ttyUSB1\" is in use, not taken"},
         {}},
        {"the only port, held by a program that is seen",
         {"ttyUSB2"},
         {},
         {},
         "",
         PortChoice::None,
         {"Port \"ttyUSB2\" is in use by PID 1234 (minicom), not taken"},
         {}},
        {"a stored port held by a program that is seen",
         {"ttyUSB2", "ttyUSB0"},
         {},
         "ttyUSB2",
         "ttyUSB0",
         PortChoice::Fallback,
         {"Stored port \"ttyUSB2\" is in use by PID 1234 (minicom), using \"ttyUSB0\""},
         "ttyUSB2"},
        {"a stored port that is this program's own terminal",
         {"/dev/tty", "ttyUSB0"},
         {},
         "/dev/tty",
         "ttyUSB0",
         PortChoice::Fallback,
         {"Stored port \"/dev/tty\" is the terminal this program runs in, using \"ttyUSB0\""},
         "/dev/tty"},
        {"this program's terminal alone, nothing stored",
         {"/dev/tty"},
         {},
         {},
         "",
         PortChoice::None,
         {"Port \"/dev/tty\" is the terminal this program runs in, not taken"},
         {}},
        {"a stored port gone: the first free one, the name kept",
         machine,
         {},
         "ttyUSB7",
         "ttyUSB0",
         PortChoice::Fallback,
         {"Stored port \"ttyUSB7\" not present, using \"ttyUSB0\""},
         "ttyUSB7"},
        {"a stored console",
         machine,
         {},
         "ttyS0",
         "ttyUSB0",
         PortChoice::Fallback,
         {"Stored port \"ttyS0\" is the system console, using \"ttyUSB0\""},
         "ttyS0"},
        {"a stored port in use",
         machine,
         {},
         "ttyUSB1",
         "ttyUSB0",
         PortChoice::Fallback,
         {"Stored port \"ttyUSB1\" is in use, using \"ttyUSB0\""},
         "ttyUSB1"},
        {"a stored port gone and no free one",
         {"ttyS0", "ttyUSB1"},
         {},
         "ttyUSB7",
         "",
         PortChoice::Fallback,
         {"Stored port \"ttyUSB7\" not present", "Port \"ttyS0\" is the system console, not taken",
          "Port \"ttyUSB1\" is in use, not taken"},
         "ttyUSB7"},
        {"a stored console and no free one: the console is named once",
         {"ttyS0", "ttyUSB1"},
         {},
         "ttyS0",
         "",
         PortChoice::Fallback,
         {"Stored port \"ttyS0\" is the system console", "Port \"ttyUSB1\" is in use, not taken"},
         "ttyS0"},
        {"a free stored port",
         machine,
         {},
         "ttyUSB0",
         "ttyUSB0",
         PortChoice::Stored,
         {},
         "ttyUSB0"},
        {"given ports win over a stored one not among them",
         {"/dev/pts/7", "ttyS0", "ttyUSB1", "ttyUSB0"},
         {"/dev/pts/7"},
         "ttyUSB0",
         "/dev/pts/7",
         PortChoice::Fallback,
         {"Stored port \"ttyUSB0\" not among the ports given, using \"/dev/pts/7\""},
         "ttyUSB0"},
        {"a stored port among the given ones is taken",
         {"/dev/pts/7", "/dev/pts/9", "ttyUSB0"},
         {"/dev/pts/7", "/dev/pts/9"},
         "/dev/pts/9",
         "/dev/pts/9",
         PortChoice::Stored,
         {},
         "/dev/pts/9"},
        {"nothing stored: the first free given port, stored",
         {"ttyUSB0", "/dev/pts/8", "/dev/pts/9"},
         {"/dev/pts/8", "/dev/pts/9"},
         {},
         "/dev/pts/9",
         PortChoice::Stored,
         {},
         "/dev/pts/9"},
        {"no given port free: the stored one",
         {"/dev/pts/8", "ttyUSB0"},
         {"/dev/pts/8"},
         "ttyUSB0",
         "ttyUSB0",
         PortChoice::Stored,
         {},
         "ttyUSB0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        menu_ = {};
        // A value no row expects, so rows with an empty port prove that the build clears the old
        // name and does not merely leave it.
        port_ = "before";
        store_.clear();
        log_.clear();
        if (row.stored)
            store_[{"Port", "Seriell"}] = *row.stored;

        EXPECT_EQ(build(row.ports, {useOf, row.preferred}), row.choice);

        EXPECT_EQ(port_, row.port);
        EXPECT_EQ(log_, row.log);
        EXPECT_EQ(storedPort(), row.storedAfter);
        for (const auto& item : menu_.items()) {
            // The separator and the speed item have no use to compare, and the speed item is
            // marked whichever port was taken, so the checks below would not fit them.
            if (item.kind != tolv::MenuItem::Kind::Port)
                continue;
            EXPECT_EQ(item.use, useOf(item.caption)) << item.caption;
            // Holds for rows without a port too: no caption equals the empty string, so no port
            // may be marked.
            EXPECT_EQ(item.checked, item.caption == row.port) << item.caption;
        }
    }
    build(machine, {useOf, {}});
    EXPECT_EQ(texts(), (Names{"ttyS0 (console)", "ttyUSB0", "ttyUSB1 (in use)", "-", "9600"}));
    build({"/dev/tty", "ttyUSB0"}, {useOf, {}});
    EXPECT_EQ(texts(), (Names{"/dev/tty (this program's terminal)", "ttyUSB0", "-", "9600"}));
}

// A device profile's speed is what the speed item offers, and what clicking it chooses.
TEST_F(PortMenuTest, TheSpeedItemOffersAndChoosesTheProfilesSpeed) {
    build({"COM1", "COM3"});
    ASSERT_EQ(baud_, 9600);
    // setSpeed is not handed baud_; the new speed reaches it through the click on item 3 below.
    // The speed item keeps its place and its mark.
    EXPECT_TRUE(menu_.setSpeed(19200));
    EXPECT_EQ(texts(), (Names{"COM1", "COM3", "-", "19200"}));
    EXPECT_EQ(marks(), (Marks{true, false, false, true}));
    ASSERT_TRUE(menu_.click(3, addLog(), port_, baud_));
    EXPECT_EQ(baud_, 19200);
    // Clicking a port takes the speed from the menu's speed item, so it must stay at 19200 and not
    // return to 9600.
    ASSERT_TRUE(menu_.click(1, addLog(), port_, baud_));
    EXPECT_EQ(baud_, 19200);
    EXPECT_EQ(log_, (Names{"SS-Parameter: COM1 / 19200", "SS-Parameter: COM3 / 19200"}));
    // The next build offers it too.
    build({"COM1"});
    EXPECT_EQ(texts(), (Names{"COM1", "-", "19200"}));
    EXPECT_EQ(baud_, 19200);
}

// Without ports no speed is chosen; the first port given by hand brings the speed item, and
// choosing it sets the speed as a listed port's build does.
TEST_F(PortMenuTest, APortAddedToAMenuWithoutPortsBringsTheSpeed) {
    // 0 stands for "setSpeed is not called", which leaves the default of 9600; the other round
    // sets a speed before the menu has any item.
    for (const std::int32_t speed : {0, 19200}) {
        SCOPED_TRACE(speed);
        menu_ = {};
        port_.clear();
        baud_ = 0;
        log_.clear();
        build({});
        const std::int32_t expected = speed == 0 ? 9600 : speed;
        if (speed != 0) {
            // The refusal only says that no item shows the speed. The value is still kept, as the
            // 19200 expected after addPort proves.
            EXPECT_FALSE(menu_.setSpeed(speed));  // nothing to offer it yet
        }
        EXPECT_TRUE(menu_.items().empty());
        EXPECT_EQ(baud_, 0);
        // The first port brings the separator and the speed item with it, which makes three items.
        // The speed is marked at once, the port only when clicked.
        const std::size_t index = menu_.addPort("/dev/pts/3", {});
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(texts(), (Names{"/dev/pts/3", "-", std::to_string(expected)}));
        EXPECT_EQ(marks(), (Marks{false, false, true}));
        ASSERT_TRUE(menu_.click(index, addLog(), port_, baud_));
        EXPECT_EQ(port_, "/dev/pts/3");
        EXPECT_EQ(baud_, expected);
        EXPECT_EQ(marks(), (Marks{true, false, true}));
        EXPECT_EQ(log_.back(), "SS-Parameter: /dev/pts/3 / " + std::to_string(expected));
        // A second port goes before the separator, as in any menu.
        EXPECT_EQ(menu_.addPort("/dev/pts/4", {}), 1u);
        EXPECT_EQ(menu_.items().size(), 4u);
    }
}

// A Bluetooth port (Windows) is offered, and taken when it is the stored one, but never chosen
// on its own, not even when preferred: its open may hang for seconds.
TEST_F(PortMenuTest, BluetoothPortsAreTakenOnlyWhenStored) {
    // Set by name because these members come after the positional ones used for other uses;
    // neither in-use nor console is set, so Bluetooth alone must keep the port from being chosen.
    tolv::PortUse bluetooth;
    bluetooth.bluetooth = true;
    bluetooth.description = "Standard Serial over Bluetooth link (COM3)";
    const tolv::PortUseFn useOf = [&](const std::string& port) {
        return port == "COM3" ? bluetooth : tolv::PortUse{};
    };
    // The order COM3, COM4 puts the Bluetooth port first, so a build that simply took the first
    // listed port would fail all rows but the ones that expect COM3.
    const struct {
        const char* what;
        Names ports;
        Names preferred;
        std::optional<std::string> stored;
        std::string port;
    } rows[] = {
        {"nothing stored: the first wired port", {"COM3", "COM4"}, {}, std::nullopt, "COM4"},
        {"nothing stored, only Bluetooth: none", {"COM3"}, {}, std::nullopt, ""},
        {"stored: taken", {"COM3", "COM4"}, {}, "COM3", "COM3"},
        {"preferred: passed over", {"COM3", "COM4"}, {"COM3"}, std::nullopt, "COM4"},
        {"stored one gone: a wired one", {"COM3", "COM4"}, {}, "COM9", "COM4"},
    };
    for (const auto& row : rows) {
        menu_ = {};
        // As a start value it shows that the Bluetooth-only row really empties the port.
        port_ = "before";
        store_.clear();
        log_.clear();
        if (row.stored)
            store_[{"Port", "Seriell"}] = *row.stored;
        build(row.ports, {useOf, row.preferred});
        EXPECT_EQ(port_, row.port) << row.what;
    }
}

// The tip is the description and the Bluetooth note, joined by a line break when both exist; a
// missing part leaves no blank line. The speed row carries a description on purpose: the item's
// kind decides, so its tip stays empty.
TEST(PortMenuToolTip, TheDeviceManagersNameAndBluetooth) {
    using Kind = tolv::MenuItem::Kind;
    tolv::PortUse named;
    named.description = "USB Serial Port (COM4)";
    tolv::PortUse bluetooth = named;
    bluetooth.bluetooth = true;
    tolv::PortUse unnamedBluetooth;
    unnamedBluetooth.bluetooth = true;
    const std::string note = "Bluetooth: chosen only by hand, its open may take seconds";
    const struct {
        tolv::MenuItem item;
        std::string tip;
    } rows[] = {
        {{"COM4", Kind::Port, false, {}}, ""},
        {{"COM4", Kind::Port, false, named}, "USB Serial Port (COM4)"},
        {{"COM4", Kind::Port, false, bluetooth}, "USB Serial Port (COM4)\n" + note},
        {{"COM4", Kind::Port, false, unnamedBluetooth}, note},
        {{"9600", Kind::Speed, false, named}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::itemToolTip(row.item), row.tip) << row.tip;
}

// Uses can change while the menu stands, so they are refreshed in place: items, order and marks
// are not rebuilt.
TEST_F(PortMenuTest, UsesAreAskedAgainAndPortsAddedByHandGoBeforeTheSeparator) {
    build({"ttyUSB0", "ttyS0"});
    EXPECT_EQ(texts(), (Names{"ttyS0", "ttyUSB0", "-", "9600"}));
    menu_.updateUses([](const std::string& port) {
        // Both flags are set, yet the text expected is "(console)" alone: the console note takes
        // precedence over the in-use one.
        return port == "ttyS0" ? tolv::PortUse{true, true} : tolv::PortUse{};
    });
    EXPECT_EQ(texts(), (Names{"ttyS0 (console)", "ttyUSB0", "-", "9600"}));

    // The added port goes after the listed ones and is not sorted in; by collation its leading
    // slash would put it first. The returned index is what click needs.
    const std::size_t added = menu_.addPort("/dev/serial/by-id/usb-FTDI-if00", {false, true});
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(texts(), (Names{"ttyS0 (console)", "ttyUSB0",
                              "/dev/serial/by-id/usb-FTDI-if00 (in use)", "-", "9600"}));
    EXPECT_EQ(menu_.addPort("ttyUSB0", {}), 1u);  // a port listed already is not added again
    EXPECT_EQ(menu_.items().size(), 5u);

    // A use keeps a port from being chosen automatically, not from being clicked: this one is
    // marked as in use and is still taken.
    ASSERT_TRUE(menu_.click(added, addLog(), port_, baud_));
    EXPECT_EQ(port_, "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(marks(), (Marks{false, false, true, false, true}));
    EXPECT_EQ(log_.back(), "SS-Parameter: /dev/serial/by-id/usb-FTDI-if00 / 9600");
}

// Menu COM1, COM3, -, 9600 with COM1 and 9600 marked.
class PortMenuClick : public PortMenuTest {
  protected:
    // The ports are given in reverse, so the indices below rest on the sorted menu. If the ASSERT
    // fails, googletest skips the test body, and no click runs on an unexpected layout.
    void SetUp() override {
        build({"COM3", "COM1"});
        ASSERT_EQ(marks(), (Marks{true, false, false, true}));
    }
    // Positions in the menu that SetUp builds; they have to change together with its port list.
    static constexpr std::size_t kCom1 = 0, kCom3 = 1, kSeparator = 2, kSpeed = 3;
};

TEST_F(PortMenuClick, SpeedLeavesPortMark) {
    // The build already set 9600, so without this reset the test could not tell whether the click
    // sets the speed.
    baud_ = 0;
    EXPECT_TRUE(menu_.click(kSpeed, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{true, false, false, true}));
    EXPECT_EQ(baud_, 9600);
    EXPECT_EQ(port_, "COM1");
    EXPECT_EQ(log_, Names{"SS-Parameter: COM1 / 9600"});
}

// Ports and speed are marked as separate groups: choosing COM3 clears COM1 but leaves the mark on
// 9600.
TEST_F(PortMenuClick, PortClearsOtherPortsKeepsSpeed) {
    EXPECT_TRUE(menu_.click(kCom3, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{false, true, false, true}));
    EXPECT_EQ(port_, "COM3");
    EXPECT_EQ(baud_, 9600);
    EXPECT_EQ(log_, Names{"SS-Parameter: COM3 / 9600"});
}

// A click on a marked item does not toggle it off, and it still counts as a choice: four clicks
// give four equal log lines.
TEST_F(PortMenuClick, CheckedItemStaysCheckedAndLogsAgain) {
    EXPECT_TRUE(menu_.click(kCom1, addLog(), port_, baud_));
    EXPECT_TRUE(menu_.click(kCom1, addLog(), port_, baud_));
    EXPECT_TRUE(menu_.click(kSpeed, addLog(), port_, baud_));
    EXPECT_TRUE(menu_.click(kSpeed, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{true, false, false, true}));
    EXPECT_EQ(log_, Names(4, "SS-Parameter: COM1 / 9600"));
}

TEST_F(PortMenuClick, SeparatorAndOutOfRangeDoNothing) {
    const std::string portBefore = port_;
    EXPECT_FALSE(menu_.click(kSeparator, addLog(), port_, baud_));
    // The menu has items 0 to 3, so 4 is the first index past the end.
    EXPECT_FALSE(menu_.click(4, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{true, false, false, true}));
    EXPECT_EQ(port_, portBefore);
    EXPECT_TRUE(log_.empty());
}

TEST_F(PortMenuTest, SpeedClickAfterOtherCaseBuildKeepsTheListedPortMarked) {
    // The stored spelling differs from the listed one. The build has to put "COM3" into port_; if
    // "com3" stayed there, a speed click that matched names exactly could lose the port's mark,
    // and the log would show the wrong spelling.
    store_[{"Port", "Seriell"}] = "com3";
    build({"COM1", "COM3"});
    ASSERT_TRUE(menu_.click(3, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{false, true, false, true}));
    EXPECT_EQ(log_, Names{"SS-Parameter: COM3 / 9600"});
    ASSERT_TRUE(menu_.click(0, addLog(), port_, baud_));
    EXPECT_EQ(marks(), (Marks{true, false, false, true}));
    EXPECT_EQ(port_, "COM1");
}

TEST_F(PortMenuTest, ItemKindNotCaptionDecidesPortOrSpeed) {
    // Ports whose names read as numbers, even as the speed itself, stay ports.
    build({"-5", "7", "9600"});
    // Items 2 and 4 have the same caption, one a port and the other the speed, so only their kind
    // separates them.
    ASSERT_EQ(captions(), (Names{"-5", "7", "9600", "-", "9600"}));
    EXPECT_EQ(marks(), (Marks{true, false, false, false, true}));
    ASSERT_TRUE(menu_.click(1, addLog(), port_, baud_));
    EXPECT_EQ(port_, "7");
    EXPECT_EQ(baud_, 9600);
    EXPECT_EQ(log_.back(), "SS-Parameter: 7 / 9600");
    EXPECT_EQ(marks(), (Marks{false, true, false, false, true}));
    ASSERT_TRUE(menu_.click(2, addLog(), port_, baud_));
    EXPECT_EQ(port_, "9600");
    EXPECT_EQ(marks(), (Marks{false, false, true, false, true}));
    // The speed "9600" is clicked while the port "9600" is chosen: both marks must stay, and port_
    // must not be touched.
    ASSERT_TRUE(menu_.click(4, addLog(), port_, baud_));
    EXPECT_EQ(port_, "9600");
    EXPECT_EQ(baud_, 9600);
    EXPECT_EQ(marks(), (Marks{false, false, true, false, true}));
}

TEST(PortMenuPopup, OpensAtButtonLowerLeft) {
    // The arguments are the button's left, top and height: x stays 9, and y is 9 + 32 = 41, the
    // button's lower edge.
    const auto pt = tolv::popupPoint(9, 9, 32);
    EXPECT_EQ(pt.x, 9);
    EXPECT_EQ(pt.y, 41);
}

// The reconnect item's setting: on unless stored off; on stores nothing, so the key goes.
TEST(PortMenuReconnect, OnUnlessStoredAsZeroAndOnlyOffIsStored) {
    // Exactly "0" means off. Other text, a single space included, means on, and so does the empty
    // string that a missing key reads as.
    const struct {
        const char* stored;
        bool on;
    } rows[] = {{"", true}, {"0", false}, {"1", true}, {" ", true}, {"yes", true}};
    for (const auto& row : rows)
        EXPECT_EQ(tolv::reconnectFromSetting(row.stored), row.on) << '"' << row.stored << '"';
    EXPECT_EQ(tolv::reconnectSettingText(true), "");
    EXPECT_EQ(tolv::reconnectSettingText(false), "0");
    // Both states must survive being written and read back; on does so through the empty text.
    for (const bool on : {true, false})
        EXPECT_EQ(tolv::reconnectFromSetting(tolv::reconnectSettingText(on)), on);
}

}  // namespace
