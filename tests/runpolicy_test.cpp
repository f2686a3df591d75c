// How a session ends its runs and judges them, for every view alike: the events it signals
// (a port away, lost for good, back; a run ended and why), stop on error, and the verdict with
// the summary's end. Ports are pseudo-terminals; the test ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "poll/frames.h"
#include "session/pollsession.h"
#include "support/app.h"
#include "support/files.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/polltimer.h"
#include "tools/harness/tempdir.h"

namespace {

using namespace std::chrono_literals;
using tolv::PollSession;
using tolv::RunEndReason;
using tolv::RunEvent;

std::string eventText(const RunEvent& e) {
    switch (e.kind) {
        case RunEvent::Kind::PortAway:
            return "port away";
        case RunEvent::Kind::PortLost:
            return "port lost";
        case RunEvent::Kind::PortBack:
            return "port back";
        case RunEvent::Kind::Ended:
            break;
    }
    switch (e.reason) {
        case RunEndReason::Cancelled:
            return "ended: cancelled";
        case RunEndReason::Stopped:
            return "ended: stopped";
        case RunEndReason::StoppedOnError:
            return "ended: stopped on error";
        case RunEndReason::CyclesDone:
            return "ended: cycles done";
        case RunEndReason::DurationDone:
            return "ended: duration done";
        case RunEndReason::PortLost:
            return "ended: port lost";
        case RunEndReason::ShutDown:
            return "ended: shut down";
    }
    return "?";
}

tolv::VerdictLimits stopOnError(std::optional<std::int64_t> maxWrong = {}) {
    tolv::VerdictLimits limits;
    limits.maxWrong = maxWrong;
    limits.stopOnError = true;
    return limits;
}

// A session on a pty with a session file, no worker: the test ticks and hands in the lines.
// Entries and events are written down in the order they are signalled.
class RunPolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        env.logFolder = dir.path() / "log";
        session = std::make_unique<PollSession>(env);
        session->setPort(pty.slavePath());
        session->setBaud(9600);
        ASSERT_EQ(session->openLog(), "");
        QObject::connect(session.get(), &PollSession::logged,
                         [this](const std::string& m) { seen.push_back(m); });
        QObject::connect(session.get(), &PollSession::runEvent,
                         [this](const RunEvent& e) { seen.push_back(eventText(e)); });
        QObject::connect(session.get(), &PollSession::runChanged,
                         [this](bool on) { seen.push_back(on ? "run" : "run ended"); });
    }
    void start() {
        session->start();
        seen.clear();
    }
    void tick() { ASSERT_TRUE(timer.tick()); }
    void cycle() {
        tick();
        for (const std::string& reply : {tolv::kReply1, tolv::kReply2, tolv::kReply3})
            session->receiveLine(reply);
    }
    void wrongReply() { session->receiveLine("\x04noise\r\n"); }
    // A cycle answered in full, its last reply wrong.
    void wrongCycle() {
        tick();
        session->receiveLine(tolv::kReply1);
        session->receiveLine(tolv::kReply2);
        wrongReply();
    }
    // The session file's last "Run summary" line.
    std::string fileSummary() const {
        const std::string file = testsupport::readFile(session->log().store().filePath());
        const auto at = file.rfind("Run summary: ");
        return at == std::string::npos ? "" : file.substr(at, file.find('\n', at) - at);
    }

    devsim::PtyPair pty;
    harness::TempDir dir;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    std::unique_ptr<PollSession> session;
    std::vector<std::string> seen;
};

// Every way a run ends says why, just before the run's end is signalled; only a run set to
// end by itself is cut short by Cancel.
TEST_F(RunPolicy, EachEndOfARunSaysWhy) {
    const struct {
        const char* what;
        bool endSet;
        std::function<void()> end;
        std::vector<std::string> seen;  // after the run's first right cycle
        bool cutShort;
    } rows[] = {
        {"cancel",
         false,
         [this] { session->cancel(); },
         {"Abbruch", "ended: cancelled", "run ended"},
         false},
        {"cancel a run set to end",
         true,
         [this] { session->cancel(); },
         {"Abbruch", "ended: cancelled", "run ended"},
         true},
        {"stop", true, [this] { session->stop(); }, {"ended: stopped", "run ended"}, false},
        {"the time is up",
         true,
         [this] { session->windDown(RunEndReason::DurationDone); },
         {"ended: duration done", "run ended"},
         false},
        {"the cycles are done",
         true,
         [this] {
             session->windDownAfter(2);
             cycle();
             session->windDownAfter(0);
         },
         {"ended: cycles done", "run ended"},
         false},
        {"shut-down", false, [this] { session->shutDown(); }, {"ended: shut down"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        session->setEndSet(row.endSet);
        start();
        cycle();
        row.end();
        EXPECT_EQ(seen, row.seen);
        EXPECT_FALSE(session->running());
        EXPECT_EQ(session->outcome().cutShort, row.cutShort);
        EXPECT_EQ(session->verdict().pass, !row.cutShort) << session->verdict().text();
        if (session->link() == nullptr)
            break;  // shut down: the last row
    }
}

// With stop on error the wrong reply that breaks a count limit ends the run: one entry names
// the limit, no request goes out after it, and the run ends for that reason; the summary's end and
// the report's verdict are the session's one verdict.
TEST_F(RunPolicy, StopOnErrorLogsTheBrokenLimitAndEndsTheRun) {
    session->setLimits(stopOnError());
    start();
    tick();
    wrongReply();
    ASSERT_EQ(seen.size(), 4u);  // after the wrong reply's own entry
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
              (std::vector<std::string>{"Stop on error: wrong replies: at most 0 (1 wrong reply)",
                                        "ended: stopped on error", "run ended"}));
    EXPECT_FALSE(session->running());
    // The second request, which the wrong reply made, did not replace the first in the slot.
    EXPECT_EQ(session->tally().framesReplaced, 0);
    const std::string verdict =
        "fail: a complete cycle of right replies (0 right cycles of 1); wrong replies: at most 0 "
        "(1 wrong reply)";
    EXPECT_EQ(session->verdict().text(), verdict);
    EXPECT_EQ(session->report().verdict.text(), verdict);
    EXPECT_EQ(session->verdictLines(),
              "criteria:      wrong replies: at most 0, time-outs: at most 0, outages: none, stop "
              "on error\n"
              "verdict:       " +
                  verdict + "\n");
    EXPECT_TRUE(
        fileSummary().ends_with("; criteria: wrong replies: at most 0, time-outs: at most "
                                "0, outages: none, stop on error; verdict: " +
                                verdict))
        << fileSummary();

    // An error the limit allows lets the run go on; the next one stops it.
    session->setLimits(stopOnError(1));
    start();
    wrongCycle();
    EXPECT_TRUE(session->running());
    EXPECT_EQ(session->verdict().text(),
              "fail: a complete cycle of right replies (0 right cycles of 1)");
    wrongCycle();
    EXPECT_FALSE(session->running());
    EXPECT_EQ(session->verdict().text(),
              "fail: a complete cycle of right replies (0 right "
              "cycles of 2); wrong replies: at most 1 (2 wrong replies)");
}

// Limits set during a run that it has already broken end it at once, as a view's dialog may.
TEST_F(RunPolicy, LimitsSetDuringARunThatBreaksThemEndIt) {
    start();
    tick();
    wrongReply();
    EXPECT_TRUE(session->running());
    seen.clear();
    session->setLimits(stopOnError());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Stop on error: wrong replies: at most 0 (1 wrong reply)",
                                        "ended: stopped on error", "run ended"}));
}

// A run whose port did not open has lost it, for the verdict, until the next start.
TEST_F(RunPolicy, APortThatDidNotOpenFailsTheRun) {
    session->setPort(pty.slavePath() + "-gone");
    start();
    EXPECT_TRUE(session->outcome().portLost);
    session->cancel();
    EXPECT_EQ(session->verdict().text(),
              "fail: a complete cycle of right replies (0 right cycles of 0); the port stayed "
              "usable (the port could not be opened or was lost)");
    session->setPort(pty.slavePath());
    start();
    cycle();
    session->cancel();
    EXPECT_FALSE(session->outcome().portLost);
    EXPECT_TRUE(session->verdict().pass);
}

// A port lost in the middle of a run, the real worker finding it: a device on a pty behind a
// link that follows it as a udev by-id link does, a hand-driven timer and clock.
class RunPolicyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        std::filesystem::create_directory(links);
        plugIn();
        env.now = [this] { return steady; };
        env.linkFolders = std::vector<std::string>{links.string()};
        env.reopenDraw = [] { return 0.0; };
        session = std::make_unique<PollSession>(env);
        session->setPort(link.string());
        session->setBaud(9600);
        QObject::connect(session.get(), &PollSession::runEvent,
                         [this](const RunEvent& e) { events.push_back(eventText(e)); });
        ASSERT_TRUE(session->startWorker());
    }
    void TearDown() override {
        if (device)
            device->stop();
    }
    void plugIn() {
        pty = std::make_unique<devsim::PtyPair>();
        device = std::make_unique<devsim::Device>(*pty, devsim::Options{});
        device->start();
        const std::filesystem::path made = links / "made";
        std::filesystem::create_symlink(pty->slavePath(), made);
        std::filesystem::rename(made, link);
    }
    void unplug() {
        std::filesystem::remove(link);
        device->stop();
        device.reset();
        pty.reset();
    }
    void rightCycle() {
        steady += 500ms;
        ASSERT_TRUE(timer.tick());
        ASSERT_TRUE(testsupport::waitUntil([&] { return session->state() == 4; }));
    }
    void tickAway() {
        steady += 500ms;
        ASSERT_TRUE(timer.tick());
    }

    harness::TempDir dir;
    std::filesystem::path links = std::filesystem::path(dir.file("by-id"));
    std::filesystem::path link = links / "usb-Tolvaroch_Sim_0001-if00-port0";
    std::unique_ptr<devsim::PtyPair> pty;
    std::unique_ptr<devsim::Device> device;
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{} + 100s;
    harness::TestPollTimer timer;
    tolv::PollSessionEnv env = timer.sessionEnv();
    std::unique_ptr<PollSession> session;
    std::vector<std::string> events;
};

// Reconnecting: away, then back; the run fails while the port is away and, for the outage,
// after it.
TEST_F(RunPolicyPort, ALostPortIsAwayUntilItIsBack) {
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"port away"});
    EXPECT_TRUE(session->outcome().portLost);
    plugIn();
    tickAway();
    EXPECT_EQ(events, (std::vector<std::string>{"port away", "port back"}));
    EXPECT_FALSE(session->outcome().portLost);
    rightCycle();
    session->cancel();
    EXPECT_EQ(session->verdict().text(), "fail: outages: none (1 outage, the longest 0.5 s)");
}

// Not reconnecting: lost for good, once, and the run fails for it however it goes on.
TEST_F(RunPolicyPort, WithoutReconnectingALostPortIsLostForGood) {
    session->setReconnect(false);
    session->start();
    rightCycle();
    unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.empty(); }));
    for (int i = 0; i < 3; ++i)
        tickAway();
    session->stop();
    EXPECT_EQ(events, (std::vector<std::string>{"port lost", "ended: stopped"}));
    EXPECT_TRUE(session->outcome().portLost);
    EXPECT_FALSE(session->verdict().pass);
}

}  // namespace
