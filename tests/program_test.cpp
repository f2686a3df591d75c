// The programs as people start them: tolvaroch beside its settings file, devsim on a new pty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "poll/frames.h"
#include "serial/portlist.h"
#include "settings/version.h"
#include "support/app.h"
#include "support/child.h"
#include "tools/harness/polltimer.h"
#include "ui/portmenu.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using testsupport::readFile;
using testsupport::TempDir;

using testsupport::Child;

// The file's identity: the program replaces its settings file, so a new one means it has
// written it (and, as that comes after its signal handlers, it can take a SIGTERM).
ino_t inode(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool waitForNewFile(const std::string& name, ino_t old) {
    return testsupport::waitUntil(
        [&] {
            const ino_t now = inode(name);
            return now != 0 && now != old;
        },
        10000);
}

// The tool and its demo start, save on SIGTERM and end alike.
class Program : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(ToolAndDemo, Program,
                         ::testing::Values(TOLVAROCH_BINARY, TOLVAROCH_DEMO_BINARY));

TEST_P(Program, FirstStartAndCloseTwiceLeaveTheDefaultSettingsFile) {
    TempDir dir;
    const std::string name = std::filesystem::path(GetParam()).filename().string();
    const std::string exe = dir.file(name);
    const std::string ini = dir.file(name + ".ini");
    std::filesystem::copy_file(GetParam(), exe);
    testsupport::writeFile(dir.file("screen.json"),
                           R"({"screens":[{"name":"s","x":0,"y":0,"width":1920,"height":1080,)"
                           R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen:configfile=" +
                                          dir.file("screen.json")};

    // The port this machine offers first, as the menu would choose it: never its console.
    tolv::PortMenu menu;
    std::string port;
    std::int32_t baud = 0;
    menu.build(
        tolv::listSerialPorts(), [](auto&, auto&, const std::string& def) { return def; },
        [](const std::string&) {}, port, baud,
        {[](const std::string& p) { return tolv::portUses({p}).front(); }, {}});
    std::string expected = "[Programm]\r\nVersion=" + std::string(tolv::kVersion) + "\r\n\r\n";
    if (!port.empty())
        expected += "[Port]\r\nSeriell=" + port + "\r\n\r\n";
    expected += "[Form]\r\nLeft=705\r\nTop=241\r\nWidth=438\r\nHeight=353\r\n";

    for (int run = 0; run < 2; ++run) {
        const ino_t before = inode(ini);
        Child program({exe}, env);
        ASSERT_TRUE(program.running());
        ASSERT_TRUE(waitForNewFile(ini, before));
        testsupport::serveFor(300);  // let it reach its event loop
        EXPECT_EQ(program.terminate(), 0);
        EXPECT_EQ(readFile(ini), expected) << "run " << run;
    }
}

TEST(Devsim, FromTheCommandLineItAnswersTheWindow) {
    Child devsim({DEVSIM_BINARY}, {});
    const std::string path = devsim.readLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    TempDir dir;
    harness::TestPollTimer timer;  // the test ticks
    auto env = testsupport::windowEnv(dir, {"ttyUSB0"});
    env.createPollTimer = timer.factory();
    tolv::TfrmMain w(std::move(env));
    w.show();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return WindowProbe(w).worker() && WindowProbe(w).worker()->isRunning(); }));
    WindowProbe(w).session.setPort(path);
    w.spProgClick();
    w.tmrTimer();
    EXPECT_TRUE(testsupport::waitUntil([&] { return WindowProbe(w).session.state() == 4; }));
    EXPECT_EQ(WindowProbe(w).session.count(), 3);
    w.spCancalClick();
    EXPECT_EQ(devsim.terminate(), 0);
    EXPECT_TRUE(w.FormDestroy());
}

}  // namespace
