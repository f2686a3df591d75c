#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "poll/frames.h"
#include "poll/pollcycle.h"
#include "poll/runtally.h"

namespace {

using tolv::PollCycle;
using tolv::PollEffects;

const std::string kWrong = "\x04noise\r\n";

// Every row of the step machine: state before, event, then everything the event must do.
struct Row {
    const char* name;
    std::int32_t state;
    bool timedOut;
    const std::string* line;  // nullptr: a tick
    const char* log;          // nullptr: no log line
    const std::string* frame;
    std::int32_t count;  // after the event, starting from 10
    std::int32_t nextState;
    bool nextTimedOut;
};

const std::string kWrongLog1 = "Falsche Antwort 1: " + kWrong;
const std::string kWrongLog2 = "Falsche Antwort 2: " + kWrong;
const std::string kWrongLog3 = "Falsche Antwort 3: " + kWrong;

const Row kRows[] = {
    {"tick idle", 0, true, nullptr, nullptr, &tolv::kRequest1, 11, 1, false},
    {"tick step1 first", 1, false, nullptr, "Timeout Antwort: 1", &tolv::kRequest1, 11, 1, true},
    {"tick step2 first", 2, false, nullptr, "Timeout Antwort: 2", &tolv::kRequest1, 11, 1, true},
    {"tick step3 first", 3, false, nullptr, "Timeout Antwort: 3", &tolv::kRequest1, 11, 1, true},
    {"tick step2 again", 2, true, nullptr, nullptr, &tolv::kRequest1, 11, 1, true},
    {"tick complete", 4, true, nullptr, nullptr, &tolv::kRequest1, 11, 1, false},
    {"reply1 right", 1, false, &tolv::kReply1, nullptr, &tolv::kRequest2, 11, 2, false},
    {"reply1 wrong", 1, true, &kWrong, kWrongLog1.c_str(), &tolv::kRequest2, 11, 2, true},
    {"reply2 right", 2, false, &tolv::kReply2, nullptr, &tolv::kRequest3, 11, 3, false},
    {"reply2 wrong", 2, false, &kWrong, kWrongLog2.c_str(), &tolv::kRequest3, 11, 3, false},
    {"reply3 right", 3, false, &tolv::kReply3, nullptr, nullptr, 10, 4, false},
    {"reply3 wrong", 3, false, &kWrong, kWrongLog3.c_str(), nullptr, 10, 4, false},
    {"line idle", 0, false, &tolv::kReply1, nullptr, nullptr, 10, 0, false},
    {"line complete", 4, true, &tolv::kReply3, nullptr, nullptr, 10, 4, true},
};

TEST(PollCycle, EveryRowOfTheStepMachine) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        PollCycle poll;
        poll.resume(row.state, 10, row.timedOut);
        PollEffects fx = row.line ? poll.receiveLine(*row.line) : poll.tick();
        if (row.log) {
            ASSERT_TRUE(fx.log.has_value());
            EXPECT_EQ(*fx.log, row.log);
        } else {
            EXPECT_FALSE(fx.log.has_value()) << *fx.log;
        }
        EXPECT_EQ(fx.frame ? *fx.frame : "-", row.frame ? *row.frame : "-");
        EXPECT_EQ(poll.requests(), row.count);
        EXPECT_EQ(poll.step(), row.nextState);
        EXPECT_EQ(poll.timedOut(), row.nextTimedOut);
    }
}

TEST(PollCycle, RepliesAreComparedByteForByte) {
    const std::string almost[] = {
        tolv::kReply1.substr(0, 28) + "\n",  // LF without CR
        "x" + tolv::kReply1,                 // noise before the EOT
        tolv::kReply1.substr(0, 29),         // no line end
        tolv::kReply2,                       // the next step's reply
    };
    for (const auto& line : almost) {
        PollCycle poll;
        poll.tick();
        auto fx = poll.receiveLine(line);
        ASSERT_TRUE(fx.log.has_value());
        EXPECT_EQ(*fx.log, "Falsche Antwort 1: " + line);  // the line unchanged, CR LF included
    }
}

// Drives a sequence of events and collects what would be logged and tallied.
struct Script {
    PollCycle poll;
    tolv::RunTally tally;
    std::vector<std::string> log;
    std::vector<std::string> frames;
    void apply(const PollEffects& fx) {
        tally.record(fx);
        if (fx.log)
            log.push_back(*fx.log);
        if (fx.frame)
            frames.push_back(*fx.frame);
    }
    void tick() { apply(poll.tick()); }
    void line(const std::string& l) { apply(poll.receiveLine(l)); }
    void cycle() {
        tick();
        line(tolv::kReply1);
        line(tolv::kReply2);
        line(tolv::kReply3);
    }
};

TEST(PollCycle, TimeOutIsLoggedOncePerRunOfIncompleteCycles) {
    Script s;
    for (int i = 0; i < 5; ++i)
        s.tick();  // no device
    EXPECT_EQ(s.log, std::vector<std::string>{"Timeout Antwort: 1"});
    EXPECT_EQ(s.poll.requests(), 5);
    EXPECT_EQ(s.poll.step(), 1);

    s.poll.resume(0, s.poll.requests(),
                  false);  // a complete cycle, then a device that stops after reply 2
    s.log.clear();
    s.cycle();
    for (int i = 0; i < 3; ++i) {
        s.line(tolv::kReply1);
        s.line(tolv::kReply2);
        s.tick();
    }
    EXPECT_EQ(s.log, std::vector<std::string>{"Timeout Antwort: 3"});
}

TEST(PollCycle, TimeOutCycleTimeOutGivesTwoLines) {
    Script s;
    s.tick();
    s.tick();  // time-out 1
    s.line(tolv::kReply1);
    s.line(tolv::kReply2);
    s.line(tolv::kReply3);
    s.tick();  // complete: clears the flag
    s.tick();  // time-out 1 again
    EXPECT_EQ(s.log, (std::vector<std::string>{"Timeout Antwort: 1", "Timeout Antwort: 1"}));
}

TEST(PollCycle, AFlagFromACancelledRunDoesNotCarryOver) {
    Script s;
    s.tick();
    s.tick();  // timed out, flag set
    s.poll.cancelRun();
    s.poll.startRun();
    s.log.clear();
    s.tick();  // step 0: no time-out, flag cleared
    s.tick();  // the new run's own time-out is logged
    EXPECT_EQ(s.log, std::vector<std::string>{"Timeout Antwort: 1"});
    EXPECT_EQ(s.poll.requests(), 2);
}

TEST(PollCycle, CorrectDeviceCountsThreePerCycleAndLogsNothing) {
    Script s;
    for (int i = 0; i < 4; ++i)
        s.cycle();
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(s.poll.requests(), 12);
    EXPECT_EQ(s.poll.step(), 4);
    ASSERT_EQ(s.frames.size(), 12u);
    EXPECT_EQ(s.frames[0], tolv::kRequest1);
    EXPECT_EQ(s.frames[1], tolv::kRequest2);
    EXPECT_EQ(s.frames[2], tolv::kRequest3);
}

TEST(PollCycle, LateReplyIsComparedWithTheStepItArrivesIn) {
    Script s;
    s.tick();
    s.line(tolv::kReply1);
    s.line(tolv::kReply2);
    s.tick();  // reply 3 late: time-out for step 3, new cycle
    s.line(tolv::kReply3);
    ASSERT_EQ(s.log.size(), 2u);
    EXPECT_EQ(s.log[0], "Timeout Antwort: 3");
    EXPECT_EQ(s.log[1], "Falsche Antwort 1: " + tolv::kReply3);
    EXPECT_EQ(s.poll.step(), 2);
    EXPECT_EQ(s.frames.back(), tolv::kRequest2);
}

TEST(PollCycle, JudgingTheLastCycleAppliesTheTimeOutRuleAndBeginsNothing) {
    Script s;
    s.tick();
    s.line(tolv::kReply1);
    s.apply(s.poll.judgeCycle());
    EXPECT_EQ(s.log, std::vector<std::string>{"Timeout Antwort: 2"});
    EXPECT_EQ(s.frames.size(), 2u);  // kRequest1 and kRequest2, no new kRequest1
    EXPECT_EQ(s.poll.requests(), 2);
    EXPECT_EQ(s.tally.cycles, 1);
    EXPECT_EQ(s.tally.timeOuts, (std::vector<std::int64_t>{0, 1, 0}));

    Script complete;
    complete.cycle();
    complete.apply(complete.poll.judgeCycle());
    EXPECT_TRUE(complete.log.empty());
    EXPECT_FALSE(complete.poll.timedOut());
    EXPECT_TRUE(complete.tally.clean());
}

// The tally counts what the log reports only once per stretch: every incomplete cycle, every
// wrong reply by its step, and the cycles that were right from start to end.
TEST(RunTally, CountsEveryOutcomeOfARun) {
    const std::string wrong = "\x04noise\r\n";
    Script s;
    s.cycle();  // right
    s.tick();   // no reply at all ...
    s.tick();   // ... twice: two time-outs at step 1, one logged
    s.tick();
    s.line(tolv::kReply1);
    s.line(wrong);  // wrong at step 2, the cycle completes but is not right
    s.line(tolv::kReply3);
    s.tick();
    s.line(tolv::kReply1);
    s.line(tolv::kReply2);
    s.tick();               // time-out at step 3 ...
    s.line(tolv::kReply3);  // ... and the late reply is wrong at step 1
    s.cycle();              // its cycle times out at step 2; then a right one
    s.line(tolv::kReply3);  // a line in step 4 is nobody's reply

    const tolv::RunTally& t = s.tally;
    EXPECT_EQ(t.cycles, 7);
    EXPECT_EQ(t.rightCycles, 2);
    EXPECT_EQ(t.requests, static_cast<std::int64_t>(s.frames.size()));
    EXPECT_EQ(t.requests, s.poll.requests());
    EXPECT_EQ(t.rightReplies, 10);
    EXPECT_EQ(t.wrongReplies, (std::vector<std::int64_t>{1, 1, 0}));
    EXPECT_EQ(t.timeOuts, (std::vector<std::int64_t>{2, 1, 1}));
    EXPECT_EQ(t.wrongTotal(), 2);
    EXPECT_EQ(t.timeOutTotal(), 4);
    EXPECT_FALSE(t.clean());
    EXPECT_EQ(std::count_if(s.log.begin(), s.log.end(),
                            [](const std::string& l) { return l.rfind("Timeout", 0) == 0; }),
              2);
}

TEST(PollCycle, CountStopsAtTheLargest32BitValue) {
    PollCycle poll;
    poll.resume(poll.step(), INT32_MAX - 1, poll.timedOut());
    poll.tick();
    poll.receiveLine(tolv::kReply1);
    poll.receiveLine(tolv::kReply2);
    EXPECT_EQ(poll.requests(), INT32_MAX);
    EXPECT_EQ(poll.step(), 3);
}

// A device of another profile: five steps, the third with an open byte. The cycle runs 1..5,
// complete at 6, and every message and tally numbers the step.
std::shared_ptr<tolv::DeviceProfile> fiveSteps() {
    auto p = std::make_shared<tolv::DeviceProfile>();
    p->name = "five";
    for (int i = 1; i <= 5; ++i) {
        tolv::ExpectedReply reply;
        for (const char c : "R" + std::to_string(i))
            reply.appendByte(c);
        if (i == 3)
            reply.appendAnyByte();
        reply.appendByte('\r');
        p->steps.push_back({"Q" + std::to_string(i) + "\r", reply});
    }
    return p;
}

TEST(PollCycle, AProfileSetsTheStepsTheirFramesAndTheirNumbers) {
    const auto profile = fiveSteps();
    Script s;
    s.poll.setProfile(profile);
    s.tally = tolv::RunTally(profile->steps.size());
    s.tick();
    s.line("R1\r");
    s.line("R2\r");
    s.line("R37\r");  // any byte at the open position
    s.line("R4\r");
    s.line("R5\r");
    EXPECT_EQ(s.poll.step(), 6);
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(s.frames, (std::vector<std::string>{"Q1\r", "Q2\r", "Q3\r", "Q4\r", "Q5\r"}));
    EXPECT_EQ(s.tally.rightCycles, 1);

    s.tick();
    s.line("R1\r");
    s.line("R3\r");   // step 2 waits: wrong
    s.line("R3x\r");  // step 3: any byte at the open position
    s.tick();         // time-out at step 4
    s.line("R1\r");
    s.line("R2\r");
    s.line("R3\n\r");
    s.line("R4\r");
    s.line("R6\r");
    s.tick();
    EXPECT_EQ(s.log, (std::vector<std::string>{"Falsche Antwort 2: R3\r", "Timeout Antwort: 4",
                                               "Falsche Antwort 5: R6\r"}));
    EXPECT_EQ(s.tally.wrongReplies, (std::vector<std::int64_t>{0, 1, 0, 0, 1}));
    EXPECT_EQ(s.tally.timeOuts, (std::vector<std::int64_t>{0, 0, 0, 1, 0}));
    EXPECT_EQ(s.tally.stepRequests, (std::vector<std::int64_t>{4, 3, 3, 3, 2}));
    EXPECT_EQ(s.tally.rightCycles, 1);

    Script waiting;  // the time-out message numbers the step, past the built-in three too
    waiting.poll.setProfile(profile);
    waiting.poll.resume(5, waiting.poll.requests(), waiting.poll.timedOut());
    waiting.tick();
    EXPECT_EQ(waiting.log, std::vector<std::string>{"Timeout Antwort: 5"});
}

TEST(Frames, MatchTheWireFormat) {
    EXPECT_EQ(tolv::kRequest1.size(), 17u);
    EXPECT_EQ(tolv::kReply3.size(), 30u);
    // The check characters are the sum of bytes 1..23 in four hex digits.
    for (const std::string* r : {&tolv::kReply1, &tolv::kReply2, &tolv::kReply3}) {
        unsigned sum = 0;
        for (int i = 1; i <= 23; ++i)
            sum += static_cast<unsigned char>((*r)[i]);
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", sum);
        EXPECT_EQ(r->substr(24, 4), hex);
        EXPECT_EQ(r->substr(28), "\r\n");
    }
    EXPECT_EQ(tolv::kRequest2[13], '1');
    EXPECT_EQ(tolv::kRequest3.substr(14), "\x05\r\n");
}

}  // namespace
