// The poll session on its own, without a window and without a worker: the test feeds ticks and
// lines by hand. Ports are pseudo-terminals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/frames.h"
#include "session/pollsession.h"
#include "support/app.h"
#include "tools/devsim/pty.h"

namespace {

using tolv::PollSession;

// A session on a pty whose hooks are written down as they are called.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        session.FPort = pty.slavePath();
        session.FBaud = 9600;
        session.OnLog = [this](const std::string& m) { calls.push_back("log " + m); };
        session.OnRun = [this](bool on) { calls.push_back(on ? "run" : "run ended"); };
        session.OnBusy = [this](bool on) { calls.push_back(on ? "busy" : "idle"); };
        session.OnPoll = [this] { ++polls; };
    }
    void start() {
        session.Start();
        session.tmr->stop();  // the test ticks
        calls.clear();
    }
    void cycle() {
        session.tmrTimer();
        session.ReceiveLine(tolv::REPLY1);
        session.ReceiveLine(tolv::REPLY2);
        session.ReceiveLine(tolv::REPLY3);
    }

    devsim::PtyPair pty;
    PollSession session;
    std::vector<std::string> calls;
    int polls = 0;
};

TEST_F(SessionTest, StartAndCancelReportInTheOrderTheWindowShowsThem) {
    session.Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "run"}));
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(session.portOpen());
    EXPECT_TRUE(session.tmr->isActive());
    EXPECT_EQ(session.tmr->interval(), 500);
    session.Start();  // a second Start during a run changes nothing
    EXPECT_EQ(calls.size(), 2u);

    calls.clear();
    session.Cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"log Abbruch", "idle", "run ended"}));
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.portOpen());
    EXPECT_FALSE(session.tmr->isActive());

    // An open that fails: the open sequence runs to its end on a closed port, and the run
    // begins all the same.
    calls.clear();
    session.FPort = pty.slavePath() + "-gone";
    session.Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "run"}));
    EXPECT_TRUE(session.running());
    EXPECT_FALSE(session.portOpen());
    session.Cancel();
}

TEST_F(SessionTest, EveryTickAndLineIsTalliedAndShown) {
    start();
    cycle();
    session.tmrTimer();
    session.tmrTimer();
    session.ReceiveLine("\x04noise\r\n");
    EXPECT_EQ(polls, 7);
    EXPECT_EQ(session.tally.cycles, 3);
    EXPECT_EQ(session.tally.rightCycles, 1);
    EXPECT_EQ(session.tally.requests, 6);
    EXPECT_EQ(session.tally.requests, session.poll.FCount);
    EXPECT_EQ(session.tally.timeOuts, (std::array<std::int64_t, 3>{1, 0, 0}));
    EXPECT_EQ(session.tally.wrongReplies, (std::array<std::int64_t, 3>{1, 0, 0}));
    EXPECT_EQ(session.link()->Tx.peek(), tolv::CMD2);

    session.Cancel();
    session.Start();  // a new run begins a new tally
    EXPECT_EQ(session.tally.cycles, 0);
    EXPECT_EQ(session.tally.timeOutTotal(), 0);
    session.Cancel();
}

TEST_F(SessionTest, WindingDownEndsTheRunWhenTheCycleIsComplete) {
    start();
    session.tmrTimer();
    session.ReceiveLine(tolv::REPLY1);
    session.windDown();
    EXPECT_TRUE(session.running());
    session.ReceiveLine(tolv::REPLY2);
    EXPECT_TRUE(session.running());
    session.ReceiveLine(tolv::REPLY3);
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.portOpen());
    EXPECT_EQ(session.poll.FState, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"idle", "run ended"}));  // no "Abbruch"
    EXPECT_EQ(session.tally.rightCycles, 1);
}

TEST_F(SessionTest, WindingDownJudgesAnIncompleteCycleAtTheNextTick) {
    start();
    session.tmrTimer();
    session.ReceiveLine(tolv::REPLY1);
    session.windDown();
    session.tmrTimer();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(calls, (std::vector<std::string>{"log Timeout Antwort: 2", "idle", "run ended"}));
    EXPECT_EQ(session.tally.cycles, 1);  // no cycle was begun
    EXPECT_EQ(session.poll.FCount, 2);
    EXPECT_EQ(session.link()->Tx.peek(), tolv::CMD2);
    EXPECT_EQ(session.tally.timeOuts, (std::array<std::int64_t, 3>{0, 1, 0}));
}

TEST_F(SessionTest, WindingDownBetweenCyclesEndsAtOnce) {
    start();
    session.windDown();  // before the first tick
    EXPECT_FALSE(session.running());
    start();
    cycle();
    session.windDown();  // after a complete cycle
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.tally.cycles, 1);
    session.windDown();  // no run: nothing happens
    EXPECT_EQ(calls, (std::vector<std::string>{"idle", "run ended"}));
}

TEST_F(SessionTest, ShutDownWithoutAWorkerReleasesThePortAtOnce) {
    session.Start();
    EXPECT_EQ(session.worker(), nullptr);
    const PollSession::ShutDown result = session.shutDown();
    EXPECT_TRUE(result.workerEnded);
    EXPECT_TRUE(result.inTime);
    EXPECT_EQ(session.link(), nullptr);
    EXPECT_FALSE(session.tmr->isActive());
    EXPECT_FALSE(session.portOpen());
}

}  // namespace
