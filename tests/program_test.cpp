// The programs as people start them: tolvaroch beside its settings file, devsim on a new pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "poll/frames.h"
#include "serial/portlist.h"
#include "serial/portmenu.h"
#include "support/app.h"

extern char** environ;

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// A child process with its standard output on a pipe.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStrings(env);
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    std::string readLine() {
        char buf[512];
        if (!fgets(buf, sizeof buf, out_))
            return {};
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    // Sends SIGTERM and returns the exit status, or -1.
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

// The inode of `name`, or 0 when it does not exist. Every save replaces the file by a new one.
ino_t inodeOf(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until the program has saved `name` at start-up (a file other than `before`), which it
// does once it is past installing its signal handlers.
bool waitForSave(const std::string& name, ino_t before) {
    return testsupport::waitUntil(
        [&] {
            const ino_t now = inodeOf(name);
            return now != 0 && now != before;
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

    // The port this machine offers first, as the menu would choose it.
    tolv::PortMenu menu;
    std::string port;
    std::int32_t baud = 0;
    menu.build(
        tolv::listSerialPorts(), [](auto&, auto&, const std::string& def) { return def; },
        [](const std::string&) {}, port, baud);
    std::string expected = "[Programm]\r\nVersion=0.0.8B01\r\n\r\n";
    if (!port.empty())
        expected += "[Port]\r\nSeriell=" + port + "\r\n\r\n";
    expected += "[Form]\r\nLeft=705\r\nTop=241\r\nWidth=438\r\nHeight=353\r\n";

    for (int run = 0; run < 2; ++run) {
        const ino_t before = inodeOf(ini);
        Child program({exe}, env);
        ASSERT_TRUE(program.running());
        ASSERT_TRUE(waitForSave(ini, before)) << "run " << run;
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
    tolv::TfrmMain w(testsupport::windowEnv(dir, {"ttyUSB0"}));
    w.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.worker() && w.worker()->isRunning(); }));
    w.FPort = path;
    w.spProgClick();
    w.tmr->stop();
    w.tmrTimer();
    EXPECT_TRUE(testsupport::waitUntil([&] { return w.poll.FState == 4; }));
    EXPECT_EQ(w.poll.FCount, 3);
    w.spCancalClick();
    EXPECT_EQ(devsim.terminate(), 0);
    EXPECT_TRUE(w.FormDestroy());
}

}  // namespace
