// The poll session on its own, without a window: the test feeds ticks and lines by hand, or
// lets the session's own thread poll a simulated device. Ports are pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "poll/frames.h"
#include "poll/replycheck.h"
#include "poll/replytimes.h"
#include "serial/worker.h"
#include "session/pollsession.h"
#include "session/replydetail.h"
#include "session/runsummary.h"
#include "settings/version.h"
#include "support/app.h"
#include "support/files.h"
#include "support/stuckworker.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/polltimer.h"
#include "tools/harness/tempdir.h"

namespace {

using tolv::PollSession;

// A session on a pty whose signals are written down as they come; the test ticks.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        session.setPort(pty.slavePath());
        session.setBaud(9600);
        QObject::connect(&session, &PollSession::logged,
                         [this](const std::string& m) { calls.push_back("log " + m); });
        QObject::connect(&session, &PollSession::runChanged,
                         [this](bool on) { calls.push_back(on ? "run" : "run ended"); });
        QObject::connect(&session, &PollSession::busyChanged,
                         [this](bool on) { calls.push_back(on ? "busy" : "idle"); });
        QObject::connect(&session, &PollSession::polled, [this] { ++polls; });
    }
    void start() {
        session.start();
        calls.clear();
    }
    void tick() { ASSERT_TRUE(timer.tick()); }
    void cycle() {
        tick();
        session.receiveLine(tolv::kReply1);
        session.receiveLine(tolv::kReply2);
        session.receiveLine(tolv::kReply3);
    }

    devsim::PtyPair pty;
    harness::TestPollTimer timer;
    PollSession session{timer.sessionEnv()};
    std::vector<std::string> calls;
    int polls = 0;
};

// A session with the real worker on a pty, and on the pty's other end a simulated device if the
// test plugs one in. The session keeps the program's own timer on its own thread unless the test
// makes it with another environment (timer.sessionEnv(): the test ticks).
class SessionOnPty : public ::testing::Test {
  protected:
    // A device that answers on the pty's other end, from now on.
    void plugDevice(const devsim::Options& options = {}) {
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }
    // The session on the pty at 9600, its worker started.
    void makeSession(const tolv::PollSessionEnv& env = {}) {
        session.emplace(env);
        session->setPort(pty.slavePath());
        session->setBaud(9600);
        ASSERT_TRUE(session->startWorker());
    }

    QApplication& app = testsupport::app();  // before the session: its thread serves events
    devsim::PtyPair pty;
    std::unique_ptr<devsim::Device> device;
    harness::TestPollTimer timer;
    std::optional<PollSession> session;
};

TEST_F(SessionTest, StartAndCancelReportInTheOrderTheWindowShowsThem) {
    session.start();
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "run"}));
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(session.portOpen());
    EXPECT_TRUE(timer.isActive());
    session.start();  // a second Start during a run changes nothing
    EXPECT_EQ(calls.size(), 2u);

    calls.clear();
    session.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"log Abbruch", "idle", "run ended"}));
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.portOpen());
    EXPECT_FALSE(timer.isActive());

    // An open that fails: one entry says why, the open sequence runs to its end on a closed
    // port, and the run begins all the same.
    calls.clear();
    session.setPort(pty.slavePath() + "-gone");
    session.start();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "log Error on open \"" + session.port() +
                             "\" Port: No such file or directory - no such device; plug the "
                             "adapter in, or choose another port",
                         "busy", "run"}));
    EXPECT_TRUE(session.running());
    EXPECT_FALSE(session.portOpen());
    session.cancel();
}

TEST_F(SessionTest, EveryTickAndLineIsTalliedAndShown) {
    start();
    cycle();
    tick();
    tick();
    session.receiveLine("\x04noise\r\n");
    EXPECT_EQ(polls, 7);
    EXPECT_EQ(session.tally().cycles, 3);
    EXPECT_EQ(session.tally().rightCycles, 1);
    EXPECT_EQ(session.tally().requests, 6);
    EXPECT_EQ(session.tally().requests, session.count());
    EXPECT_EQ(session.tally().timeOuts, (std::vector<std::int64_t>{1, 0, 0}));
    EXPECT_EQ(session.tally().wrongReplies, (std::vector<std::int64_t>{1, 0, 0}));
    EXPECT_EQ(session.link()->slot.peek(), tolv::kRequest2);

    session.cancel();
    session.start();  // a new run begins a new tally
    EXPECT_EQ(session.tally().cycles, 0);
    EXPECT_EQ(session.tally().timeOutTotal(), 0);
    session.cancel();
}

// Any number of receivers follow the session, each in full: the plain and the detailed entries
// are the same entries in the same order, with the detail on a wrong reply only.
TEST_F(SessionTest, EveryReceiverGetsEveryEntryPlainOrInDetail) {
    std::vector<std::string> detailed;
    std::vector<std::int32_t> steps;  // of a wrong reply; 0 for other entries
    QObject::connect(&session, &PollSession::loggedWithDetail,
                     [&](const std::string& m, const std::optional<tolv::WrongReply>& r) {
                         detailed.push_back(m);
                         steps.push_back(r ? r->step : 0);
                     });
    int alsoPolled = 0;
    QObject::connect(&session, &PollSession::polled, [&] { ++alsoPolled; });
    start();
    tick();
    session.receiveLine("\x04noise\r\n");
    tick();
    session.cancel();
    const std::vector<std::string> entries = {"Falsche Antwort 1: \x04noise\r\n",
                                              "Timeout Antwort: 2", "Abbruch"};
    EXPECT_EQ(calls, (std::vector<std::string>{"log " + entries[0], "log " + entries[1],
                                               "log " + entries[2], "idle", "run ended"}));
    EXPECT_EQ(detailed, entries);
    EXPECT_EQ(steps, (std::vector<std::int32_t>{1, 0, 0}));
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(alsoPolled, 3);
}

TEST_F(SessionTest, WindingDownEndsTheRunWhenTheCycleIsComplete) {
    start();
    tick();
    session.receiveLine(tolv::kReply1);
    session.windDown();
    EXPECT_TRUE(session.running());
    session.receiveLine(tolv::kReply2);
    EXPECT_TRUE(session.running());
    session.receiveLine(tolv::kReply3);
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.portOpen());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(session.state(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"idle", "run ended"}));  // no "Abbruch"
    EXPECT_EQ(session.tally().rightCycles, 1);
}

TEST_F(SessionTest, WindingDownJudgesAnIncompleteCycleAtTheNextTick) {
    start();
    tick();
    session.receiveLine(tolv::kReply1);
    session.windDown();
    tick();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(calls, (std::vector<std::string>{"log Timeout Antwort: 2", "idle", "run ended"}));
    EXPECT_EQ(session.tally().cycles, 1);  // no cycle was begun
    EXPECT_EQ(session.count(), 2);
    EXPECT_EQ(session.link()->slot.peek(), tolv::kRequest2);
    EXPECT_EQ(session.tally().timeOuts, (std::vector<std::int64_t>{0, 1, 0}));
}

TEST_F(SessionTest, WindingDownBetweenCyclesEndsAtOnce) {
    start();
    session.windDown();  // before the first tick
    EXPECT_FALSE(session.running());
    start();
    cycle();
    session.windDown();  // after a complete cycle
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.tally().cycles, 1);
    session.windDown();  // no run: nothing happens
    EXPECT_EQ(calls, (std::vector<std::string>{"idle", "run ended"}));
}

TEST_F(SessionTest, ShutDownWithoutAWorkerReleasesThePortAtOnce) {
    session.start();
    EXPECT_EQ(session.worker(), nullptr);
    const PollSession::ShutDown result = session.shutDown();
    EXPECT_TRUE(result.workerEnded);
    EXPECT_TRUE(result.inTime);
    EXPECT_EQ(session.link(), nullptr);
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(session.portOpen());
}

// The session file counts as one that holds a run from the run's start on (its details file
// marks it, SessionRetention), even when the port did not open; a session without a run leaves
// none. On either thread: the mark follows the engine's report of the run.
TEST(SessionLogFile, ARunsStartMarksTheSessionFileAsHoldingARun) {
    testsupport::app();
    for (const tolv::EngineThread where : {tolv::EngineThread::Caller, tolv::EngineThread::Own}) {
        for (const bool run : {false, true}) {
            harness::TempDir dir;
            harness::TestPollTimer timer;
            tolv::PollSessionEnv env = timer.sessionEnv();
            env.engineThread = where;
            env.logFolder = dir.path();
            PollSession session(env);
            ASSERT_EQ(session.openLog(), "");
            session.setPort((dir.path() / "no-such-port").string());
            session.setBaud(9600);
            session.addLog("Tolvaroch gestartet");
            const std::filesystem::path details = session.log().detailPath();
            EXPECT_FALSE(std::filesystem::exists(details));
            if (run) {
                session.start();
                session.sync();
                EXPECT_TRUE(session.running());
                EXPECT_TRUE(std::filesystem::exists(details));
                session.cancel();
            }
            session.shutDown();
            EXPECT_EQ(std::filesystem::exists(details), run) << run;
        }
    }
}

// The program's own poll timer: precise (a coarse one may fire 25 ms early) at 500 ms, running
// while a run does, and its ticks drive the cycle.
TEST_F(SessionOnPty, TheProgramsTimerIsAPrecise500MsTimerThatTicksTheCycle) {
    ASSERT_NO_FATAL_FAILURE(makeSession());
    const auto* beat = dynamic_cast<const tolv::QtPollTimer*>(&session->pollTimer());
    ASSERT_NE(beat, nullptr);
    EXPECT_EQ(beat->timer().interval(), 500);
    EXPECT_EQ(beat->timer().timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(beat->isActive());
    session->start();
    session->sync();
    EXPECT_TRUE(beat->isActive());
    EXPECT_TRUE(testsupport::waitUntil([&] { return session->count() >= 2; }));  // nobody answers
    EXPECT_EQ(session->state(), 1);
    EXPECT_EQ(session->tally().timeOuts[0], session->count() - 1);
    session->cancel();
    session->sync();
    EXPECT_FALSE(beat->isActive());
}

// Timers started together with phases spread over the period come due in turn, then keep their
// beat: the first round ticks A B C.
TEST(SessionPollTimer, PhasesSpreadTimersStartedTogetherOverThePeriod) {
    testsupport::app();
    constexpr int kTimers = 3;
    std::vector<int> order;
    std::vector<std::unique_ptr<tolv::QtPollTimer>> timers;
    for (int i = kTimers - 1; i >= 0; --i) {  // made last, due first: the phase orders them
        timers.push_back(std::make_unique<tolv::QtPollTimer>([&order, i] { order.push_back(i); }));
        timers.back()->setInterval(std::chrono::milliseconds(300));
        timers.back()->setPhase(std::chrono::milliseconds(100 * i));
    }
    for (const auto& timer : timers)
        timer->start();
    const auto ticks = [&](int i) { return std::count(order.begin(), order.end(), i); };
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return ticks(0) >= 2 && ticks(1) >= 2 && ticks(2) >= 2; }));
    for (const auto& timer : timers)
        timer->stop();
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + kTimers),
              (std::vector<int>{0, 1, 2}));
}

// A write stuck on a line that takes no bytes (nobody reads the device side) ends when the
// session shuts down, as it does on Cancel: the worker stops within the wait.
TEST_F(SessionOnPty, ShutDownEndsAWriteStuckOnAStalledLine) {
    ASSERT_NO_FATAL_FAILURE(makeSession(timer.sessionEnv()));
    session->start();
    session->link()->slot.put(std::string(256 * 1024, 'w'));  // far more than a pty takes unread
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->link()->slot.empty(); }));
    const PollSession::ShutDown result = session->shutDown();
    EXPECT_TRUE(result.workerEnded);
    EXPECT_TRUE(result.inTime);
}

using testsupport::StuckWorker;

// The threads of a session, by the names the system shows (top -H): an engine's and a worker's
// among those that were not there before it was made.
TEST_F(SessionOnPty, ItsThreadsCarryTheirNames) {
    const auto threads = [] {
        std::map<std::string, std::string> named;  // by thread id
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            named[task.path().filename().string()] = comm;
        }
        return named;
    };
    const std::map<std::string, std::string> before = threads();
    const auto newOnes = [&] {
        std::multiset<std::string> names;
        for (const auto& [id, name] : threads()) {
            if (!before.contains(id))
                names.insert(name);
        }
        return names;
    };
    ASSERT_NO_FATAL_FAILURE(makeSession());
    // The worker names itself as its thread begins, which may be after startWorker() returns.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::multiset<std::string> names = newOnes();
        return names.count("tolv-engine") == 1 && names.count("tolv-serial") == 1;
    }));
}

// Sessions whose workers do not stop are shut down side by side: all of them within about one
// session's wait, not one wait after the other. A clock that moves a quarter of a second per
// look measures the wait without timing it.
TEST(SessionShutDown, SeveralSessionsWithStuckWorkersEndWithinOneWait) {
    using namespace std::chrono_literals;
    testsupport::app();
    constexpr int kSessions = 4;
    constexpr auto kWait = 3s;
    std::atomic<std::int64_t> looks{0};
    std::vector<StuckWorker*> workers;
    tolv::PollSessionEnv env;
    env.shutdownWait = kWait;
    env.now = [&looks] { return std::chrono::steady_clock::time_point{} + 250ms * ++looks; };
    env.createWorker = [&workers](std::shared_ptr<tolv::SerialLink> link) {
        workers.push_back(new StuckWorker(std::move(link)));
        return workers.back();
    };
    std::vector<std::unique_ptr<PollSession>> sessions;
    std::vector<PollSession*> all;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<PollSession>(env));
        ASSERT_TRUE(sessions.back()->startWorker());
        all.push_back(sessions.back().get());
    }
    const std::int64_t before = looks;
    const std::vector<PollSession::ShutDown> results = PollSession::shutDownAll(all);
    const auto waited = 250ms * (looks - before);
    ASSERT_EQ(results.size(), all.size());
    for (const PollSession::ShutDown& result : results)
        EXPECT_FALSE(result.workerEnded);
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, 2 * kWait);  // one after the other: kSessions waits
    // A session shut down already is passed over.
    EXPECT_EQ(PollSession::shutDownAll(all).size(), all.size());
    sessions.clear();
    for (StuckWorker* worker : workers) {
        worker->release = true;
        EXPECT_TRUE(worker->wait(5000));
    }
}

}  // namespace

namespace {

// The summary of a run on clocks the test moves: start, duration, counters and the time of the
// last error; the detailed entries carry a wrong reply's comparison.
// The session file is the record of the runs: each run's start (port, its stable name, line,
// program) and its summary as lines of their own around its entries, the summary also when
// shut-down ends a run; one stamped line of text per entry, which the store reads back to the
// bytes the views were given.
TEST(SessionFile, HoldsEachRunsStartItsEntriesAndItsSummaryOneLineEach) {
    testsupport::app();
    devsim::PtyPair pty;
    harness::TempDir dir;
    const std::string link = "usb-Test_Device_0001-if00-port0";
    std::filesystem::create_directory(dir.path() / "by-id");
    std::filesystem::create_symlink(pty.slavePath(), dir.path() / "by-id" / link);
    std::filesystem::create_symlink("/dev/null", dir.path() / "by-id" / "usb-Other-if00-port0");
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    env.logFolder = dir.path() / "log";
    env.systemPaths.serialById = (dir.path() / "by-id").string();
    std::vector<std::string> shown;
    {
        PollSession session(env);
        QObject::connect(&session, &PollSession::logged,
                         [&](const std::string& m) { shown.push_back(m); });
        session.setPort(pty.slavePath());
        session.setBaud(9600);
        ASSERT_EQ(session.openLog(), "");
        session.addLog("before the run");
        session.start();
        ASSERT_TRUE(timer.tick());
        session.receiveLine(tolv::kReply1);
        session.receiveLine("\x02<STX>\x03\r\n");  // the reply's text looks like a mark
        session.cancel();
        session.addLog("between the runs");
        session.start();  // still running when the session shuts down
        session.shutDown();

        const tolv::LogStore& store = session.log().store();
        ASSERT_EQ(store.entryCount(), 4u);
        EXPECT_EQ(store.entry(1).substr(9), "Falsche Antwort 2: \x02<STX>\x03\r\n");
        const std::string file = testsupport::readFile(store.filePath());
        std::vector<std::string> lines;
        for (std::size_t at = 0, lf; (lf = file.find('\n', at)) != std::string::npos; at = lf + 1)
            lines.push_back(file.substr(at, lf - at));
        ASSERT_EQ(lines.size(), 8u) << file;
        EXPECT_EQ(file.back(), '\n');
        const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
        std::vector<std::string> texts;
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous))
                << line;
            texts.push_back(line.substr(24));
        }
        const std::string started = "Run started: port " + pty.slavePath() + " (" + link +
                                    "), 9600 8E1, Tolvaroch " + std::string(tolv::kVersion);
        // Entries as the pane shows them, escaped; the run's own lines between them.
        const std::size_t entryLines[] = {0, 2, 3, 5};
        EXPECT_EQ(texts[1], started);
        EXPECT_EQ(texts[6], started);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(texts[entryLines[i]], tolv::escapeControls(store.entry(i))) << i;
        }
        EXPECT_EQ(texts[2].substr(9), "Falsche Antwort 2: <STX><<STX><ETX><CR><LF>");
        EXPECT_EQ(texts[3].substr(9), "Abbruch");
        for (const std::size_t summary : {std::size_t{4}, std::size_t{7}}) {
            EXPECT_EQ(texts[summary].rfind("Run summary: started: 20", 0), 0u) << texts[summary];
            EXPECT_NE(texts[summary].find("; duration: "), std::string::npos) << texts[summary];
        }
        EXPECT_NE(texts[4].find("; right replies: 1; wrong replies: 1 (step 1: 0, step 2: 1, "
                                "step 3: 0); time-outs: 0 "),
                  std::string::npos)
            << texts[4];
        EXPECT_NE(texts[7].find("; right replies: 0; wrong replies: 0 "), std::string::npos)
            << texts[7];
    }
    // The views saw the entries alone.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"before the run", "Falsche Antwort 2: \x02<STX>\x03\r\n",
                                        "Abbruch", "between the runs"}));
}

TEST(SessionSummary, CountsTimesAndExplainsWrongReplies) {
    testsupport::app();
    devsim::PtyPair pty;
    using namespace std::chrono_literals;
    auto steady = std::chrono::steady_clock::time_point{} + 100s;
    auto wall = std::chrono::system_clock::time_point{} + 1781596800s;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    env.now = [&] { return steady; };
    env.wallClock = [&] { return wall; };
    PollSession session(env);
    session.setPort(pty.slavePath());
    session.setBaud(9600);
    std::vector<std::string> logs;
    std::vector<tolv::WrongReply> wrong;
    QObject::connect(&session, &PollSession::loggedWithDetail,
                     [&](const std::string& m, const std::optional<tolv::WrongReply>& r) {
                         logs.push_back(m);
                         if (r)
                             wrong.push_back(*r);
                     });

    EXPECT_FALSE(session.summary().started);
    const auto started = wall;
    session.start();
    ASSERT_TRUE(timer.tick());
    session.receiveLine(tolv::kReply1);
    session.receiveLine(tolv::kReply2);
    session.receiveLine(tolv::kReply3);  // a right cycle
    steady += 1s;
    wall += 1s;
    ASSERT_TRUE(timer.tick());
    session.receiveLine(tolv::kReply1);
    wall += 1s;
    const auto wrongAt = wall;
    session.receiveLine(tolv::kReply3);  // step 2 gets the reply of step 3
    steady += 1500ms;

    tolv::RunSummary s = session.summary();
    EXPECT_EQ(s.started, started);
    EXPECT_EQ(s.lastError, wrongAt);
    EXPECT_EQ(s.duration, 2500ms);  // up to now while the run goes on
    EXPECT_EQ(s.tally.cycles, 2);
    EXPECT_EQ(s.tally.rightCycles, 1);
    EXPECT_EQ(s.tally.wrongReplies, (std::vector<std::int64_t>{0, 1, 0}));

    // The entry's text is the log's own; the detail comes beside it.
    ASSERT_EQ(wrong.size(), 1u);
    EXPECT_EQ(logs.back(), "Falsche Antwort 2: " + tolv::kReply3);
    EXPECT_EQ(wrong[0].step, 2);
    EXPECT_EQ(wrong[0].expected, tolv::kReply2);
    EXPECT_EQ(wrong[0].received, tolv::kReply3);
    EXPECT_EQ(wrong[0].replyOfOtherStep(), 3);

    // A time-out is an error too; the duration stops with the run.
    wall += 5s;
    ASSERT_TRUE(timer.tick());
    steady += 500ms;
    session.cancel();
    steady += 10s;
    s = session.summary();
    EXPECT_EQ(s.lastError, wall);
    EXPECT_EQ(s.tally.timeOuts, (std::vector<std::int64_t>{0, 0, 1}));
    EXPECT_EQ(s.duration, 3000ms);

    // Start begins a new summary.
    session.start();
    s = session.summary();
    EXPECT_EQ(s.tally.cycles, 0);
    EXPECT_FALSE(s.lastError);
    EXPECT_EQ(s.duration, 0ms);
    session.cancel();
}

TEST(SessionTimeline, EachMinuteOfTheRunKeepsWhatHappenedInIt) {
    testsupport::app();
    devsim::PtyPair pty;
    using namespace std::chrono_literals;
    auto steady = std::chrono::steady_clock::time_point{} + 100s;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    env.now = [&] { return steady; };
    PollSession session(env);
    session.setPort(pty.slavePath());
    session.setBaud(9600);
    // Each reply `reply` after its request.
    const auto line = [&](const std::string& text, std::chrono::microseconds reply) {
        session.receiveLine(text, steady + reply, steady);
    };
    const auto rightCycle = [&](std::chrono::microseconds reply = 2ms) {
        ASSERT_TRUE(timer.tick());
        line(tolv::kReply1, reply);
        line(tolv::kReply2, reply);
        line(tolv::kReply3, reply);
    };

    session.start();
    rightCycle(2ms);
    steady += 30s;
    rightCycle(9ms);
    steady += 45s;  // 1:15 into the run
    ASSERT_TRUE(timer.tick());
    line(tolv::kReply2, 40ms);  // a wrong reply to step 1
    steady += 120s;             // 3:15: minute 2 passed without a tick
    ASSERT_TRUE(timer.tick());  // step 2 timed out
    session.cancel();

    const auto& minutes = session.timeline().minutes();
    ASSERT_EQ(minutes.size(), 4U);
    using Outcome = tolv::TimelineMinute::Outcome;
    EXPECT_EQ(minutes[0].cycles, 2);
    EXPECT_EQ(minutes[0].rightCycles, 2);
    EXPECT_EQ(minutes[0].outcome(), Outcome::Right);
    EXPECT_EQ(minutes[1].wrong, 1);
    EXPECT_EQ(minutes[1].outcome(), Outcome::Wrong);
    EXPECT_EQ(minutes[2].outcome(), Outcome::Idle);
    EXPECT_EQ(minutes[3].timeOuts, 1);
    EXPECT_EQ(minutes[3].outcome(), Outcome::TimedOut);
    // Which step each came at: the wrong reply to step 1, the time-out waiting for step 2.
    using Errors = std::vector<tolv::StepErrors>;
    EXPECT_TRUE(minutes[0].byStep.empty());
    EXPECT_EQ(minutes[1].byStep, (Errors{{.step = 1, .wrong = 1}}));
    EXPECT_TRUE(minutes[2].byStep.empty());
    EXPECT_EQ(minutes[3].byStep, (Errors{{.step = 2, .timeOuts = 1}}));
    // Each minute's reply time is its own replies' 95th percentile: the slowest of minute 0's
    // six, minute 1's one; the minutes without a reply have none.
    EXPECT_EQ(minutes[0].replyP95, std::optional<tolv::ReplyTime>(9ms));
    EXPECT_EQ(minutes[1].replyP95, std::optional<tolv::ReplyTime>(40ms));
    EXPECT_FALSE(minutes[2].replyP95.has_value());
    EXPECT_FALSE(minutes[3].replyP95.has_value());

    // The next run starts a timeline of its own.
    session.start();
    rightCycle();
    ASSERT_EQ(session.timeline().minutes().size(), 1U);
    EXPECT_EQ(session.timeline().minutes()[0].cycles, 1);
    session.cancel();
}

}  // namespace

namespace {

// The same calls give the same signals in the same order with the same state, whichever thread
// the engine runs on: each call has signalled what it did once sync() returns (on the caller's
// thread, before the call itself returns), and a signal's receivers read the state of that
// moment.
class SessionOnEitherThread : public ::testing::TestWithParam<tolv::EngineThread> {};

TEST_P(SessionOnEitherThread, CallsSignalInOrderWithTheStateOfEachSignal) {
    testsupport::app();
    devsim::PtyPair pty;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    env.engineThread = GetParam();
    PollSession session(env);
    session.setPort(pty.slavePath());
    session.setBaud(9600);
    std::vector<std::string> calls;
    const auto at = [&session] {
        return " @" + std::to_string(session.state()) + "/" + std::to_string(session.count()) +
               (session.running() ? " running" : "");
    };
    QObject::connect(&session, &PollSession::logged,
                     [&](const std::string& m) { calls.push_back("log " + m + at()); });
    QObject::connect(&session, &PollSession::polled, [&] { calls.push_back("polled" + at()); });
    QObject::connect(&session, &PollSession::runChanged,
                     [&](bool on) { calls.push_back((on ? "run" : "run ended") + at()); });
    QObject::connect(&session, &PollSession::busyChanged,
                     [&](bool on) { calls.push_back((on ? "busy" : "idle") + at()); });

    session.start();
    session.tick();
    session.receiveLine(tolv::kReply1);
    session.sync();
    EXPECT_EQ(session.link()->slot.peek(), tolv::kRequest2);
    session.receiveLine("\x04noise\r\n");
    session.tick();  // step 3 never answered
    session.windDown();
    session.sync();
    EXPECT_TRUE(session.running());  // the cycle under way is finished first
    session.receiveLine(tolv::kReply1);
    session.receiveLine(tolv::kReply2);
    session.receiveLine(tolv::kReply3);
    session.sync();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "busy @0/0",
                         "run @0/0 running",
                         "polled @1/1 running",
                         "polled @2/2 running",
                         "log Falsche Antwort 2: \x04noise\r\n @3/3 running",
                         "polled @3/3 running",
                         "log Timeout Antwort: 3 @1/4 running",
                         "polled @1/4 running",
                         "polled @2/5 running",
                         "polled @3/6 running",
                         "polled @4/6 running",
                         "idle @0/6 running",
                         "run ended @0/6",
                     }));
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.tally().cycles, 2);
    EXPECT_EQ(session.tally().rightCycles, 1);
    EXPECT_EQ(session.tally().wrongReplies, (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(session.tally().timeOuts, (std::vector<std::int64_t>{0, 0, 1}));

    calls.clear();
    session.start();
    session.cancel();
    session.sync();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"busy @0/0", "run @0/0 running", "log Abbruch @0/0 running",
                                        "idle @0/0 running", "run ended @0/0"}));
    const PollSession::ShutDown result = session.shutDown();
    EXPECT_TRUE(result.workerEnded);
    EXPECT_TRUE(result.inTime);
    EXPECT_EQ(session.link(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(, SessionOnEitherThread,
                         ::testing::Values(tolv::EngineThread::Caller, tolv::EngineThread::Own),
                         [](const auto& testInfo) {
                             return testInfo.param == tolv::EngineThread::Own ? "OwnThread"
                                                                              : "CallersThread";
                         });

// The session's own thread keeps the beat while the thread of its views is held (a long copy, a
// modal dialog): the device gets its requests in order meanwhile, every reply is judged in
// time, and the views get every report afterwards, in order.
TEST_F(SessionOnPty, AHeldViewThreadHoldsUpNeitherTheRequestsNorTheirJudgement) {
    using namespace std::chrono_literals;
    devsim::Options options;
    options.keepStamps = true;
    plugDevice(options);
    ASSERT_NO_FATAL_FAILURE(makeSession());
    std::vector<std::string> logs;
    QObject::connect(&*session, &PollSession::logged,
                     [&](const std::string& m) { logs.push_back(m); });
    std::vector<std::int32_t> counts;
    int seenBefore = -1;
    int seenAfter = -1;
    QObject::connect(&*session, &PollSession::polled, [&] {
        counts.push_back(session->count());
        if (counts.size() == 2) {
            seenBefore = device->counters().requestsSeen(1);
            std::this_thread::sleep_for(2500ms);  // five beats
            seenAfter = device->counters().requestsSeen(1);
        }
    });
    session->start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return seenAfter >= 0 && device->counters().cyclesCompleted >= seenAfter + 1; },
        20000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->state() == 4; }));
    session->cancel();
    session->sync();
    device->stop();

    EXPECT_GE(seenAfter - seenBefore, 3);  // polled while the views' thread was held
    EXPECT_EQ(logs, std::vector<std::string>{"Abbruch"});
    EXPECT_TRUE(session->tally().clean());
    EXPECT_EQ(device->counters().unknownRequests, 0);
    // A report after every tick and reply, each with the count of its moment: the tick's
    // kRequest1, reply 1's kRequest2, reply 2's kRequest3, and reply 3 queues none.
    ASSERT_GE(counts.size(), 8u);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto cycle = static_cast<std::int32_t>(i / 4);
        const auto inCycle = static_cast<std::int32_t>(i % 4);
        EXPECT_EQ(counts[i], 3 * cycle + std::min(inCycle, 2) + 1) << i;
    }
    // The device saw kRequest1, kRequest2, kRequest3, kRequest1, ... and nothing else.
    int expected = 1;
    for (const devsim::Stamp& s : device->stamps()) {
        if (s.kind != devsim::Stamp::Kind::RequestRead)
            continue;
        EXPECT_EQ(s.step, expected);
        expected = expected % 3 + 1;
    }
}

// A reply is judged where it was read, on the worker's thread: the cycle under way goes on while
// the session's own thread is held (only the next tick waits for it). Reply 2 comes 300 ms late,
// so the hold begins while the device still owes it.
TEST_F(SessionOnPty, AHeldEngineThreadHoldsUpNoRequestOfTheCycleUnderWay) {
    devsim::Options options;
    options.delayMs = 300;
    options.delaySteps = {2};
    plugDevice(options);
    ASSERT_NO_FATAL_FAILURE(makeSession());
    session->start();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return device->counters().requestsSeen(2) >= 1; }, 20000));
    const int cmd3Before = device->counters().requestsSeen(3);
    std::promise<void> release;
    std::atomic<bool> holding{false};
    // The worker object lives on the session's thread: this holds that thread.
    QMetaObject::invokeMethod(session->worker(), [&holding, held = release.get_future().share()] {
        holding = true;
        held.wait();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return holding.load(); }));
    const bool cmd3WhileHeld = testsupport::waitUntil(
        [&] { return device->counters().requestsSeen(3) > cmd3Before; }, 5000);
    release.set_value();
    EXPECT_TRUE(cmd3WhileHeld);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return device->counters().cyclesCompleted >= 2; }, 20000));
    session->cancel();
    session->sync();
    device->stop();
    EXPECT_TRUE(session->tally().clean());
    EXPECT_EQ(device->counters().unknownRequests, 0);
}

// A correct device and a session that polls it; `counts` holds the count each polled() saw.
class SessionQuietReports : public SessionOnPty {
  protected:
    void start(bool quiet) {
        plugDevice();
        ASSERT_NO_FATAL_FAILURE(makeSession());
        session->setQuietReplies(quiet);
        QObject::connect(&*session, &PollSession::polled,
                         [this] { counts.push_back(session->count()); });
        session->start();
    }

    std::vector<std::int32_t> counts;
};

// Quiet replies let a reply's report wait for the next prompt one; on or off, every tick and
// reply is signalled, in order, each with the state it left, and flushReports() brings the
// getters up to the latest.
class SessionQuietReplies : public SessionQuietReports,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(SessionQuietReplies, EveryReportComesInOrderWithItsOwnState) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return device->counters().cyclesCompleted >= 3; }, 20000));
    session->flushReports();
    const std::int32_t seen = session->count();
    EXPECT_FALSE(counts.empty());
    if (!counts.empty()) {
        EXPECT_EQ(seen, counts.back());
    }
    EXPECT_GE(seen, 9);  // three cycles' requests, each one's report taken
    session->cancel();
    session->sync();
    device->stop();

    EXPECT_TRUE(session->tally().clean());
    // Three cycles' reports, perhaps but the last reply's: the device counts its cycle done
    // once it has sent that reply.
    ASSERT_GE(counts.size(), 11u);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto cycle = static_cast<std::int32_t>(i / 4);
        const auto inCycle = static_cast<std::int32_t>(i % 4);
        EXPECT_EQ(counts[i], 3 * cycle + std::min(inCycle, 2) + 1) << i;
    }
}

std::string quietName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Quiet" : "Prompt";
}

INSTANTIATE_TEST_SUITE_P(, SessionQuietReplies, ::testing::Bool(), quietName);

// Quiet, a clean run still reaches the views without anybody asking: once kQuietBacklog reports
// wait, they are signalled, in order.
TEST_F(SessionQuietReports, ACleanRunsReportsAreSignalledOnceEnoughWait) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    // A tick and three replies a cycle: the backlog fills within a cycle more than it holds.
    const auto requests = static_cast<std::int32_t>(3 * (PollSession::kQuietBacklog / 4));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->count() >= requests; }, 30000));
    session->cancel();
    session->sync();
    device->stop();
    EXPECT_TRUE(session->tally().clean());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

}  // namespace

namespace {

// An entry the engine makes while the views' thread is held carries the time it was made, not
// the time the views' thread got to it: the log's times are the device's, however late they are
// shown.
TEST_F(SessionOnPty, EntriesMadeWhileTheViewThreadIsHeldCarryTheTimeTheyWereMade) {
    using namespace std::chrono_literals;
    std::atomic<bool> held{false};  // nothing answers: every cycle times out
    tolv::PollSessionEnv env;
    env.timeText = [&held] { return std::string(held ? "held" : "free"); };
    ASSERT_NO_FATAL_FAILURE(makeSession(env));
    bool holding = true;
    QObject::connect(&*session, &PollSession::polled, [&] {
        if (!std::exchange(holding, false))
            return;
        held = true;
        std::this_thread::sleep_for(2500ms);  // five beats
        held = false;
    });
    const auto timeOuts = [this] {
        std::vector<std::string> found;
        const tolv::LogStore& store = session->log().store();
        for (std::size_t i = 0; i < store.entryCount(); ++i) {
            if (store.entry(i).find("Timeout Antwort: 1") != std::string::npos)
                found.push_back(store.entry(i));
        }
        return found;
    };
    session->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !holding && !timeOuts().empty(); }, 20000));
    session->cancel();
    session->sync();

    // The first beat in the hold timed out then; its entry was shown after it.
    EXPECT_EQ(timeOuts(), std::vector<std::string>{"held Timeout Antwort: 1"});
    const tolv::LogStore& store = session->log().store();
    EXPECT_EQ(store.entry(store.entryCount() - 1), "free Abbruch");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// A session whose port is lost in the middle of a run and comes back: a device on a pty behind a
// link that follows it as a udev by-id link does, a hand-driven timer and clock, the real worker.
class SessionReplug : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        std::filesystem::create_directory(links);
        plugIn();
        env = timer.sessionEnv();
        env.now = [this] { return steady; };
        env.linkFolders = std::vector<std::string>{links.string()};
        env.reopenDraw = [] { return 0.0; };  // each try kReopenEvery after the last
    }
    void TearDown() override {
        if (device)
            device->stop();
    }

    // A new pty with a device on it, and the link pointing at it.
    void plugIn() {
        pty = std::make_unique<devsim::PtyPair>();
        device = std::make_unique<devsim::Device>(*pty, devsim::Options{});
        device->start();
        pointLinkAt(pty->slavePath());
    }
    void pointLinkAt(const std::string& target) {
        const std::filesystem::path made = links / "made";
        std::filesystem::remove(made);
        std::filesystem::create_symlink(target, made);
        std::filesystem::rename(made, link);
    }
    // The pty is closed (the session's port hangs up) and the link removed.
    void unplug() {
        std::filesystem::remove(link);
        device->stop();
        device.reset();
        pty.reset();
    }

    void makeSession(const std::string& port) {
        session = std::make_unique<PollSession>(env);
        session->setPort(port);
        session->setBaud(9600);
        QObject::connect(session.get(), &PollSession::logged,
                         [this](const std::string& m) { log.push_back(m); });
        ASSERT_TRUE(session->startWorker());
    }
    bool logged(const std::string& message) const {
        return std::find(log.begin(), log.end(), message) != log.end();
    }
    // A tick half a period after the last; waits until the cycle it began is complete.
    void rightCycle() {
        steady += 500ms;
        ASSERT_TRUE(timer.tick());
        ASSERT_TRUE(testsupport::waitUntil([&] { return session->state() == 4; }));
    }
    void tickAway() {
        steady += 500ms;
        ASSERT_TRUE(timer.tick());
    }

    testsupport::TempDir dir;
    std::filesystem::path links = std::filesystem::path(dir.file("by-id"));
    std::filesystem::path link = links / "usb-Tolvaroch_Sim_0001-if00-port0";
    std::unique_ptr<devsim::PtyPair> pty;
    std::unique_ptr<devsim::Device> device;
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{} + 100s;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env;
    std::unique_ptr<PollSession> session;
    std::vector<std::string> log;
};

// Opened by its link, or by the device's own name with the link found in the folder: either way
// the adapter that comes back on another pty is found again.
class SessionReplugBy : public SessionReplug, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionReplugBy, ALostPortIsOpenedAgainAndTheRunGoesOn) {
    const bool byLink = GetParam();
    const std::string firstPty = pty->slavePath();
    makeSession(byLink ? link.string() : firstPty);
    session->start();
    ASSERT_TRUE(session->portOpen());
    rightCycle();

    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Error: COM Port lost"); }));
    EXPECT_TRUE(session->running());
    EXPECT_TRUE(session->portAway());
    tickAway();  // the first try, in vain; a new cycle begins all the same
    tickAway();  // judges it: the time-out is the outage's
    tickAway();  // the second try, in vain
    EXPECT_EQ(session->reopenAttempts(), 2);

    const devsim::PtyPair blocker;  // takes the lost pty's number: the device comes back as another
    plugIn();
    ASSERT_NE(pty->slavePath(), firstPty);
    tickAway();  // not yet: once a second
    EXPECT_EQ(session->reopenAttempts(), 2);
    EXPECT_TRUE(session->portAway());
    tickAway();
    EXPECT_EQ(session->reopenAttempts(), 3);
    EXPECT_FALSE(session->portAway());
    EXPECT_TRUE(session->portOpen());
    rightCycle();
    rightCycle();

    EXPECT_EQ(log, (std::vector<std::string>{"Error: COM Port lost", "Timeout Antwort: 1",
                                             "Port back after 2 s"}));
    const tolv::RunTally& t = session->tally();
    EXPECT_EQ(t.rightCycles, 3);
    EXPECT_EQ(t.timeOutTotal(), 0);
    EXPECT_EQ(t.outages, 1);
    EXPECT_EQ(t.outageTimeOuts, 3);  // the cycles begun away and judged away
    EXPECT_EQ(t.longestOutage, t.outageTime);
    EXPECT_GT(t.outageTime, 0ms);
    session->cancel();
    EXPECT_FALSE(session->tally().endedAway);
}

std::string replugName(const ::testing::TestParamInfo<bool>& opened) {
    return opened.param ? "ItsLink" : "ItsDeviceName";
}

INSTANTIATE_TEST_SUITE_P(, SessionReplugBy, ::testing::Bool(), replugName);

// Each try after the first waits as long as its draw says, from kReopenEvery up to twice it:
// tries that keep in step with the ticks would find a device that comes and goes in that step
// away at every one of them.
TEST(SessionReopenWait, SpreadsFromOnceToTwiceTheInterval) {
    const struct {
        double draw;
        std::chrono::milliseconds wait;
    } rows[] = {
        {0.0, tolv::kReopenEvery},
        {0.5, tolv::kReopenEvery * 3 / 2},
        {0.999, 2 * tolv::kReopenEvery - 1ms},
        {1.0, 2 * tolv::kReopenEvery - 1ms},
        {-1.0, tolv::kReopenEvery},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::reopenWait(row.draw), row.wait) << row.draw;
}

TEST_F(SessionReplug, EachTryWaitsAsItsDrawSays) {
    const std::vector<double> draws = {0.9, 0.0, 0.5};
    env.reopenDraw = [draws, i = std::size_t{0}]() mutable { return draws[i++ % draws.size()]; };
    makeSession(link.string());
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Error: COM Port lost"); }));
    std::vector<std::int64_t> tries;
    for (int i = 0; i < 8; ++i) {
        tickAway();
        tries.push_back(session->reopenAttempts());
    }
    // At once, then 1425 ms on (the third tick after), 750 ms (the second), 1125 ms (the third).
    EXPECT_EQ(tries, (std::vector<std::int64_t>{1, 1, 1, 2, 2, 3, 3, 3}));
    session->cancel();
}

// The link of a lost port re-pointed at the system console or at the terminal this program runs
// in: the tries go on, but that is never opened (its far end sees nothing), the log says why once
// per outage, and the port is back once the link leads to a device again.
class SessionReplugInto : public SessionReplug, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionReplugInto, ALinkThatNowLeadsToAConsoleOrThisTerminalIsNotOpened) {
    const bool console = GetParam();
    const devsim::PtyPair terminal;  // the console, or this program's terminal
    struct stat st {};
    ASSERT_EQ(::stat(terminal.slavePath().c_str(), &st), 0);
    const std::filesystem::path sys = dir.file("sys");
    std::filesystem::create_directories(sys / "console");
    std::ofstream(sys / "console" / "active") << "tty0\n";
    std::ofstream(sys / "console" / "dev")
        << (console ? std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))
                    : std::string("5:1"))
        << "\n";
    env.systemPaths.sysClassTty = sys.string();
    int savedStdin = -1;
    if (!console) {
        const int fd = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        savedStdin = ::dup(STDIN_FILENO);
        ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
        ::close(fd);
    }
    const auto restoreStdin = [&savedStdin] {
        if (savedStdin >= 0) {
            ::dup2(savedStdin, STDIN_FILENO);
            ::close(std::exchange(savedStdin, -1));
        }
    };

    makeSession(link.string());
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Error: COM Port lost"); }));
    pointLinkAt(terminal.slavePath());
    for (int i = 0; i < 6; ++i)
        tickAway();
    testsupport::serveFor(100);
    EXPECT_EQ(session->reopenAttempts(), 3);
    EXPECT_TRUE(session->portAway());
    EXPECT_FALSE(session->portOpen());
    char byte = 0;
    EXPECT_EQ(::read(terminal.master(), &byte, 1), -1);  // nothing written, nothing purged
    const std::string refused =
        "Port " + link.string() + " leads to " +
        (console ? "the system console" : "the terminal this program runs in") + " now: not opened";
    EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1) << testing::PrintToString(log);

    plugIn();
    tickAway();
    restoreStdin();
    EXPECT_FALSE(session->portAway());
    EXPECT_TRUE(session->portOpen());
    EXPECT_TRUE(logged("Port back after 3 s"));
    rightCycle();
    session->cancel();
}

INSTANTIATE_TEST_SUITE_P(, SessionReplugInto, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& console) {
                             return console.param ? "TheConsole" : "ThisTerminal";
                         });

TEST_F(SessionReplug, CancelDuringAnOutageStopsTheTriesAndEndsTheRun) {
    makeSession(link.string());
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Error: COM Port lost"); }));
    tickAway();
    const std::int64_t tries = session->reopenAttempts();
    EXPECT_EQ(tries, 1);
    session->cancel();
    EXPECT_FALSE(session->running());
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(session->tally().endedAway);
    EXPECT_EQ(session->tally().outages, 1);

    plugIn();
    steady += 5s;
    EXPECT_FALSE(timer.tick());  // the run's timer is off: nothing tries any more
    testsupport::serveFor(100);
    EXPECT_EQ(session->reopenAttempts(), tries);
    EXPECT_FALSE(session->portOpen());
    EXPECT_FALSE(logged("Port back after 5 s"));
    EXPECT_EQ(log.back(), "Abbruch");
}

TEST_F(SessionReplug, WithoutReconnectingALostPortStaysLostUntilTheNextStart) {
    makeSession(link.string());
    session->setReconnect(false);
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Error: COM Port lost"); }));
    plugIn();
    for (int i = 0; i < 6; ++i)
        tickAway();
    testsupport::serveFor(100);
    EXPECT_EQ(session->reopenAttempts(), 0);
    EXPECT_FALSE(session->portAway());
    EXPECT_EQ(log, (std::vector<std::string>{"Error: COM Port lost", "Timeout Antwort: 1"}));
    EXPECT_EQ(session->tally().outages, 0);
    EXPECT_EQ(session->tally().timeOutTotal(), 5);  // the device is blamed, as ever
    session->cancel();

    session->start();  // a new start opens the port the link leads to now
    EXPECT_TRUE(session->portOpen());
    rightCycle();
    session->cancel();
}

using Stamp = std::chrono::steady_clock::time_point;
using std::chrono::microseconds;

// Lines fed by hand with the worker's stamps: each line taken as a reply adds the time from its
// request written to its own read to its step's figures; a wrong one carries it into its entry.
TEST_F(SessionTest, RepliesAddTheirTimesPerStepAndAWrongOneCarriesItsOwn) {
    std::vector<std::optional<tolv::ReplyTime>> wrongTimes;
    QObject::connect(&session, &PollSession::loggedWithDetail,
                     [&](const std::string&, const std::optional<tolv::WrongReply>& r) {
                         if (r)
                             wrongTimes.push_back(r->replyTime);
                     });
    const Stamp t0 = std::chrono::steady_clock::now();
    const auto feed = [&](const std::string& line, std::int64_t writtenUs, std::int64_t readUs) {
        session.receiveLine(line, t0 + microseconds(readUs), t0 + microseconds(writtenUs));
    };
    start();
    tick();
    feed(tolv::kReply1, 0, 1'000);
    feed(tolv::kReply2, 2'000, 4'000);
    feed(tolv::kReply3, 5'000, 8'000);
    tick();
    feed(tolv::kReply1, 100'000, 102'000);
    feed("\x04noise\r\n", 103'000, 141'200);                         // wrong reply 2 after 38.2 ms
    session.receiveLine(tolv::kReply3, t0 + microseconds(150'000));  // no request stamped
    tick();
    feed(tolv::kReply1, 200'000, 204'000);

    const tolv::RunTally& t = session.tally();
    EXPECT_EQ(t.replyTimes[0].count, 3);
    EXPECT_EQ(t.replyTimes[0].min, microseconds(1'000));
    EXPECT_EQ(t.replyTimes[0].max, microseconds(4'000));
    EXPECT_GE(t.replyTimes[0].median, microseconds(2'000));  // the middle one, to a bucket
    EXPECT_LE(t.replyTimes[0].median, microseconds(2'100));
    EXPECT_EQ(t.replyTimes[0].p99, microseconds(4'000));
    EXPECT_EQ(t.replyTimes[1].count, 2);
    EXPECT_EQ(t.replyTimes[1].max, microseconds(38'200));
    EXPECT_EQ(t.replyTimes[2].count, 1);
    EXPECT_EQ(t.replyTimes[2].min, microseconds(3'000));
    EXPECT_EQ(wrongTimes, (std::vector<std::optional<tolv::ReplyTime>>{microseconds(38'200)}));
    // The log's detail keeps it to a tenth of a millisecond.
    const std::optional<tolv::WrongReply> logged =
        tolv::entryReply(session.log(), session.log().store().entryCount() - 1);
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->replyTime, microseconds(38'200));
    ASSERT_TRUE(logged->replyTime.has_value());
    EXPECT_EQ(tolv::replyAfterText(*logged->replyTime), "reply after 38.2 ms");

    const std::string text = tolv::summaryText(session.summary());
    EXPECT_NE(text.find("\nreply step 1:  3 replies, min 1.0 ms, median 2."), std::string::npos)
        << text;
    EXPECT_NE(text.find(", max 4.0 ms\nreply step 2:  2 replies, min 2.0 ms, "), std::string::npos)
        << text;
    EXPECT_NE(text.find(", max 38.2 ms\nreply step 3:  1 replies, min 3.0 ms, "), std::string::npos)
        << text;

    // A new run starts its figures afresh.
    session.cancel();
    start();
    EXPECT_EQ(session.tally().replyTimes[0], tolv::ReplyTimeStats{});
    EXPECT_NE(tolv::summaryText(session.summary()).find("\nreply step 1:  none\n"),
              std::string::npos);
    session.cancel();
}

// A wrong reply's details compare it with the profile its run polled with, also once another
// profile has been chosen for the next run.
TEST_F(SessionTest, AWrongReplyKeepsTheProfileItsRunPolledWith) {
    const std::size_t underBuiltin = session.log().store().entryCount();
    start();
    tick();
    session.receiveLine("wrong\n");
    session.cancel();

    auto scale = std::make_shared<tolv::DeviceProfile>(tolv::builtinProfile());
    scale->name = "Scale";
    scale->steps.resize(1);
    session.setProfile(scale);
    const std::size_t underScale = session.log().store().entryCount();
    start();
    tick();
    session.receiveLine("wrong\n");
    session.cancel();
    session.setProfile({});

    ASSERT_TRUE(tolv::entryReply(session.log(), underBuiltin).has_value());
    ASSERT_TRUE(tolv::entryReply(session.log(), underScale).has_value());
    EXPECT_EQ(session.profileOfEntry(underBuiltin)->name, tolv::builtinProfile().name);
    EXPECT_EQ(session.profileOfEntry(underScale), scale);
    EXPECT_EQ(
        tolv::replyOfDetail(session.log().store().entry(underScale),
                            *session.log().detail(underScale), session.profileOfEntry(underScale))
            .device()
            .steps.size(),
        1U);
}

// Without a worker nothing is written: a request queued while the one before still waits in the
// slot replaces it, and the one waiting last is neither written nor replaced.
// Only a cycle's first request is marked as one before which nothing on the line can be its reply
// (the worker drops such bytes for fixed-length replies); the later steps' are not.
TEST_F(SessionTest, OnlyACyclesFirstRequestIsMarkedFirst) {
    const auto served = [this] {
        std::pair<std::string, bool> got;
        session.link()->slot.serve([&got](const std::string& frame, bool first) {
            got = {frame, first};
        });
        return got;
    };
    start();
    for (int cycle = 0; cycle < 2; ++cycle) {
        tick();
        EXPECT_EQ(served(), std::make_pair(std::string(tolv::kRequest1), true));
        session.receiveLine(tolv::kReply1);
        EXPECT_EQ(served(), std::make_pair(std::string(tolv::kRequest2), false));
        session.receiveLine(tolv::kReply2);
        EXPECT_EQ(served(), std::make_pair(std::string(tolv::kRequest3), false));
        session.receiveLine(tolv::kReply3);
    }
    session.cancel();
}

TEST_F(SessionTest, ARequestQueuedOverAWaitingOneCountsAsReplaced) {
    start();
    tick();
    session.receiveLine("\x04noise\r\n");
    session.receiveLine("\x04noise\r\n");
    EXPECT_EQ(session.count(), 3);
    EXPECT_EQ(session.tally().framesReplaced, 2);
    EXPECT_EQ(session.tally().framesWritten, 0);
    EXPECT_EQ(session.link()->slot.peek(), tolv::kRequest3);
    const std::string text = tolv::summaryText(session.summary());
    EXPECT_NE(text.find("requests:      3\nwritten:       0\nreplaced:      2 (before they were "
                        "written)\n"),
              std::string::npos)
        << text;
    session.cancel();
}

// A device that sends a garbage line before every reply moves the cycle on twice per request:
// the request queued for the second line may replace the one queued for the first before the
// worker wrote it. Every request queued is then either written (and seen by the device) or
// replaced, and the replies' times show up per step.
TEST_F(SessionOnPty, WrittenAndReplacedFramesAddUpToTheRequestsQueued) {
    devsim::Options options;
    options.noiseEvery = 1;
    plugDevice(options);
    ASSERT_NO_FATAL_FAILURE(makeSession(timer.sessionEnv()));
    session->start();
    constexpr int kCycles = 6;
    for (int c = 0; c < kCycles; ++c) {
        ASSERT_TRUE(timer.tick());
        // The cycle is complete, nothing waits in the slot and the device has read all that was
        // written and answered it.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const devsim::Counters seen = device->counters();
            return session->state() == 4 && session->link()->slot.empty() &&
                   seen.totalRequests() == session->tally().framesWritten &&
                   seen.noiseSent == seen.totalRequests() &&
                   seen.repliesSent == seen.totalRequests();
        })) << c;
    }
    session->stop();
    device->stop();

    const tolv::RunTally& t = session->tally();
    EXPECT_EQ(t.requests, session->count());
    EXPECT_EQ(t.framesWritten + t.framesReplaced, session->count());
    EXPECT_EQ(t.framesWritten, device->counters().totalRequests());
    EXPECT_EQ(device->counters().unknownRequests, 0);
    EXPECT_GT(t.wrongTotal(), 0);
    // A line gets a reply time only when a request was written since the line before it: a
    // reply read in the same pass as the garbage line ahead of it gets none.
    std::int64_t timed = 0;
    for (const tolv::ReplyTimeStats& r : t.replyTimes)
        timed += r.count;
    EXPECT_GE(t.replyTimes[0].count, 1);
    EXPECT_LE(timed, t.rightReplies + t.wrongTotal());
    for (const tolv::ReplyTimeStats& r : t.replyTimes) {
        EXPECT_LE(r.min, r.median);
        EXPECT_LE(r.median, r.p95);
        EXPECT_LE(r.p95, r.p99);
        EXPECT_LE(r.p99, r.max);
    }
    const std::string text = tolv::summaryText(session->summary());
    EXPECT_NE(text.find("\nwritten:       " + std::to_string(t.framesWritten) +
                        "\nreplaced:      " + std::to_string(t.framesReplaced) + " "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("reply step 1:  none"), std::string::npos) << text;
}

// The port runs the profile's line at the session's speed: stop bits and flow control, XON/XOFF
// included, come from the profile.
TEST(SessionLine, TheProfilesLineReachesThePort) {
    testsupport::app();
    devsim::PtyPair pty;
    PollSession session;
    tolv::DeviceProfile profile = tolv::builtinProfile();
    profile.line.speed = 19200;
    profile.line.stopBits = tolv::StopBits::Two;
    profile.line.flowControl = tolv::FlowControl::XonXoff;
    session.setProfile(std::make_shared<const tolv::DeviceProfile>(profile));
    session.setBaud(57600);
    session.setPort(pty.slavePath());
    session.setPortOpen(true);
    termios t{};
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return tcgetattr(pty.master(), &t) == 0 && (t.c_iflag & IXON) != 0; }));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    session.setPortOpen(false);
}

}  // namespace
