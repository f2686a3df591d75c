#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "serial/portlist.h"
#include "support/app.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A throw-away root holding sys/class/tty, sys/devices and dev, linked the way the kernel links
// them: class entries are relative symlinks into sys/devices, `device` is a relative symlink
// from the tty's directory to its parent device.
class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(classDir());
        fs::create_directories(devDir());
    }

    fs::path classDir() const { return root_ / "sys/class/tty"; }
    fs::path devDir() const { return root_ / "dev"; }

    struct Entry {
        std::string name;
        std::string target;  // link target relative to sys/class/tty, as the kernel writes it
        std::optional<std::string> device;  // `device` link target relative to the tty dir
        std::optional<std::string> type;    // contents of `type`
        bool devNode = true;
    };

    void add(const Entry& e) {
        const fs::path ttyDir = fs::weakly_canonical(classDir() / e.target);
        fs::create_directories(ttyDir);
        fs::create_directory_symlink(e.target, classDir() / e.name);
        if (e.device) {
            fs::create_directories(fs::weakly_canonical(ttyDir / *e.device));
            fs::create_directory_symlink(*e.device, ttyDir / "device");
        }
        if (e.type)
            std::ofstream(ttyDir / "type") << *e.type << '\n';
        if (e.devNode)
            std::ofstream(devDir() / e.name).put('\0');
    }

    // Entries every layout shares: USB adapters, an ACM modem, an AMBA UART and the virtual
    // consoles, plus the faults the filter must catch.
    void addCommonEntries() {
        const std::string usb = "../../devices/pci0000:00/0000:00:14.0/usb1/";
        add({"ttyUSB0", usb + "1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0", {}});
        add({"ttyACM0", usb + "1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0", {}});
        add({"ttyAMA0", "../../devices/platform/fe201000.serial/tty/ttyAMA0",
             "../../../fe201000.serial", "32"});
        add({"tty1", "../../devices/virtual/tty/tty1", {}, {}});
        add({"ptmx", "../../devices/virtual/tty/ptmx", {}, {}});
        add({"console", "../../devices/virtual/tty/console", {}, {}});
        // Virtual even though something gave it a device: still no serial port.
        add({"ttyprintk", "../../devices/virtual/tty/ttyprintk", "../../../tty", {}});
        // Real adapter whose device node udev has not created (or already removed).
        add({"ttyUSB1",
             usb + "1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1",
             "../../../ttyUSB1",
             {},
             /*devNode=*/false});
        // Not virtual, but no device behind it.
        add({"ttyGS0", "../../devices/gadget/tty/ttyGS0", {}, {}});
    }

    Names list() const { return tolv::listSerialPorts(classDir().string(), devDir().string()); }

    testsupport::TempDir tmp_;
    const fs::path root_ = tmp_.path();
};

TEST_F(FakeSysfs, OldLayoutHidesPlaceholderUarts) {
    // Kernel 6.1: the 8250 ports hang directly off their platform/pnp device.
    add({"ttyS0", "../../devices/pnp0/00:00/tty/ttyS0", "../../../00:00", "4"});
    for (const char* n : {"ttyS1", "ttyS2", "ttyS3"}) {
        add({n, std::string("../../devices/platform/serial8250/tty/") + n, "../../../serial8250",
             "0"});
    }
    addCommonEntries();
    EXPECT_EQ(list(), (Names{"ttyACM0", "ttyAMA0", "ttyS0", "ttyUSB0"}));
}

TEST_F(FakeSysfs, NewLayoutHidesPlaceholderUarts) {
    // Kernel 6.5 and later: every 8250 port sits under a serial-base port device, placeholders
    // included, so only `type` tells them apart.
    add({"ttyS0", "../../devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", "../../../00:00:0.0",
         "4"});
    for (const char* n : {"ttyS1", "ttyS2", "ttyS10"}) {
        const std::string port = std::string("serial8250:0.") + (n + 4);
        add({n, "../../devices/platform/serial8250/serial8250:0/" + port + "/tty/" + n,
             "../../../" + port, "0"});
    }
    add({"ttyS4", "../../devices/platform/serial8250/serial8250:0/serial8250:0.4/tty/ttyS4",
         "../../../serial8250:0.4", "4"});
    addCommonEntries();
    EXPECT_EQ(list(), (Names{"ttyACM0", "ttyAMA0", "ttyS0", "ttyS4", "ttyUSB0"}));
}

TEST_F(FakeSysfs, UnreadableSysfsGivesNoPorts) {
    EXPECT_TRUE(list().empty());  // empty class dir
    EXPECT_TRUE(tolv::listSerialPorts((root_ / "missing").string(), devDir().string()).empty());
    std::ofstream(root_ / "plainfile") << "x";
    EXPECT_TRUE(tolv::listSerialPorts((root_ / "plainfile").string(), devDir().string()).empty());
}

TEST_F(FakeSysfs, ResultIsInCollationOrder) {
    for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyUSB1"}) {
        const std::string s = n;
        add({s, "../../devices/usb/" + s + "/tty/" + s, "../../../" + s, {}});
    }
    EXPECT_EQ(list(), (Names{"ttyUSB1", "ttyUSB10", "ttyUSB2"}));
}

struct JoinCase {
    Names names;
    std::string text;
};

TEST(PortNameText, JoinAndSplitAreInverse) {
    const JoinCase cases[] = {
        {{}, ""},
        {{"COM1"}, "COM1"},
        {{"COM1", "COM10", "COM2"}, "COM1,COM10,COM2"},
        {{"My Port"}, "\"My Port\""},
        {{" "}, "\" \""},
        {{"a,b"}, "\"a,b\""},
        {{","}, "\",\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"\""}, "\"\"\"\""},
        {{""}, "\"\""},
        {{"", ""}, "\"\",\"\""},
        {{"x", "", "y"}, "x,\"\",y"},
        {{"ttyUSB0", "COM 3", "a\"b,c", "\"lead"}, "ttyUSB0,\"COM 3\",\"a\"\"b,c\",\"\"\"lead\""},
        {{"Schnittstelle\xC3\x9C", "tab\there"}, "Schnittstelle\xC3\x9C,tab\there"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::joinPortNames(c.names), c.text);
        EXPECT_EQ(tolv::splitPortNames(c.text), c.names) << c.text;
    }
}

TEST(PortNameText, SplitToleratesTextJoinNeverWrites) {
    const JoinCase cases[] = {
        {{"a", "", "b"}, "a,,b"},           {{"", ""}, ","},           {{"a", ""}, "a,"},
        {{"open, quote"}, "\"open, quote"}, {{"ab", "c"}, "\"a\"b,c"}, {{"a b"}, "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::splitPortNames(c.text), c.names) << c.text;
    }
}

struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

// The order must not follow the process locale, so every check runs under each one available.
class NameCollation : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
            GTEST_SKIP() << "locale " << GetParam() << " not installed";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

  private:
    std::string saved_;
};

TEST_P(NameCollation, ComparesCaseInsensitivelyCharacterByCharacter) {
    const CompareCase cases[] = {
        {"COM1", "COM1", 0},
        {"COM1", "com1", 0},
        {"ttyusb0", "ttyUSB0", 0},
        {"COM1", "COM10", -1},
        {"COM10", "COM2", -1},
        {"COM2", "COM3", -1},
        {"com2", "COM10", 1},
        {"1", "a", -1},
        {"9", "A", -1},
        {"COM1A", "COMA1", -1},
        {"Z", "a", 1},  // a plain byte comparison gets this wrong
        {"b", "C", -1},
        {"", "A", -1},
        {"", "", 0},
        {"\xC3\x84"
         "B",
         "\xC3\xA4"
         "b",
         0},  // Latin capital and small A with diaeresis
        {"ttyS9", "ttyS10", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(tolv::compareNames(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(tolv::compareNames(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
        EXPECT_EQ(tolv::sameName(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
    }
}

TEST_P(NameCollation, SortIsTotalAndIndependentOfInputOrder) {
    const Names expected = {"COM1",    "Com1",   "COM10", "COM2",    "com20",      "COM3",
                            "ttyACM0", "ttyS10", "ttyS9", "ttyUSB0", "tty\xC3\x9C"};
    Names input = expected;
    std::reverse(input.begin(), input.end());
    for (std::size_t i = 0; i < input.size(); ++i) {
        std::rotate(input.begin(), input.begin() + 1, input.end());
        Names sorted = input;
        tolv::sortNames(sorted);
        EXPECT_EQ(sorted, expected);
    }
    EXPECT_FALSE(tolv::nameLess("COM1", "COM1"));
    EXPECT_TRUE(tolv::nameLess("COM1", "Com1"));
    EXPECT_FALSE(tolv::nameLess("Com1", "COM1"));
}

TEST_P(NameCollation, InvalidUtf8IsOrderedDeterministically) {
    // Stray bytes sort after every character and compare by their value.
    EXPECT_LT(tolv::compareNames("tty\xC3\x9C", "tty\xFF"), 0);
    EXPECT_LT(tolv::compareNames("tty\x80", "tty\xFF"), 0);
    EXPECT_EQ(tolv::compareNames("tty\xFF", "TTY\xFF"), 0);
    EXPECT_GT(tolv::compareNames("\xC3", "z"), 0);  // truncated sequence
}

INSTANTIATE_TEST_SUITE_P(Locales, NameCollation,
                         ::testing::Values("C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"));

// The name a lost port is opened by again: its stable link when one in the folders leads to the
// device opened, the link itself when that was opened, else the name as given.
TEST(StablePortPath, TheLinkThatLeadsToTheDeviceOrTheNameAsGiven) {
    const testsupport::TempDir dir;
    const fs::path dev = dir.path() / "dev";
    const fs::path byId = dir.path() / "by-id";
    const fs::path byPath = dir.path() / "by-path";
    for (const fs::path& p : {dev, byId, byPath})
        fs::create_directory(p);
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"})
        std::ofstream(dev / name).put('x');
    fs::create_symlink("../dev/ttyUSB0", byId / "usb-FTDI_A1-if00-port0");
    fs::create_symlink("../dev/ttyUSB0", byPath / "pci-0000:00:14.0-usb-0:1:1.0-port0");
    fs::create_symlink("../dev/ttyUSB1", byPath / "pci-0000:00:14.0-usb-0:2:1.0-port0");
    fs::create_symlink("../dev/gone", byId / "usb-Gone-if00-port0");
    const std::vector<std::string> folders = {byId.string(), byPath.string()};

    const struct {
        fs::path port;
        fs::path expected;
    } rows[] = {
        {dev / "ttyUSB0", byId / "usb-FTDI_A1-if00-port0"},                // by-id first
        {dev / "ttyUSB1", byPath / "pci-0000:00:14.0-usb-0:2:1.0-port0"},  // by-path only
        {dev / "ttyACM0", dev / "ttyACM0"},                                // no link
        {dev / "missing", dev / "missing"},                                // nothing there
        {byPath / "pci-0000:00:14.0-usb-0:1:1.0-port0",
         byPath / "pci-0000:00:14.0-usb-0:1:1.0-port0"},  // a link given stays
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::stablePortPath(row.port.string(), folders), row.expected.string())
            << row.port;
    EXPECT_EQ(tolv::stablePortPath(dev / "ttyUSB0", {}), (dev / "ttyUSB0").string());
    EXPECT_EQ(tolv::stablePortPath("", folders), "");
    EXPECT_EQ(tolv::stableLinkFolders(),
              (std::vector<std::string>{"/dev/serial/by-id", "/dev/serial/by-path"}));
}

}  // namespace
