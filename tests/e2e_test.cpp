// The real window, worker and serial layer against a simulated device on a pseudo-terminal.
// Ticks are driven by the test (the 500 ms timer is halted after Start) so every step can wait
// for what the device has seen instead of for the clock.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include <QMenu>

#include "poll/frames.h"
#include "poll/profiletext.h"
#include "support/app.h"
#include "support/files.h"
#include "support/profiles.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/polltimer.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using namespace std::chrono_literals;
using testsupport::logMessages;
using testsupport::waitUntil;
using tolv::TfrmMain;

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        auto env = testsupport::windowEnv(dir, {"ttyUSB0"});
        env.createPollTimer = timer.factory();
        w = std::make_unique<TfrmMain>(std::move(env));
        w->show();
        ASSERT_TRUE(waitUntil(
            [&] { return WindowProbe(*w).worker() && WindowProbe(*w).worker()->isRunning(); }));
    }
    void TearDown() override {
        if (device)
            device->stop();
        EXPECT_TRUE(w->FormDestroy());
    }

    void startDevice(devsim::Options options) {
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }
    void startRun() {
        logBefore = logMessages(*w).size();
        WindowProbe(*w).session.setPort(pty.slavePath());
        w->spProgClick();
        timer.halt();  // the test ticks
        ASSERT_NE(WindowProbe(*w).link()->port.handle(), -1);
    }
    // Log lines written since startRun(), newest first.
    std::vector<std::string> newLog() const {
        auto log = logMessages(*w);
        log.resize(log.size() - logBefore);
        return log;
    }
    bool deviceSaw(int step, int count) {
        return device->waitFor(
            [&](const devsim::Counters& c) { return c.requestsSeen(step) >= count; }, 5000ms);
    }
    // Serves events until the device has seen `count` requests of `step`.
    bool serveUntilDeviceSaw(int step, int count) {
        return waitUntil([&] { return device->counters().requestsSeen(step) >= count; });
    }
    bool serveUntilState(int state) {
        return waitUntil([&] { return WindowProbe(*w).session.state() == state; });
    }
    // The port menu's Profile submenu as it shows when opened; null while the menu has none.
    QMenu* openProfileMenu() {
        QMenu& popup = *WindowProbe(*w).popSS;
        emit popup.aboutToShow();
        for (QAction* action : popup.actions()) {
            if (action->menu() != nullptr && action->text() == "Profile") {
                emit action->menu()->aboutToShow();
                return action->menu();
            }
        }
        return nullptr;
    }

    testsupport::TempDir dir;
    devsim::PtyPair pty;
    std::unique_ptr<devsim::Device> device;
    harness::TestPollTimer timer{harness::TestPollTimer::Ticks::Program};
    std::unique_ptr<TfrmMain> w;
    std::size_t logBefore = 0;
};

TEST_F(EndToEnd, CorrectDeviceCompletesEveryCycleSilently) {
    startDevice({});
    startRun();
    for (int cycle = 1; cycle <= 5; ++cycle) {
        w->tmrTimer();
        ASSERT_TRUE(serveUntilState(4)) << "cycle " << cycle;
        EXPECT_EQ(WindowProbe(*w).session.count(), 3 * cycle);
    }
    EXPECT_TRUE(newLog().empty());
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(2), "4");
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(3), "15");
    EXPECT_EQ(device->counters().repliesSent, 15);
    EXPECT_EQ(device->counters().unknownRequests, 0);
}

// The window's own work (a long copy, a save) may hold the UI thread past a tick while the
// device answers. A reply read in time is judged in time; a request the window could only send
// late is not blamed on the device. Here the thread is held right after a tick has queued
// kRequest1, on the real 500 ms timer.
TEST_F(EndToEnd, ABusyUiThreadNeverMakesACorrectDeviceLookWrong) {
    startDevice({});
    logBefore = logMessages(*w).size();
    WindowProbe(*w).session.setPort(pty.slavePath());
    w->spProgClick();
    int ticks = 0;
    timer.afterTick([&ticks] {
        if (++ticks == 2)
            std::this_thread::sleep_for(2s);
    });
    ASSERT_TRUE(waitUntil([&] { return ticks >= 6; }, 20000));
    ASSERT_TRUE(serveUntilState(4));
    w->spCancalClick();
    EXPECT_EQ(newLog(), std::vector<std::string>{"Abbruch"});
    const devsim::Counters c = device->counters();
    EXPECT_EQ(c.unknownRequests, 0);
    EXPECT_EQ(c.repliesSent, c.totalRequests());
    EXPECT_EQ(WindowProbe(*w).session.tally().timeOutTotal(), 0);
}

TEST_F(EndToEnd, NoReplyToStep3IsOneTimeOutOverManyTicks) {
    devsim::Options options;
    options.silentSteps = {3};
    startDevice(options);
    startRun();
    for (int tick = 1; tick <= 4; ++tick) {
        w->tmrTimer();
        ASSERT_TRUE(serveUntilDeviceSaw(3, tick));
        ASSERT_TRUE(serveUntilState(3));
    }
    w->tmrTimer();
    EXPECT_EQ(newLog(), std::vector<std::string>{"Timeout Antwort: 3"});
    EXPECT_EQ(WindowProbe(*w).session.count(), 13);
}

TEST_F(EndToEnd, WrongReplyIsLoggedWithTheBytesReceived) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    startRun();
    w->tmrTimer();
    ASSERT_TRUE(serveUntilState(4));
    const auto log = newLog();
    ASSERT_EQ(log.size(), 2u);  // the entry and the empty line after its CR LF
    std::string expected = tolv::kReply2.substr(0, 28);
    ASSERT_EQ(log[0].size(), std::string("Falsche Antwort 2: ").size() + 28);
    EXPECT_EQ(log[0].substr(0, 19), "Falsche Antwort 2: ");
    const std::string got = log[0].substr(19);
    int differences = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        differences += got[i] != expected[i];
    EXPECT_EQ(differences, 1);
    EXPECT_NE(got[devsim::kCorruptOffset], expected[devsim::kCorruptOffset]);
    EXPECT_EQ(log[1], "");
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(4).substr(19), got + "\r\n");
}

// Another device: the profile chosen in the port menu brings its steps, line, period and reply
// end, and the simulator speaks the same profile.
TEST_F(EndToEnd, AProfileChosenInThePortMenuPollsItsDevice) {
    std::filesystem::create_directories(dir.path() / "profiles");
    testsupport::writeFile(dir.path() / "profiles" / "scale.ini", testsupport::scaleProfileText());
    QMenu* profiles = openProfileMenu();  // the file found: the menu offers profiles
    ASSERT_NE(profiles, nullptr);
    ASSERT_EQ(profiles->actions().size(), 2);
    EXPECT_EQ(profiles->actions()[0]->text(), "Built-in");
    EXPECT_TRUE(profiles->actions()[0]->isChecked());
    profiles->actions()[1]->trigger();
    EXPECT_EQ(WindowProbe(*w).session.profile().name, "Scale");
    EXPECT_TRUE(w->windowTitle().endsWith("  -  Scale")) << w->windowTitle().toStdString();
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(1), "19200");
    EXPECT_EQ(logMessages(*w).front(), "Profile: Scale (19200 7O2, every 250 ms, 4 steps)");

    devsim::Options options;
    options.profile = *tolv::parseProfile(testsupport::scaleProfileText(), "scale.ini").profile;
    options.corruptSteps = {4};
    startDevice(options);
    startRun();
    for (int cycle = 1; cycle <= 2; ++cycle) {
        w->tmrTimer();
        ASSERT_TRUE(serveUntilState(5)) << "cycle " << cycle;  // 1..4 waiting, 5 complete
    }
    const auto log = newLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("Falsche Antwort 4: \x02s", 0), 0u) << log.front();
    const tolv::RunTally& tally = WindowProbe(*w).session.tally();
    EXPECT_EQ(tally.wrongReplies, (std::vector<std::int64_t>{0, 0, 0, 2}));
    EXPECT_EQ(tally.rightReplies, 6);  // the open sequence digit differs from reply to reply
    EXPECT_EQ(WindowProbe(*w).session.count(), 8);
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(2), "5");
    EXPECT_EQ(device->counters().unknownRequests, 0);
}

// Every *.ini entry of the folder is offered as its file is named: an "&" stays in the caption,
// and an entry that is no file is greyed with what it is.
TEST_F(EndToEnd, TheProfileMenuShowsEachFileAsNamedAndGreysWhatIsNoFile) {
    const std::filesystem::path folder = dir.path() / "profiles";
    std::filesystem::create_directories(folder / "folder.ini");
    testsupport::writeFile(folder / "a&b.ini", testsupport::scaleProfileText());
    ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("loop.ini", folder / "loop.ini");
    QMenu* profiles = openProfileMenu();
    ASSERT_NE(profiles, nullptr);
    const struct {
        const char* caption;
        bool enabled;
        const char* tip;  // the end of the tooltip
    } rows[] = {
        {"Built-in", true, ""},
        {"a&&b", true, ""},
        {"fifo", false, "fifo.ini: a FIFO (named pipe), no file"},
        {"folder", false, "folder.ini: a folder, no file"},
        {"loop", false, "loop.ini: a link that leads round in a loop, no file"},
    };
    const QList<QAction*> actions = profiles->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].caption);
        const QAction& action = *actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(action.text(), rows[i].caption);
        EXPECT_EQ(action.isEnabled(), rows[i].enabled);
        EXPECT_TRUE(action.toolTip().endsWith(rows[i].tip)) << action.toolTip().toStdString();
    }
    actions[1]->trigger();
    EXPECT_EQ(WindowProbe(*w).session.profile().name, "Scale");
}

TEST_F(EndToEnd, ReplyInPiecesWithNulsCountsAsRight) {
    devsim::Options options;
    options.splitPieces = 5;
    options.gapMs = 3;
    options.nuls = 4;
    options.pace = true;
    startDevice(options);
    startRun();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        w->tmrTimer();
        ASSERT_TRUE(serveUntilState(4));
    }
    EXPECT_TRUE(newLog().empty());
    EXPECT_EQ(WindowProbe(*w).session.count(), 9);
}

TEST_F(EndToEnd, LateReplyIsComparedWithTheStepItArrivesIn) {
    devsim::Options options;
    options.delaySteps = {3};
    options.delayMs = 300;
    startDevice(options);
    startRun();
    w->tmrTimer();
    ASSERT_TRUE(serveUntilDeviceSaw(3, 1));
    w->tmrTimer();  // reply 3 is still on its way
    const std::string late = "Falsche Antwort 1: " + tolv::kReply3.substr(0, 28);
    ASSERT_TRUE(waitUntil([&] {
        const auto log = newLog();
        return std::find(log.begin(), log.end(), late) != log.end();
    }));
    // Oldest first: the time-out, then the late reply taken as reply 1 (and its empty line).
    const auto log = newLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 1], "Timeout Antwort: 3");
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_EQ(log[log.size() - 3], late);
    // The device had kRequest1 waiting behind its late reply: its kReply1 follows at once, lands in
    // step 2 and queues kRequest3 over kRequest2, so the cycle still reaches its end.
    EXPECT_TRUE(serveUntilDeviceSaw(3, 2));
}

TEST_F(EndToEnd, NoiseLinesAreWrongRepliesOfTheCurrentStep) {
    devsim::Options options;
    options.noiseEvery = 3;  // before every third reply: the one to request 3
    startDevice(options);
    startRun();
    w->tmrTimer();
    ASSERT_TRUE(serveUntilDeviceSaw(3, 1));
    ASSERT_TRUE(waitUntil([&] { return device->counters().repliesSent == 3; }));
    ASSERT_TRUE(waitUntil([&] { return WindowProbe(*w).session.state() == 4; }));
    const auto log = newLog();
    ASSERT_EQ(log.size(), 2u);  // the entry and the empty line after its CR LF
    EXPECT_EQ(log[0],
              "Falsche Antwort 3: " + devsim::kNoiseLine.substr(0, devsim::kNoiseLine.size() - 2));
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST_F(EndToEnd, UnplugDuringARunThenANewPortWorks) {
    devsim::Options options;
    options.hangupAfter = 1;  // at the first request after one complete cycle
    startDevice(options);
    startRun();
    w->tmrTimer();
    ASSERT_TRUE(serveUntilState(4));
    w->tmrTimer();
    ASSERT_TRUE(waitUntil([&] { return device->counters().finished; }));
    ASSERT_TRUE(device->counters().hungUp);

    const double cpuBefore = processCpuMs();
    for (int tick = 0; tick < 4; ++tick) {
        w->tmrTimer();
        testsupport::serveFor(100);
    }
    const double cpuUsed = processCpuMs() - cpuBefore;
    EXPECT_LT(cpuUsed, 200.0) << "a hung-up port must not make the worker spin";
    const auto log = newLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Timeout Antwort: 1"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Error: COM Port lost"), 1);

    w->spCancalClick();
    device.reset();
    devsim::PtyPair fresh;
    device = std::make_unique<devsim::Device>(fresh, devsim::Options{});
    device->start();
    WindowProbe(*w).session.setPort(fresh.slavePath());
    w->spProgClick();
    timer.halt();
    w->tmrTimer();
    EXPECT_TRUE(serveUntilState(4));
    EXPECT_EQ(WindowProbe(*w).session.count(), 3);
    device->stop();
    device.reset();
    w->spCancalClick();
}

TEST_F(EndToEnd, AFloodWithoutLineEndIsCappedAndReported) {
    devsim::Options options;
    options.floodBytes = 200 * 1024;
    options.floodAfter = 1;
    startDevice(options);
    startRun();
    w->tmrTimer();
    ASSERT_TRUE(serveUntilState(4));
    ASSERT_TRUE(waitUntil([&] {
        const auto log = newLog();
        return std::find_if(log.begin(), log.end(), [](const std::string& l) {
                   return l.find("without line end") != std::string::npos;
               }) != log.end();
    }));
    // The flood's tail and the next reply make one wrong line; the cycle after that is clean.
    w->tmrTimer();
    testsupport::serveFor(200);
    w->tmrTimer();
    EXPECT_TRUE(serveUntilState(4));
}

}  // namespace
