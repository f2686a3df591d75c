// The serial worker with a real port opened on a pseudo-terminal; the test plays the device on
// the master side and the UI thread by serving events.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/link.h"
#include "serial/worker.h"
#include "support/app.h"
#include "tools/devsim/pty.h"

namespace {

using testsupport::serveFor;
using testsupport::waitUntil;

const std::string kPortLost = "Error: COM Port lost";

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        uiThread_ = testsupport::app().thread();
        link_ = std::make_shared<tolv::SerialLink>();
        worker_ = new tolv::SerialWorker(link_);
        guard_ = worker_;
        worker_->onNotice = [this](const std::string& text) { notices_.push_back(text); };
        worker_->onDone = [this] {
            doneOnUiThread_ = QThread::currentThread() == uiThread_;
            ++doneCalls_;
        };
    }

    void TearDown() override {
        if (started_) {
            if (guard_)
                guard_->requestStop();
            EXPECT_TRUE(waitUntil([this] { return doneCalls_ > 0; }));
            // The worker frees itself; only watch it go.
            EXPECT_TRUE(waitUntil([this] { return guard_.isNull(); }));
        } else {
            delete worker_;
        }
        link_->port.close();
    }

    void openPort() {
        link_->port.open(pty_.slavePath());
        ASSERT_NE(link_->port.handle(), tolv::SerialPort::kInvalidHandle);
    }

    void start() {
        worker_->start();
        started_ = true;
    }

    // Serves events until the worker has finished `n` more passes, so that whatever the device
    // sent before the call has been read and handled. The worker passes only when there is
    // work, so each pass is asked for with a wake-up, as a frame put into the slot would.
    void servePasses(std::uint64_t n = 3) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t target = worker_->passes() + 1;
            link_->port.wake();
            ASSERT_TRUE(waitUntil([&] { return worker_->passes() >= target; }));
        }
    }

    // Writes as the device. Serves events meanwhile: the worker may be waiting in a hand-off
    // and the pty takes only a few kilobytes the port has not read.
    void send(const std::string& data) {
        std::size_t done = 0;
        ASSERT_TRUE(waitUntil([&] {
            const ssize_t n = ::write(pty_.master(), data.data() + done, data.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            return done == data.size();
        }));
    }

    // Reads what the port wrote to the device until `want` bytes came, serving events meanwhile.
    std::string receive(std::size_t want) {
        std::string got;
        waitUntil([&] {
            char buf[4096];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            return got.size() >= want;
        });
        return got;
    }

    // Everything the port wrote to the device up to now.
    std::string drain() {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(pty_.master(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

    // Passes the worker makes while nothing happens: once it has settled (no pass for 100 ms),
    // its passes over the next 300 ms.
    std::uint64_t passesWhileQuiet() {
        std::uint64_t last = worker_->passes();
        for (int i = 0; i < 50; ++i) {
            serveFor(100);
            if (worker_->passes() == last)
                break;
            last = worker_->passes();
        }
        serveFor(300);
        return worker_->passes() - last;
    }

    std::size_t count(const std::vector<std::string>& v, const std::string& s) {
        return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
    }

    devsim::PtyPair pty_;
    std::shared_ptr<tolv::SerialLink> link_;
    tolv::SerialWorker* worker_ = nullptr;
    QPointer<tolv::SerialWorker> guard_;
    QThread* uiThread_ = nullptr;
    bool started_ = false;
    std::vector<std::string> notices_;
    int doneCalls_ = 0;
    bool doneOnUiThread_ = false;
};

// ---------------------------------------------------------------------------------------------
// Lines

TEST_F(WorkerTest, LinesSplitOverSeveralWritesArriveWholeInOrderOnTheUiThread) {
    std::vector<std::string> lines;
    bool allOnUiThread = true;
    worker_->onLine = [&](const std::string& line) {
        allOnUiThread = allOnUiThread && QThread::currentThread() == uiThread_;
        lines.push_back(line);
    };
    openPort();
    start();

    send(
        "\x02"
        "01");
    servePasses();
    send("23\x03\r");
    servePasses();
    EXPECT_TRUE(lines.empty()) << "a line was handed over before its LF came";
    send(
        "\n"
        "se");
    servePasses();
    send(
        "cond\n\n"
        "thi");
    send(std::string("\0rd\0\n", 5));
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 4; }));
    servePasses();

    EXPECT_EQ(lines, (std::vector<std::string>{"\x02"
                                               "0123\x03\r\n",
                                               "second\n", "\n", "third\n"}));
    EXPECT_TRUE(allOnUiThread);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(WorkerTest, APartialLineIsLostWhenThePortCloses) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    openPort();
    start();
    send("lost ");
    servePasses();
    link_->port.close();
    servePasses();
    openPort();
    send("kept\n");
    ASSERT_TRUE(waitUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines, std::vector<std::string>{"kept\n"});
}

TEST_F(WorkerTest, WithoutALineHandlerLinesAreDropped) {
    openPort();
    start();
    send("dropped\nhalf");
    servePasses();

    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    send(" line\nnext\n");
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 2; }));
    servePasses();
    // The unfinished part stays in the buffer; the complete line is gone for good.
    EXPECT_EQ(lines, (std::vector<std::string>{"half line\n", "next\n"}));
}

TEST_F(WorkerTest, AThrowingLineHandlerIsReportedAndLaterLinesStillArrive) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) {
        if (line == "bad\n")
            throw std::runtime_error("handler broke");
        lines.push_back(line);
    };
    openPort();
    start();
    send("one\nbad\ntwo\n");
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 2; }));
    send("three\n");
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 3; }));
    servePasses();

    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find("handler broke"), std::string::npos) << notices_[0];
}

TEST_F(WorkerTest, AFloodIsDiscardedUpToItsLineEndAndReportedWithItsTotal) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    openPort();
    start();
    const std::size_t flood = tolv::LineFramer::kMaxPending + 6 * 1024;
    send(std::string(flood, 'x'));
    // The pty still holds part of it: the worker takes that as it comes, in passes of its own.
    ASSERT_TRUE(waitUntil([&] { return !notices_.empty(); }));
    servePasses();
    EXPECT_EQ(notices_.size(), 1u);
    send("end\n");  // ends the overlong line: discarded with it, never handed over
    send("next\n");
    ASSERT_TRUE(waitUntil([&] { return !lines.empty(); }));
    servePasses();

    EXPECT_EQ(lines, std::vector<std::string>{"next\n"});
    // The line end ended the stretch: one more entry, with every byte of the overlong line.
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1], tolv::OverflowNotices::totalText(flood + 3));
}

// ---------------------------------------------------------------------------------------------
// The pending-command slot

// Both lines come in one read: both hand-offs run before the slot is served, so the second
// frame replaces the first and only it goes out.
TEST_F(WorkerTest, TwoLinesInOneReadOnlyTheLastQueuedFrameIsWritten) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) {
        lines.push_back(line);
        link_->slot.put(line == "A\n" ? "frame A\r\n" : "frame B\r\n");
    };
    openPort();
    start();
    send("A\nB\n");
    const std::string written = receive(9);
    servePasses();
    EXPECT_EQ(lines, (std::vector<std::string>{"A\n", "B\n"}));
    EXPECT_EQ(written + drain(), "frame B\r\n");
    EXPECT_EQ(link_->slot.peek(), "");
}

// A cycle's first request: replies of a fixed length have no end to find their step again by,
// so the unfinished one that waits is dropped before the request goes out, and the log is told;
// one stray byte then costs one cycle, not the rest of the run. A reply that ends with its own
// byte keeps what came of it (the device may still owe the rest), and so does any later request.
struct StaleCase {
    const char* what;
    tolv::FrameEnd end;
    bool first;
    std::string before;  // sent before the request; its whole frames arrive as lines
    std::string after;   // sent after it
    std::vector<std::string> lines;
    std::vector<std::string> notices;
    friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.what; }
};

class StaleBytes : public WorkerTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBytes, AreDroppedBeforeACyclesFirstRequestOnlyForFixedLengthReplies) {
    const StaleCase& c = GetParam();
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    worker_->setFrameEnd(c.end);
    openPort();
    start();
    send(c.before);
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 1; }));
    servePasses();
    link_->slot.put("REQ", c.first);
    EXPECT_EQ(receive(3), "REQ");
    servePasses();
    send(c.after);
    ASSERT_TRUE(waitUntil([&] { return lines.size() == c.lines.size(); }));
    servePasses();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(notices_, c.notices);
}

const tolv::FrameEnd kFive{tolv::FrameEnd::Kind::Length, '\n', 5};
const tolv::FrameEnd kLf{};

INSTANTIATE_TEST_SUITE_P(
    Worker, StaleBytes,
    ::testing::Values(StaleCase{"fixed length, first request: the stray byte's overhang goes",
                                kFive,
                                true,
                                "!ABCDE",
                                "FGHIJ",
                                {"!ABCD", "FGHIJ"},
                                {"Dropped 1 byte that waited before the cycle's first request"}},
                      StaleCase{"fixed length, a later request: kept",
                                kFive,
                                false,
                                "!ABCDE",
                                "FGHIJ",
                                {"!ABCD", "EFGHI"},
                                {}},
                      StaleCase{"fixed length, first request, several bytes",
                                kFive,
                                true,
                                "!!!ABCDE",
                                "FGHIJ",
                                {"!!!AB", "FGHIJ"},
                                {"Dropped 3 bytes that waited before the cycle's first request"}},
                      StaleCase{"a line end, first request: what the device owes is kept",
                                kLf,
                                true,
                                "A\nBC",
                                "D\n",
                                {"A\n", "BCD\n"},
                                {}}),
    [](const ::testing::TestParamInfo<StaleCase>& param) {
        return std::string(param.param.end.kind == tolv::FrameEnd::Kind::Length ? "Length"
                                                                                : "LineEnd") +
               (param.param.first ? "First" : "Later") + std::to_string(param.index);
    });

// A line carries the time of the request written before it, once: the first line after a write
// is that request's reply; a line with no write since the one before it has no request of its
// own. The write's stamp comes before the reply's read.
TEST_F(WorkerTest, OnlyTheFirstLineAfterAWriteCarriesItsTime) {
    struct Seen {
        std::string line;
        std::optional<tolv::SerialWorker::Clock::time_point> writtenAt;
        tolv::SerialWorker::Clock::time_point readAt;
    };
    std::vector<Seen> seen;
    worker_->onLine = [&](const std::string& line) {
        seen.push_back({line, worker_->lineWrittenAt(), worker_->lineReadAt()});
    };
    openPort();
    start();
    send("before\n");  // no request written yet
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    link_->slot.put("req\r\n");
    EXPECT_EQ(receive(5), "req\r\n");
    ASSERT_TRUE(waitUntil([&] { return link_->slot.written() == 1; }));
    send("reply\nmore\n");
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    send("late\n");
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 4; }));

    std::vector<std::string> lines;
    std::vector<bool> stamped;
    for (const Seen& s : seen) {
        lines.push_back(s.line);
        stamped.push_back(s.writtenAt.has_value());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"before\n", "reply\n", "more\n", "late\n"}));
    // "more" may have come in the read of "reply" or in one of its own: no write before it.
    EXPECT_EQ(stamped, (std::vector<bool>{false, true, false, false}));
    ASSERT_TRUE(seen[1].writtenAt.has_value());
    EXPECT_LE(*seen[1].writtenAt, seen[1].readAt);
}

// A write that stalls (nobody reads the device side, so the pty stops taking bytes) must not
// hold the slot: the UI thread's put returns at once, and once the line moves again only the
// newest of the frames put meanwhile follows the stalled one.
TEST_F(WorkerTest, AStalledWriteHoldsUpNoPutAndOnlyTheNewestFrameFollowsIt) {
    openPort();
    start();
    const std::string big(64 * 1024, 'w');  // far more than a pty takes unread
    link_->slot.put(big);
    ASSERT_TRUE(waitUntil([&] { return link_->slot.empty(); }));  // taken: the write is under way

    std::vector<bool> replaced;
    for (const char* frame : {"frame 1\r\n", "frame 2\r\n"}) {
        auto put = std::async(std::launch::async, [&, frame] { return link_->slot.put(frame); });
        ASSERT_EQ(put.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "put waited for the stalled write";
        replaced.push_back(put.get());
    }
    EXPECT_EQ(link_->slot.peek(), "frame 2\r\n");  // the write is still stuck
    // The frame under way is no longer in the slot; the one waiting behind it is replaced.
    EXPECT_EQ(replaced, (std::vector<bool>{false, true}));
    EXPECT_EQ(link_->slot.written(), 0);  // counted once its write has returned

    const std::string want = big + "frame 2\r\n";
    EXPECT_EQ(receive(want.size()), want);
    EXPECT_EQ(link_->slot.peek(), "");
    EXPECT_TRUE(waitUntil([&] { return link_->slot.written() == 2; }));
    EXPECT_EQ(link_->port.writeTimeouts(), 0u);
}

// The worker waits for work, not for a clock: with nothing to do it makes no pass at all, and
// each kind of work (a port opened, a frame put, bytes arriving, the stop request) wakes it.
TEST_F(WorkerTest, WithoutWorkThereIsNoPassAndEachKindOfWorkWakesIt) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    start();
    EXPECT_EQ(passesWhileQuiet(), 0u) << "no port open";

    openPort();
    link_->slot.put("req\r\n");
    EXPECT_EQ(receive(5), "req\r\n");
    EXPECT_EQ(passesWhileQuiet(), 0u) << "a silent open port";

    send("line\n");
    ASSERT_TRUE(waitUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(passesWhileQuiet(), 0u) << "after a line";
    EXPECT_EQ(lines, std::vector<std::string>{"line\n"});

    link_->port.close();
    EXPECT_EQ(passesWhileQuiet(), 0u) << "port closed";
    // A frame put now wakes the worker, which leaves it in the slot for the next open.
    const std::uint64_t before = worker_->passes();
    link_->slot.put("kept\r\n");
    ASSERT_TRUE(waitUntil([&] { return worker_->passes() > before; }));
    EXPECT_EQ(passesWhileQuiet(), 0u);
    EXPECT_EQ(link_->slot.peek(), "kept\r\n");
    // The stop request while the worker waits: TearDown sees it end.
}

struct QueuedWhileClosedCase {
    const char* name;
    std::vector<std::string> framesWhileClosed;
    std::string written;
};

class QueuedWhileClosed : public WorkerTest,
                          public ::testing::WithParamInterface<QueuedWhileClosedCase> {};

TEST_P(QueuedWhileClosed, StaysUntilAPortOpensThenGoesOut) {
    const auto& c = GetParam();
    start();
    for (const auto& frame : c.framesWhileClosed) {
        link_->slot.put(frame);
        servePasses();
    }
    EXPECT_EQ(link_->slot.peek(), c.framesWhileClosed.back());

    openPort();
    const std::string written = receive(c.written.size());
    servePasses();
    EXPECT_EQ(written + drain(), c.written);
    EXPECT_EQ(link_->slot.peek(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Worker, QueuedWhileClosed,
    ::testing::Values(QueuedWhileClosedCase{"one", {"req 1\r\n"}, "req 1\r\n"},
                      QueuedWhileClosedCase{"replaced", {"req 1\r\n", "req 2\r\n"}, "req 2\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Stopping and failures

TEST_F(WorkerTest, AStopRequestWithNoPortOpenEndsTheWorkerThroughTheUiThread) {
    start();
    servePasses(1);
    worker_->requestStop();
    // The final call waits for the UI thread: without served events it cannot have run.
    EXPECT_FALSE(worker_->wait(QDeadlineTimer(200)));
    EXPECT_EQ(doneCalls_, 0);

    ASSERT_TRUE(waitUntil([&] { return doneCalls_ > 0; }));
    EXPECT_TRUE(doneOnUiThread_);
    ASSERT_TRUE(waitUntil([&] { return guard_.isNull(); }));
    EXPECT_EQ(doneCalls_, 1);
}

TEST_F(WorkerTest, AHungUpPortIsReportedOnceAndTheWorkerDoesNotSpin) {
    std::vector<std::string> lines;
    worker_->onLine = [&](const std::string& line) { lines.push_back(line); };
    openPort();
    start();
    send("before\n");
    ASSERT_TRUE(waitUntil([&] { return !lines.empty(); }));

    pty_.hangUp();
    ASSERT_TRUE(waitUntil([&] { return count(notices_, kPortLost) > 0; }));
    // A hung-up descriptor is readable for ever; a loop that looked at it would spin.
    EXPECT_EQ(passesWhileQuiet(), 0u);
    servePasses();  // still alive
    EXPECT_EQ(count(notices_, kPortLost), 1u);
    EXPECT_EQ(notices_.size(), 1u);
    EXPECT_EQ(lines, std::vector<std::string>{"before\n"});

    // A frame queued now cannot go anywhere; it must neither stick in the slot nor hold the
    // worker in a write.
    link_->slot.put("req\r\n");
    servePasses();
    EXPECT_EQ(link_->slot.peek(), "");
    EXPECT_EQ(count(notices_, kPortLost), 1u);
}

}  // namespace
