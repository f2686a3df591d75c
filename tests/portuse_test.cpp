// Which ports are the console or held by another process, against a fake sysfs and /proc. No
// device is opened: the "ports" are plain files, /dev/null and links to them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "serial/portuse.h"
#include "support/files.h"
#include "tools/harness/tempdir.h"

namespace {

namespace fs = std::filesystem;
using tolv::PortUse;

const PortUse kFree{};
const PortUse kConsole{true, false};

// In use by `holder`, as the log names it.
PortUse inUseBy(const std::string& holder) {
    return {false, true, false, holder};
}

// Process ids above the kernel's limit, so none of them is this test's own.
constexpr const char* kOther = "5000001";
constexpr const char* kPtyOwner = "5000002";
constexpr const char* kShell = "5000003";

class PortUseTree : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "dev/serial/by-id");
        for (const char* name :
             {"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4", "ttyUSB5"})
            testsupport::writeFile(dev(name), "");
        fs::create_symlink(dev("ttyUSB0"), root() / "dev/serial/by-id/usb-FTDI_A1-if00-port0");
        // The kernel's console goes to ttyS0 and the current virtual console; a fake tty whose
        // device number is /dev/null's stands for a console reached under another name.
        tty("console/active", "tty0 ttyS0 ttyFAKE0\n");
        tty("ttyS0/dev", "4:64\n");
        struct stat null {};
        ASSERT_EQ(::stat("/dev/null", &null), 0);
        tty("ttyFAKE0/dev",
            std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev)) + "\n");
        tty("console/dev", "5:1\n");

        openFile(kOther, "3", dev("ttyUSB1"));
        testsupport::writeFile(proc() / kOther / "comm", "minicom\n");
        // This process's own files never count.
        openFile(std::to_string(::getpid()), "3", dev("ttyUSB2"));
        // A simulator holds both sides of pty 7; a shell sits on pty 8.
        openFile(kPtyOwner, "5", "/dev/ptmx");
        fs::create_directories(proc() / kPtyOwner / "fdinfo");
        testsupport::writeFile(proc() / kPtyOwner / "fdinfo/5",
                               "pos:\t0\nflags:\t02000002\nmnt_id:\t23\ntty-index:\t7\n");
        openFile(kPtyOwner, "6", "/dev/pts/7");
        openFile(kPtyOwner, "7", "/dev/pts/9");
        openFile(kShell, "0", "/dev/pts/8");
        openFile("self", "3", dev("ttyUSB5"));  // not a process: "self" is a link to one

        testsupport::writeFile(
            proc() / "locks",
            "1: FLOCK  ADVISORY  WRITE " + std::string(kOther) + " " + lockId(dev("ttyUSB3")) +
                " 0 EOF\n" + "1: -> FLOCK  ADVISORY  WRITE 5000004 " + lockId(dev("ttyUSB4")) +
                " 0 EOF\n" + "2: POSIX  ADVISORY  WRITE " + std::to_string(::getpid()) + " " +
                lockId(dev("ttyUSB5")) + " 0 EOF\n");
    }

    fs::path root() const { return tmp_.path(); }
    fs::path dev(const std::string& name) const { return root() / "dev" / name; }
    fs::path proc() const { return root() / "proc"; }
    void tty(const std::string& file, const std::string& text) const {
        const fs::path p = root() / "sys/class/tty" / file;
        fs::create_directories(p.parent_path());
        testsupport::writeFile(p, text);
    }
    void openFile(const std::string& pid, const std::string& fd, const fs::path& target) const {
        fs::create_directories(proc() / pid / "fd");
        fs::create_symlink(target, proc() / pid / "fd" / fd);
    }
    // How /proc/locks names a file: its file system's device in hex, and its inode.
    static std::string lockId(const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        char text[64];
        std::snprintf(text, sizeof text, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return text;
    }
    tolv::SystemPaths paths() const {
        return {(root() / "sys/class/tty").string(), (root() / "dev").string(), proc().string()};
    }

    harness::TempDir tmp_;
};

TEST_F(PortUseTree, MarksTheConsoleAndThePortsOthersHold) {
    const struct {
        const char* what;
        std::string port;
        PortUse use;
    } rows[] = {
        {"the console by its name", "ttyS0", kConsole},
        {"another UART", "ttyS1", kFree},
        {"the console's device under another name", "/dev/null", kConsole},
        {"a free adapter", "ttyUSB0", kFree},
        {"a free adapter by its link",
         (root() / "dev/serial/by-id/usb-FTDI_A1-if00-port0").string(), kFree},
        {"open in another process", "ttyUSB1", inUseBy("PID 5000001 (minicom)")},
        {"open in another process, as a path", dev("ttyUSB1").string(),
         inUseBy("PID 5000001 (minicom)")},
        {"open in this process only", "ttyUSB2", kFree},
        {"locked by another process", "ttyUSB3", inUseBy("PID 5000001 (minicom)")},
        {"only waited for", "ttyUSB4", kFree},
        {"locked by this process", "ttyUSB5", kFree},
        {"a pty held by the one that holds its master", "/dev/pts/7", kFree},
        {"a pty a shell sits on", "/dev/pts/8", inUseBy("PID 5000003")},
        {"a pty held by one that holds another master", "/dev/pts/9", inUseBy("PID 5000002")},
        {"not there at all", "ttyUSB9", kFree},
    };
    std::vector<std::string> ports;
    std::vector<PortUse> expected;
    for (const auto& row : rows) {
        ports.push_back(row.port);
        expected.push_back(row.use);
        // One at a time and all at once alike.
        EXPECT_EQ(tolv::portUses({row.port}, paths()), std::vector<PortUse>{row.use}) << row.what;
    }
    EXPECT_EQ(tolv::portUses(ports, paths()), expected);
}

// A port's stable name is that of the link in the by-id folder that leads to the same device,
// whatever name or path the port is given by; the first by name when several lead there.
TEST_F(PortUseTree, AStablePortNameIsTheByIdLinkToTheSameDevice) {
    const fs::path byId = root() / "dev/serial/by-id";
    fs::create_symlink(dev("ttyUSB0"), byId / "usb-FTDI_A0-if00-port0");
    fs::create_symlink(dev("ttyUSB1"), byId / "pci-0000:00:16.3-port0");
    fs::create_symlink(dev("gone"), byId / "usb-Unplugged-if00-port0");
    fs::create_symlink(dev("ttyUSB0"), root() / "myport");
    tolv::SystemPaths p = paths();
    p.serialById = byId.string();
    struct Case {
        std::string port;
        std::string name;
    };
    const Case cases[] = {
        {"ttyUSB0", "usb-FTDI_A0-if00-port0"},
        {dev("ttyUSB0").string(), "usb-FTDI_A0-if00-port0"},
        {(root() / "myport").string(), "usb-FTDI_A0-if00-port0"},
        {(byId / "usb-FTDI_A1-if00-port0").string(), "usb-FTDI_A0-if00-port0"},
        {"ttyUSB1", "pci-0000:00:16.3-port0"},
        {"ttyUSB2", ""},
        {"ttyUSB9", ""},
        {"gone", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolv::portLinkName(c.port, p), c.name) << c.port;
    }
    p.serialById = (root() / "no/such/folder").string();
    EXPECT_EQ(tolv::portLinkName("ttyUSB0", p), "");
}

// The terminal this program runs in is never a port to poll: /dev/tty under any name, and a
// terminal on standard input, output or error. Nothing is opened to tell.
TEST_F(PortUseTree, TheTerminalThisProgramRunsInIsMarkedAsItsOwn) {
    fs::create_symlink("/dev/tty", dev("ttyLINK"));
    struct Case {
        std::string what;
        std::string port;
        bool own;
    };
    std::vector<Case> cases = {
        {"/dev/tty", "/dev/tty", true},
        {"/dev/tty by its short name", "tty", true},
        {"a link to /dev/tty", dev("ttyLINK").string(), true},
        {"another character device", "/dev/null", false},
        {"a plain file", dev("ttyUSB0").string(), false},
        {"not there", "/dev/no-such-tty", false},
    };
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::isatty(fd) != 0)
            cases.push_back(
                {"the terminal on descriptor " + std::to_string(fd), ::ttyname(fd), true});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(tolv::isOwnTerminal(c.port), c.own) << c.what;
        // portUses() opens the short name under its own /dev.
        const std::string port = c.port == "tty" ? "/dev/tty" : c.port;
        EXPECT_EQ(tolv::portUses({port}, paths()).at(0).ownTerminal, c.own) << c.what;
        EXPECT_EQ(tolv::portUses({port}, paths()).at(0).free(), !c.own && port != "/dev/null")
            << c.what;
    }
}

TEST_F(PortUseTree, WithoutConsoleListOrProcessesNothingIsMarked) {
    tolv::SystemPaths missing{(root() / "no/sys").string(), (root() / "dev").string(),
                              (root() / "no/proc").string()};
    EXPECT_EQ(tolv::portUses({"ttyS0", "ttyUSB1", "ttyUSB3"}, missing),
              std::vector<PortUse>(3, kFree));
    EXPECT_TRUE(tolv::portUses({}, paths()).empty());
}

// /dev/tty stands for the terminal of whoever opens it: known by its device under any name,
// without being opened.
TEST(PortUse, TheControllingTerminalIsKnownUnderEveryNameOfItsDevice) {
    if (!fs::exists("/dev/tty"))
        GTEST_SKIP() << "no /dev/tty";
    harness::TempDir tmp;
    const fs::path link = tmp.path() / "by-id-link";
    fs::create_symlink("/dev/tty", link);
    testsupport::writeFile(tmp.path() / "file", "x");
    const struct {
        std::string port;
        bool controlling;
    } rows[] = {
        {"/dev/tty", true},   {"tty", true},           {link.string(), true},
        {"/dev/null", false}, {"ttyTOLVNONE7", false}, {(tmp.path() / "file").string(), false},
        {"/dev/ptmx", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::isControllingTerminalName(row.port), row.controlling) << row.port;
    // Compared with the device of the tree's own tty: a tree without one has none.
    tolv::SystemPaths paths;
    paths.devDir = tmp.path().string();
    EXPECT_FALSE(tolv::isControllingTerminalName("/dev/tty", paths));
}

}  // namespace
