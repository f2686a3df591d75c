// The device simulator, driven over a pseudo-terminal the way the program drives a port.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "poll/frames.h"
#include "poll/profile.h"
#include "poll/profiletext.h"
#include "poll/replymatch.h"
#include "support/files.h"
#include "tools/devsim/args.h"
#include "tools/devsim/device.h"
#include "tools/devsim/port.h"
#include "tools/devsim/pty.h"

namespace {

using namespace std::chrono_literals;
using devsim::Counters;
using devsim::Device;
using devsim::Options;
using tolv::Bytes;
using tolv::kReply1;
using tolv::kReply2;
using tolv::kReply3;
using tolv::kRequest1;
using tolv::kRequest2;
using tolv::kRequest3;

// Only a guard against a hanging test; nothing is asserted about how long anything takes.
constexpr auto kPatience = 5s;
// The same five seconds as kPatience, as the plain int of milliseconds that poll() takes. Change
// the two together, so that waits on the device and waits on the descriptor give up after the same
// time.
constexpr int kPatienceMs = 5000;

// Takes its argument by value, so the caller's bytes stay as they were. remove() shifts the kept
// bytes to the front and erase() cuts the leftover tail; without the erase the length would not
// change.
Bytes withoutNuls(Bytes s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

// The program's end of the line: a raw, non-blocking descriptor on some tty path or fd.
class ProgramEnd {
  public:
    explicit ProgramEnd(const std::string& path) {
        // O_NONBLOCK makes a full line show up in send() as EAGAIN instead of a write that blocks
        // for good. O_NOCTTY keeps the pty from becoming the test process's controlling terminal,
        // which could turn a hang-up into a signal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "open " + path);
        // A terminal normally collects input by lines, echoes it and may turn CR into LF. Raw mode
        // switches that off, so a reply ending in CR LF arrives byte for byte and nothing is sent
        // back to the device as an echo.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        // One byte is enough to satisfy a read and no timer runs. With VMIN at 0, an empty read
        // could return 0, which readMore() could not tell from end of file.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    // Uses fd without owning it (e.g. a pty master).
    static ProgramEnd borrow(int fd) { return ProgramEnd(fd); }
    // A borrowed descriptor stays open, because its real owner, such as the pty pair, still uses
    // and closes it. Closing it here as well could hit an unrelated file that had been given the
    // same number.
    ~ProgramEnd() {
        if (owns_ && fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice. borrow() can still return an object by value,
    // since the result is built directly in the caller's variable and needs no copy or move.
    ProgramEnd(const ProgramEnd&) = delete;
    ProgramEnd& operator=(const ProgramEnd&) = delete;

    // Returns once the kernel has taken every byte, which says nothing about the device having
    // read them. Tests that depend on that wait on the device's counters afterwards. Empty data
    // writes nothing.
    void send(const Bytes& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n > 0) {
                // A write may take just part of the data, so the next one starts behind what was
                // accepted; starting over would repeat bytes and spoil the frames.
                done += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN) {
                // The line is full, so pause until there is room. The result of poll() is not
                // looked at, because the next write finds out by itself whether bytes can go.
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, kPatienceMs);
            } else {
                throw std::system_error(errno, std::generic_category(), "write");
            }
        }
    }

    // The next line with NULs dropped, as the program's worker frames it; nothing on silence,
    // end of file or error.
    std::optional<Bytes> readLine() { return readUntil('\n'); }

    // The same for replies that end with `end`.
    std::optional<Bytes> readUntil(char end) {
        for (;;) {
            // The buffer is searched before anything is read, so frames that arrived together are
            // handed out one at a time. With "A\nB\n" buffered, this call returns "A\n" and the
            // next returns "B\n" without touching the descriptor.
            if (const auto at = buffer_.find(end); at != Bytes::npos) {
                Bytes frame = buffer_.substr(0, at + 1);
                buffer_.erase(0, at + 1);
                return frame;
            }
            // The time limit starts afresh with each read, so it bounds silence rather than the
            // whole frame. On giving up, a partial frame stays in buffer_, where pending() still
            // counts it.
            if (!readMore())
                return std::nullopt;
        }
    }

    // Raw bytes, NULs included, up to and including the count-th LF.
    Bytes readRawLines(int count) {
        // Set keepNuls_ before the first read of the test, since NULs are dropped on the way into
        // buffer_ and can't be recovered here. If the line falls silent, the result is what came
        // so far, with fewer LFs than asked for.
        Bytes out;
        while (count > 0) {
            // With keepNuls_ set, a successful readMore() adds at least one byte, and front()
            // below relies on that.
            if (buffer_.empty() && !readMore())
                break;
            const char c = buffer_.front();
            buffer_.erase(0, 1);
            out.push_back(c);
            if (c == '\n')
                --count;
        }
        return out;
    }

    // Bytes waiting unread, besides those already buffered.
    int pending() const {
        // Starts at 0 so that a failed ioctl counts as nothing waiting in the kernel. The kernel's
        // figure includes NULs, which are filtered out later, when the bytes are read.
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n + static_cast<int>(buffer_.size());
    }

    // The result of one read once the line has gone: 0 or -1 with errno set.
    ssize_t readAfterHangUp(int& err) {
        // poll() reports a hang-up even though POLLIN alone is asked for, so this wakes when the
        // other side closes. The read goes straight to the descriptor and passes over whatever
        // buffer_ holds.
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, kPatienceMs);
        char c;
        const ssize_t n = ::read(fd_, &c, 1);
        // errno means something just after a failed call, so end of file gives 0 here rather than
        // an old error.
        err = n < 0 ? errno : 0;
        return n;
    }

  private:
    // Private, so that outside code has to write borrow() and thereby state that it keeps
    // ownership. Unlike opening by path, this leaves the terminal settings and the blocking mode
    // of the descriptor untouched.
    explicit ProgramEnd(int fd) : fd_(fd), owns_(false) {}

    // One wait and one read. Timeout, end of file and error all come back as false, because for
    // the callers each means that no further bytes will come in time.
    bool readMore() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kPatienceMs) <= 0)
            return false;
        char buf[512];
        // One read may bring part of a frame or several frames. No cutting is done here;
        // readUntil() and readRawLines() find the ends in buffer_.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\0' || keepNuls_)
                buffer_.push_back(buf[i]);
        }
        return true;
    }

    int fd_ = -1;
    // False for borrowed descriptors; the destructor closes fd_ just when this is true.
    bool owns_ = true;

  public:
    bool keepNuls_ = false;  // for readRawLines
    // Bytes read but not yet handed out. They last from call to call, so one test can mix its
    // reads without losing the start of the next frame.
    Bytes buffer_;
};

// GoogleTest builds a new fixture for each test, so each one has its own pty and its own counters
// starting from zero.
class DevsimTest : public ::testing::Test {
  protected:
    // Starts a device with these options and opens the program's end.
    void serve(Options options) {
        // The device runs before the program's end is opened. A test that needs a hook or a logger
        // can't use serve(), since those have to be set between creating and starting the device;
        // such tests do these steps themselves.
        device_.emplace(pty_, std::move(options));
        device_->start();
        program_.emplace(pty_.slavePath());
    }

    // The order of these members matters. They are destroyed in reverse, so the program's end
    // closes first, then the device goes, and the pty that the device works on goes last.
    devsim::PtyPair pty_;
    std::optional<Device> device_;
    std::optional<ProgramEnd> program_;
};

// ---------------------------------------------------------------------------------------------
// Request/reply exchanges under each kind of misbehaviour. The requests go out in one write;
// the last request of each case is answered, so a reply that should not exist would show up
// out of order among the expected lines.

struct ExchangeCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold just
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    Options options;
    // Each entry must be exactly one frame for the device, because the test waits for as many
    // requests as there are entries here. Unknown lines and requests left silent count as well.
    std::vector<Bytes> requests;
    std::vector<Bytes> lines;  // as the program frames them: NULs dropped, cut after LF
};

const Bytes kNoise = devsim::kNoiseLine;

// Counting runs over replies actually sent: with step 1 silent and noise before every second
// reply, requests 1, 2, 3 give kReply2 as the first reply and kReply3 as the second, so the noise
// stands before kReply3. A cycle, in contrast, is complete even when its step 3 stays silent,
// which is why the flood still comes in FloodAfterASilentStepThree.
std::vector<ExchangeCase> exchangeCases() {
    Bytes nulRequest = kRequest1;
    // The later position is filled first. Two NULs at the front would shift the request by two,
    // and position 5 would then fall after its third byte instead of its fifth.
    nulRequest.insert(5, 1, '\0');
    nulRequest.insert(0, 2, '\0');
    // In NoiseEverySecondReplyOfEachChosenStep, step 1 is asked first, fourth and eighth, and step
    // 3 third, sixth and seventh. Noise comes before the second reply of each, at the fourth and
    // sixth request. The flood carries no LF, so it reads as the beginning of the next reply's
    // line, and with floodAfter at 1 it comes once: the kReply1 after the second cycle is plain
    // again.
    return {
        {"AnswersEachRequest", {}, {kRequest1, kRequest2, kRequest3}, {kReply1, kReply2, kReply3}},
        {"AnswersByContentNotByOrder",
         {},
         {kRequest3, kRequest1, kRequest1, kRequest2},
         {kReply3, kReply1, kReply1, kReply2}},
        {"SilentStepTwoAnswersTheOthers",
         {.silentSteps = {2}},
         {kRequest1, kRequest2, kRequest3},
         {kReply1, kReply3}},
        {"SilentStepsOneAndThree",
         {.silentSteps = {1, 3}},
         {kRequest1, kRequest2, kRequest3, kRequest1, kRequest2},
         {kReply2, kReply2}},
        {"NoiseLineBeforeEveryReply",
         {.noiseEvery = 1},
         {kRequest1, kRequest2, kRequest3},
         {kNoise, kReply1, kNoise, kReply2, kNoise, kReply3}},
        {"NoiseBeforeEverySecondReply",
         {.noiseEvery = 2},
         {kRequest1, kRequest2, kRequest3, kRequest1},
         {kReply1, kNoise, kReply2, kReply3, kNoise, kReply1}},
        {"NoiseNotCountedAsReplyWhenSilent",
         {.silentSteps = {1}, .noiseEvery = 2},
         {kRequest1, kRequest2, kRequest3},
         {kReply2, kNoise, kReply3}},
        // Noise for some steps only: every Nth reply of each of them, counted among that step's
        // replies alone (every second reply of all would put noise before kReply2).
        {"NoiseOnlyBeforeTheChosenStep",
         {.noiseEvery = 1, .noiseSteps = {2}},
         {kRequest1, kRequest2, kRequest3, kRequest2},
         {kReply1, kNoise, kReply2, kReply3, kNoise, kReply2}},
        {"NoiseEverySecondReplyOfEachChosenStep",
         {.noiseEvery = 2, .noiseSteps = {1, 3}},
         {kRequest1, kRequest2, kRequest3, kRequest1, kRequest2, kRequest3, kRequest3, kRequest1},
         {kReply1, kReply2, kReply3, kNoise, kReply1, kReply2, kNoise, kReply3, kReply3, kReply1}},
        {"NoNoiseForASilentChosenStep",
         {.silentSteps = {2}, .noiseEvery = 1, .noiseSteps = {2}},
         {kRequest1, kRequest2, kRequest3, kRequest2, kRequest1},
         {kReply1, kReply3, kReply1}},
        {"SplitWithNulsReassembles",
         {.splitPieces = 5, .gapMs = 1, .nuls = 4},
         {kRequest1, kRequest2, kRequest3},
         {kReply1, kReply2, kReply3}},
        {"CorruptOnlyTheChosenStep",
         {.corruptSteps = {2}},
         {kRequest1, kRequest2, kRequest3},
         {kReply1, devsim::corruptReply(kReply2), kReply3}},
        {"DelayOnOneStepKeepsOrder",
         {.delayMs = 20, .delaySteps = {3}},
         {kRequest1, kRequest2, kRequest3, kRequest1},
         {kReply1, kReply2, kReply3, kReply1}},
        {"PacedAndSplit",
         {.splitPieces = 3, .pace = true},
         {kRequest2, kRequest3},
         {kReply2, kReply3}},
        {"FloodJoinsTheNextReply",
         {.floodBytes = 50, .floodAfter = 1},
         {kRequest1, kRequest2, kRequest3, kRequest1, kRequest2, kRequest3, kRequest1},
         {kReply1, kReply2, kReply3, devsim::floodBytes(50) + kReply1, kReply2, kReply3, kReply1}},
        {"FloodAfterASilentStepThree",
         {.silentSteps = {3}, .floodBytes = 10, .floodAfter = 1},
         {kRequest1, kRequest2, kRequest3, kRequest1},
         {kReply1, kReply2, devsim::floodBytes(10) + kReply1}},
        {"UnknownLinesIgnored",
         {},
         {"hello\n", "\n", kRequest1.substr(0, 15) + "\n", "x" + kRequest1,
          kRequest1.substr(0, 16) + kRequest1, kRequest3},
         {kReply3}},
        {"NulsInRequestDropped", {}, {nulRequest}, {kReply1}},
        {"AllCombined",
         {.silentSteps = {1},
          .corruptSteps = {3},
          .delayMs = 5,
          .splitPieces = 2,
          .gapMs = 2,
          .nuls = 2,
          .noiseEvery = 1,
          .pace = true},
         {kRequest1, kRequest2, kRequest3},
         {kNoise, kReply2, kNoise, devsim::corruptReply(kReply3)}},
    };
}

class Exchange : public DevsimTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, ProgramSeesTheseLinesInOrder) {
    const ExchangeCase& c = GetParam();
    serve(c.options);
    Bytes all;
    for (const Bytes& r : c.requests)
        all += r;
    program_->send(all);

    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const auto line = program_->readLine();
        // Stops at the first missing line. Going on would wait out the full limit again for each
        // further line and would dereference an empty optional.
        ASSERT_TRUE(line.has_value()) << "line " << i << " missing";
        // Both sides are compared in escaped form, so a failure prints readable text instead of
        // raw control bytes.
        EXPECT_EQ(devsim::escapeBytes(*line), devsim::escapeBytes(c.lines[i])) << "line " << i;
    }
    // Reading the expected lines does not prove that the device has handled every request. Once it
    // has, nothing may be left over, which is how a reply too many is caught.
    ASSERT_TRUE(device_->waitForRequests(static_cast<int>(c.requests.size()), kPatience));
    EXPECT_EQ(program_->pending(), 0);
}

// Makes one test for each case, named after it, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Devsim, Exchange, ::testing::ValuesIn(exchangeCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(DevsimTest, CorruptReplyIsOneWrongByteInAWholeLine) {
    const Bytes* requests[] = {&kRequest1, &kRequest2, &kRequest3};
    const Bytes* replies[] = {&kReply1, &kReply2, &kReply3};
    // Each step is corrupted, so the three passes below cover each built-in reply once.
    serve({.corruptSteps = {1, 2, 3}});
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        program_->send(*requests[step - 1]);
        const auto line = program_->readLine();
        ASSERT_TRUE(line.has_value());
        const Bytes& good = *replies[step - 1];
        // Checked with ASSERT because substr(28) throws on a line shorter than 28 bytes and the
        // loop below indexes up to the length of the good reply. The last two of the 30 bytes are
        // CR and LF, which corruption must leave alone, or the reader could not find the end of
        // the line.
        ASSERT_EQ(line->size(), 30u);
        EXPECT_EQ(line->substr(28), "\r\n");
        // Each comparison adds 0 or 1, so the sum is the number of positions that differ.
        int differing = 0;
        for (std::size_t i = 0; i < good.size(); ++i)
            differing += (*line)[i] != good[i];
        EXPECT_EQ(differing, 1);
    }
}

TEST_F(DevsimTest, SplitRepliesCarryTheRequestedNulsOnTheWire) {
    serve({.splitPieces = 3, .nuls = 3});
    // Has to come before the first read, since this reader normally drops NULs as they arrive.
    program_->keepNuls_ = true;
    program_->send(kRequest1 + kRequest2 + kRequest3);
    const Bytes raw = program_->readRawLines(3);
    // Three NULs in each of three replies. The count covers the wire as a whole; the next check
    // shows that the NULs were added and took no byte's place.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\0'), 9);
    EXPECT_EQ(withoutNuls(raw), kReply1 + kReply2 + kReply3);
}

TEST_F(DevsimTest, RequestWrittenByteByByteIsRecognised) {
    serve({});
    // Every byte is a write of its own, so the device may see the request in as many as 17 pieces
    // and has to collect them until the LF.
    for (char c : kRequest2)
        program_->send(Bytes(1, c));
    EXPECT_EQ(program_->readLine(), kReply2);
}

TEST_F(DevsimTest, CountsRequestsRepliesAndCycles) {
    serve({.silentSteps = {3}});
    // Eight lines: step 1 twice, step 2 three times, step 3 twice and one unknown. Step 3 is
    // silent, which leaves 2 + 3 = 5 replies, yet both of its requests still complete a cycle.
    program_->send(kRequest1 + kRequest2 + kRequest3 + "junk\n" + kRequest1 + kRequest2 +
                   kRequest3 + kRequest2);
    // Both waits come before the counters are copied. The fifth reply belongs to the last request,
    // so by then everything ahead of it has been dealt with and the snapshot is final.
    ASSERT_TRUE(device_->waitForRequests(8, kPatience));
    ASSERT_TRUE(device_->waitForReplies(5, kPatience));
    const Counters c = device_->counters();
    EXPECT_EQ(c.requestsSeen(1), 2);
    EXPECT_EQ(c.requestsSeen(2), 3);
    EXPECT_EQ(c.requestsSeen(3), 2);
    EXPECT_EQ(c.unknownRequests, 1);
    EXPECT_EQ(c.repliesSent, 5);
    EXPECT_EQ(c.cyclesCompleted, 2);
    EXPECT_FALSE(c.hungUp);
    EXPECT_FALSE(c.finished);
}

TEST_F(DevsimTest, OverlongLineWithoutLfIsDroppedAndCounted) {
    serve({});
    // The count of 2 below depends on this length running over the device's line limit once: the
    // dropped stretch is one unknown, the remainder joined to the request is the other. If the
    // limit changes, this number may have to change too.
    program_->send(Bytes(5000, 'A') + kRequest1);
    // The tail of the garbage ends up in front of kRequest1, so that line is unknown too.
    ASSERT_TRUE(device_->waitForRequests(2, kPatience));
    EXPECT_EQ(device_->counters().unknownRequests, 2);
    // Recovery matters as much as the drop: after the LF the device is back in step, and the same
    // request is answered.
    program_->send(kRequest1);
    EXPECT_EQ(program_->readLine(), kReply1);
}

// ---------------------------------------------------------------------------------------------
// Hang-ups: every request but the last is answered, one at a time like the program polls; the
// last one meets the hang-up and is not served.

struct HangUpCase {
    const char* name;
    Options options;
    std::vector<int> steps;  // the steps whose requests are sent, in order
    // Counts the cycles finished before the hang-up. The request that meets the hang-up does not
    // add to it.
    int cycles;              // complete when the line goes dead
};

std::vector<HangUpCase> hangUpCases() {
    // hangupAfter counts finished cycles and hangupSteps narrows where the hang-up may then fall.
    // In AtStepThreeOfTheSecondCycle the first step 3 is answered, since no cycle is complete yet;
    // after it 1, 2 and 1 are still served, and the next step 3 closes the line. With steps 2 and
    // 3 chosen, whichever is asked first does it.
    return {
        {"AtOnce", {.hangupAfter = 0}, {1}, 0},
        {"AfterOneCycle", {.hangupAfter = 1}, {1, 2, 3, 1}, 1},
        {"AfterTwoCycles", {.hangupAfter = 2}, {1, 2, 3, 1, 2, 3, 1}, 2},
        {"AtStepTwoOfTheFirstCycle", {.hangupAfter = 0, .hangupSteps = {2}}, {1, 2}, 0},
        {"AtStepThreeOfTheSecondCycle",
         {.hangupAfter = 1, .hangupSteps = {3}},
         {1, 2, 3, 1, 2, 1, 3},
         1},
        {"AtTheFirstOfTheChosenSteps",
         {.hangupAfter = 1, .hangupSteps = {2, 3}},
         {1, 2, 3, 1, 1, 2},
         1},
    };
}

class HangUp : public DevsimTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, ClosesTheLineAtTheChosenRequest) {
    const HangUpCase& c = GetParam();
    const Bytes* requests[] = {&kRequest1, &kRequest2, &kRequest3};
    const Bytes* replies[] = {&kReply1, &kReply2, &kReply3};
    serve(c.options);
    // One counter for each step of the built-in device, at index step - 1, the same layout as
    // Counters::requests, so the two can be compared whole.
    std::vector<int> served(3, 0);
    // Written as i + 1 < size() so that the last step is left out without subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto at = static_cast<std::size_t>(c.steps[i] - 1);
        program_->send(*requests[at]);
        // Waiting for each reply before the next request keeps later requests from being in the
        // line when it closes. An empty result compares unequal, so silence is a plain failure.
        EXPECT_EQ(program_->readLine(), *replies[at]);
        ++served[at];
    }
    program_->send(*requests[c.steps.back() - 1]);
    // The device's thread has to be done before the counters are read; until then the hang-up
    // might not show in them.
    ASSERT_TRUE(device_->waitForFinished(kPatience));
    const Counters n = device_->counters();
    EXPECT_TRUE(n.hungUp);
    EXPECT_EQ(n.cyclesCompleted, c.cycles);
    EXPECT_EQ(n.requests, served);  // the request that met the hang-up is not served
    int err = 0;
    const ssize_t got = program_->readAfterHangUp(err);
    // After the master side closes, a read on the slave may give end of file or EIO, so both are
    // accepted.
    EXPECT_TRUE(got == 0 || (got < 0 && err == EIO)) << "read " << got << " errno " << err;
    // The device closes the master in the pty pair itself, which is what the program sees as a
    // hang-up.
    EXPECT_EQ(pty_.master(), -1);
}

INSTANTIATE_TEST_SUITE_P(Devsim, HangUp, ::testing::ValuesIn(hangUpCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(DevsimTest, StopEndsALongDelay) {
    // An hour, far beyond the test's patience, so the test can finish just when stop() cuts the
    // delay short.
    serve({.delayMs = 3'600'000});
    program_->send(kRequest1);
    // Without this wait, stop() could come before the request had been read, and the delay would
    // never have begun.
    ASSERT_TRUE(device_->waitForRequests(1, kPatience));
    device_->stop();
    EXPECT_TRUE(device_->counters().finished);
    EXPECT_EQ(device_->counters().repliesSent, 0);
    EXPECT_EQ(program_->pending(), 0);
}

TEST_F(DevsimTest, StopEndsAWriteThatTheProgramDoesNotRead) {
    // Far more than a pty takes unread, so the device blocks in its write.
    serve({.floodBytes = 1'000'000, .floodAfter = 1});
    program_->send(kRequest1 + kRequest2 + kRequest3);
    // The cycle is counted before the flood is through: nobody reads on the program's side, so a
    // million bytes can't all be written. Seeing the count at 1 means the device has reached the
    // flood or is about to.
    ASSERT_TRUE(
        device_->waitFor([](const Counters& c) { return c.cyclesCompleted == 1; }, kPatience));
    device_->stop();
    EXPECT_TRUE(device_->counters().finished);
    // Giving up a write because of stop() must not be recorded as a failure of the port.
    EXPECT_FALSE(device_->counters().portBroken);
}

TEST_F(DevsimTest, StampsPairEachReplyWithTheNextRequest) {
    std::vector<devsim::Stamp> hooked;
    device_.emplace(pty_, Options{.keepStamps = true});
    // Set before start(), because from then on the device's thread may call the hook. It stores
    // into a local of this test, so that vector must be left alone until the thread has ended.
    device_->setStampHook([&hooked](const devsim::Stamp& s) { hooked.push_back(s); });
    device_->start();
    program_.emplace(pty_.slavePath());
    // Like the program: each request only after the previous reply has arrived.
    const Bytes* requests[] = {&kRequest1, &kRequest2, &kRequest3};
    for (const Bytes* r : requests) {
        program_->send(*r);
        ASSERT_TRUE(program_->readLine().has_value());
    }
    // The program can receive a reply before the device has finished its bookkeeping for it, so
    // wait for the count before copying the stamps.
    ASSERT_TRUE(device_->waitForReplies(3, kPatience));
    const auto stamps = device_->stamps();
    device_->stop();  // hooked is written on the device's thread

    using K = devsim::Stamp::Kind;
    const std::vector<std::pair<K, int>> expected = {{K::RequestRead, 1}, {K::ReplyWritten, 1},
                                                     {K::RequestRead, 2}, {K::ReplyWritten, 2},
                                                     {K::RequestRead, 3}, {K::ReplyWritten, 3}};
    // The sizes are asserted because the loop uses one index for all three lists.
    ASSERT_EQ(stamps.size(), expected.size());
    ASSERT_EQ(hooked.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stamps[i].kind, expected[i].first) << i;
        EXPECT_EQ(stamps[i].step, expected[i].second) << i;
        EXPECT_EQ(hooked[i].at, stamps[i].at) << i;
        if (i > 0) {
            // Equal times are allowed, since two events may fall within one tick of the clock.
            EXPECT_LE(stamps[i - 1].at, stamps[i].at) << i;
        }
    }
    const auto pairs = device_->turnarounds();
    // A turnaround runs from a reply to the request after it. Three exchanges give two: reply 1 to
    // request 2 is stamps 1 and 2, reply 2 to request 3 is stamps 3 and 4. The first request and
    // the last reply have no partner.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, stamps[1].at);
    EXPECT_EQ(pairs[0].second, stamps[2].at);
    EXPECT_EQ(pairs[1].first, stamps[3].at);
    EXPECT_EQ(pairs[1].second, stamps[4].at);
}

TEST_F(DevsimTest, LoggerSeesRequestsRepliesAndUnknownLines) {
    std::vector<std::string> lines;
    device_.emplace(pty_, Options{});
    // Called on the device's thread, which is why it is set before start() and the lines are
    // examined after stop().
    device_->setLogger([&lines](const std::string& s) { lines.push_back(s); });
    device_->start();
    program_.emplace(pty_.slavePath());
    program_->send("?\n" + kRequest1);
    ASSERT_TRUE(program_->readLine().has_value());
    ASSERT_TRUE(device_->waitForReplies(1, kPatience));
    device_->stop();
    ASSERT_EQ(lines.size(), 3u);
    // The log shows control bytes in escaped form. The doubled backslashes in these literals are
    // single ones in the text, so LF appears as a backslash followed by n.
    EXPECT_EQ(lines[0], "rx unknown: ?\\n");
    EXPECT_EQ(lines[1], "rx CMD1: \\x040119T10102140\\x05\\r\\n");
    EXPECT_EQ(lines[2], "tx REPLY1: \\x040119T1010200140\\x02=0000;\\x030445\\r\\n");
}

// A real port is opened by name; a pty slave stands in for it and the test plays the program on
// the master.
TEST(DevsimPort, ServesAPortOpenedByPath) {
    devsim::PtyPair pty;
    std::string note;
    const int fd = devsim::openPort(pty.slavePath(), &note);
    EXPECT_NE(note.find("parity"), std::string::npos);  // a pty drops PARENB
    Device device(fd, Options{});
    device.start();
    // The roles are swapped here: the device holds the slave and the program the master. The pty
    // pair still owns the master, hence borrow().
    ProgramEnd program = ProgramEnd::borrow(pty.master());
    program.send(kRequest2 + kRequest3);
    EXPECT_EQ(program.readLine(), kReply2);
    EXPECT_EQ(program.readLine(), kReply3);
}

TEST(DevsimPort, MissingPortThrowsAndBareNamesLiveInDev) {
    EXPECT_THROW(devsim::openPort("devsim-no-such-port"), std::system_error);
    // A name without a slash is placed under /dev/, while a full path is passed on unchanged.
    EXPECT_EQ(devsim::portPath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(devsim::portPath("/dev/pts/7"), "/dev/pts/7");
}

// ---------------------------------------------------------------------------------------------
// Reply shaping.

TEST(DevsimShaping, NulsAreSpreadAndRemovable) {
    // A 30-byte reply has 29 gaps between its bytes, so 29 can fill each gap once and 45 can't
    // avoid neighbours. That is why the checks on spreading are limited to 3.
    for (int k : {0, 1, 3, 29, 45}) {
        SCOPED_TRACE(k);
        const Bytes out = devsim::insertNuls(kReply1, k);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), k);
        EXPECT_EQ(withoutNuls(out), kReply1);
        if (k == 3) {
            // Spread, not bunched: no two NULs next to each other, none at the very ends.
            EXPECT_EQ(out.find(Bytes(2, '\0')), Bytes::npos);
            EXPECT_NE(out.front(), '\0');
            EXPECT_NE(out.back(), '\0');
        }
    }
}

TEST(DevsimShaping, SplitKeepsEveryByteInOrder) {
    struct Case {
        int pieces;
        std::size_t expected;
    };
    // The number of pieces is held between 1 and the number of bytes: 99 gives 30 pieces of one
    // byte each, and 0 gives the whole reply in one piece.
    for (const Case& c :
         {Case{1, 1}, Case{2, 2}, Case{7, 7}, Case{30, 30}, Case{99, 30}, Case{0, 1}}) {
        SCOPED_TRACE(c.pieces);
        const auto pieces = devsim::splitInto(kReply3, c.pieces);
        ASSERT_EQ(pieces.size(), c.expected);
        Bytes joined;
        for (const Bytes& p : pieces) {
            // An empty piece would keep the joined bytes right, so it has to be checked
            // separately.
            EXPECT_FALSE(p.empty());
            joined += p;
        }
        EXPECT_EQ(joined, kReply3);
    }
}

TEST(DevsimShaping, FloodHasNoLineEndNorNul) {
    // An LF would cut the flood into lines of its own, and a NUL would be dropped by the reader
    // and change the length. The exchange cases that expect the flood in front of the next reply
    // depend on both being absent.
    const Bytes flood = devsim::floodBytes(1000);
    EXPECT_EQ(flood.size(), 1000u);
    EXPECT_EQ(flood.find('\n'), Bytes::npos);
    EXPECT_EQ(flood.find('\0'), Bytes::npos);
}

TEST(DevsimShaping, RecognisesOnlyExactRequests) {
    EXPECT_EQ(devsim::requestStep(kRequest1), 1);
    EXPECT_EQ(devsim::requestStep(kRequest2), 2);
    EXPECT_EQ(devsim::requestStep(kRequest3), 3);
    // 0 stands for no step. The inputs are near misses: a reply, a request without its CR, and a
    // request with one byte too many in front.
    EXPECT_EQ(devsim::requestStep(kReply1), 0);
    EXPECT_EQ(devsim::requestStep(kRequest1.substr(0, 15) + "\n"), 0);
    EXPECT_EQ(devsim::requestStep(" " + kRequest1), 0);
}

TEST(DevsimShaping, EscapesControlBytes) {
    // The length is given because the literal contains a NUL, where a plain C string would end.
    // The eight bytes are a, backslash, b, tab, NUL, 0xFF, CR and LF. The backslash itself is
    // doubled, so escaped text can't be mistaken for real control bytes.
    EXPECT_EQ(devsim::escapeBytes(Bytes("a\\b\t\x00\xff\r\n", 8)), "a\\\\b\\t\\x00\\xFF\\r\\n");
}

// ---------------------------------------------------------------------------------------------
// Command line.

std::optional<devsim::CommandLine> parse(std::vector<std::string> args,
                                         std::string* err = nullptr) {
    // The parser needs somewhere to put its message, so a local takes it and is copied out if the
    // caller asked. Tests interested in the result alone can leave err out.
    std::string error;
    auto cl = devsim::parseCommandLine(args, error);
    if (err)
        *err = error;
    return cl;
}

TEST(DevsimArgs, ParsesEveryOption) {
    const auto cl = parse(
        {"--port",  "ttyUSB1", "--silent",       "2", "--silent=3", "--corrupt", "1",
         "--delay", "600",     "--delay-step",   "3", "--split=4",  "--gap",     "2",
         "--nuls",  "5",       "--noise-every",  "3", "--flood",    "100",       "--flood-after",
         "2",       "--pace",  "--hangup-after", "0", "-v"});
    ASSERT_TRUE(cl.has_value());
    const Options& o = cl->options;
    EXPECT_EQ(cl->port, "ttyUSB1");
    EXPECT_TRUE(cl->verbose);
    EXPECT_FALSE(cl->help);
    // Repeating a step option adds to the set, and the forms "--silent 2" and "--silent=3" can be
    // mixed.
    EXPECT_EQ(o.silentSteps, (std::set<int>{2, 3}));
    EXPECT_EQ(o.corruptSteps, (std::set<int>{1}));
    EXPECT_EQ(o.delayMs, 600);
    EXPECT_EQ(o.delaySteps, (std::set<int>{3}));
    EXPECT_EQ(o.splitPieces, 4);
    EXPECT_EQ(o.gapMs, 2);
    EXPECT_EQ(o.nuls, 5);
    EXPECT_EQ(o.noiseEvery, 3);
    EXPECT_EQ(o.floodBytes, 100u);
    EXPECT_EQ(o.floodAfter, 2);
    EXPECT_TRUE(o.pace);
    // An explicit 0 is a value of its own, meaning hang up at once. It differs from the option
    // being absent, where the optional is empty.
    EXPECT_EQ(o.hangupAfter, 0);

    const auto perStep = parse({"--noise", "--noise-step", "2", "--noise-step=3", "--hangup-step",
                                "1", "--hangup-after", "4"});
    ASSERT_TRUE(perStep.has_value());
    // --noise by itself is the same as --noise-every 1.
    EXPECT_EQ(perStep->options.noiseEvery, 1);
    EXPECT_EQ(perStep->options.noiseSteps, (std::set<int>{2, 3}));
    EXPECT_EQ(perStep->options.hangupAfter, 4);
    EXPECT_EQ(perStep->options.hangupSteps, (std::set<int>{1}));
}

TEST(DevsimArgs, UnplugsAreAPlanInTimeOrderBehindALink) {
    const auto cl =
        parse({"--link", "/tmp/dev-link", "--unplug", "1000:500", "--unplug=1500:2000"});
    ASSERT_TRUE(cl.has_value());
    EXPECT_EQ(cl->link, "/tmp/dev-link");
    // Each plan is a start and a time away, in milliseconds. The first ends at 1000 + 500 = 1500,
    // exactly where the second starts, so touching plans pass, while a start at 1400 is among the
    // rejected arguments below.
    ASSERT_EQ(cl->unplugs.size(), 2u);
    EXPECT_EQ(cl->unplugs[0].atMs, 1000);
    EXPECT_EQ(cl->unplugs[0].awayMs, 500);
    EXPECT_EQ(cl->unplugs[1].atMs, 1500);
    EXPECT_EQ(cl->unplugs[1].awayMs, 2000);
    EXPECT_TRUE(parse({"--link", "/tmp/dev-link"})->unplugs.empty());
}

TEST(DevsimArgs, DefaultsAreAWellBehavedDevice) {
    const auto cl = parse({});
    ASSERT_TRUE(cl.has_value());
    EXPECT_FALSE(cl->port.has_value());
    EXPECT_FALSE(cl->options.hangupAfter.has_value());
    EXPECT_TRUE(cl->options.silentSteps.empty());
    EXPECT_EQ(cl->options.noiseEvery, 0);
    EXPECT_EQ(cl->options.floodBytes, 0u);
    EXPECT_TRUE(cl->options.noiseSteps.empty());
    EXPECT_TRUE(cl->options.hangupSteps.empty());
    EXPECT_EQ(parse({"--noise"})->options.noiseEvery, 1);
    // The order on the command line does not matter: --noise-step is accepted ahead of the --noise
    // it depends on.
    EXPECT_EQ(parse({"--noise-step", "2", "--noise"})->options.noiseEvery, 1);
    EXPECT_TRUE(parse({"--help"})->help);
}

TEST(DevsimArgs, RejectsBadArguments) {
    // Covers values out of range, text that isn't wholly a number, missing values, unknown names
    // and options without the one they depend on. No entry may be empty, because the failure
    // message uses its first argument.
    const std::vector<std::vector<std::string>> bad = {
        {"--silent", "0"},
        {"--silent", "4"},
        {"--corrupt", "x"},
        {"--delay"},
        {"--delay", "-1"},
        {"--split", "0"},
        {"--split", "31"},
        {"--pace=1"},
        {"--frob"},
        {"ttyUSB0"},
        {"--delay-step", "3"},
        {"--port", ""},
        {"--nuls", "2x"},
        {"--hangup-after", ""},
        {"--noise-every", "0"},
        {"--flood-after", "0"},
        {"--noise-step", "2"},  // without --noise or --noise-every
        {"--noise", "--noise-step", "0"},
        {"--noise", "--noise-step", "4"},
        {"--hangup-step", "1"},  // without --hangup-after
        {"--hangup-after", "1", "--hangup-step", "x"},
        {"--hangup-after", "1", "--hangup-step", "4"},
        {"--unplug", "1000:500"},  // without --link
        {"--link", "/tmp/x", "--unplug", "1000"},
        {"--link", "/tmp/x", "--unplug", "1000:0"},
        {"--link", "/tmp/x", "--unplug", "x:500"},
        {"--link", "/tmp/x", "--unplug", "1000:500", "--unplug", "1400:500"},  // overlapping
        {"--link", ""},
        {"--link", "/tmp/x", "--port", "ttyUSB0"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parse(args, &error).has_value()) << args.front();
        // Refusing is not enough; the user must be told why, so each rejection has to leave a
        // message.
        EXPECT_FALSE(error.empty()) << args.front();
    }
}

TEST(DevsimArgs, HelpNamesEveryOption) {
    const std::string help = devsim::usageText("devsim");
    for (const char* option :
         {"--profile",      "--port",        "--silent",      "--corrupt", "--delay",
          "--delay-step",   "--split",       "--gap",         "--nuls",    "--noise",
          "--noise-every",  "--flood",       "--flood-after", "--pace",    "--noise-step",
          "--hangup-after", "--hangup-step", "--link",        "--unplug",  "--verbose",
          "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// Each option the help lists ("  --delay MS", "  --verbose, -v") parses, by each of its names,
// with a sample of the value the help shows, and without one exactly when the help shows none.
TEST(DevsimArgs, EveryOptionTheHelpListsParsesAsTheHelpShowsIt) {
    harness::TempDir dir;
    const std::string profile = (dir.path() / "builtin.ini").string();
    // The --profile sample has to name a readable, valid file, so the built-in profile is printed
    // into one first.
    testsupport::writeFile(profile, tolv::printProfile(tolv::builtinProfile()));
    // A value for each option, with what it needs beside it; an option added to the help
    // without one here fails the test.
    const std::map<std::string, std::vector<std::string>> samples = {
        {"--profile", {profile}},
        {"--port", {"ttyUSB1"}},
        {"--link", {"/tmp/dev-link"}},
        {"--unplug", {"1000:500", "--link", "/tmp/dev-link"}},
        {"--silent", {"2"}},
        {"--corrupt", {"1"}},
        {"--delay", {"600"}},
        {"--delay-step", {"3", "--delay", "600"}},
        {"--split", {"4"}},
        {"--gap", {"2"}},
        {"--nuls", {"5"}},
        {"--noise", {}},
        {"--noise-every", {"3"}},
        {"--noise-step", {"3", "--noise"}},
        {"--flood", {"100"}},
        {"--flood-after", {"2"}},
        {"--pace", {}},
        {"--hangup-after", {"0"}},
        {"--hangup-step", {"3", "--hangup-after", "2"}},
        {"--verbose", {}},
        {"--help", {}},
    };
    const std::string help = devsim::usageText("devsim");
    // Matches a line that starts an option: exactly two spaces, the long name, perhaps a short
    // one, perhaps a value in capitals or colons, then a space or the end. Groups 1, 3 and 5 hold
    // the long name, the short name and the value; an absent one reads as an empty string.
    const std::regex line(R"(^  (--[a-z-]+)(, (-[a-z]))?( ([A-Z:]+))?( |$))");
    std::size_t listed = 0;
    std::istringstream in(help);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // Headings and continuation lines of the help describe no option of their own.
        if (!std::regex_search(text, m, line))
            continue;
        ++listed;
        const std::string name = m[1];
        const auto sample = samples.find(name);
        ASSERT_NE(sample, samples.end()) << "no sample value for " << name;
        for (const std::string& spelling : {name, m[3].str()}) {
            if (spelling.empty())
                continue;
            std::vector<std::string> args = {spelling};
            // The value comes first and the options it depends on follow, so the same list works
            // behind either spelling.
            args.insert(args.end(), sample->second.begin(), sample->second.end());
            std::string error;
            EXPECT_TRUE(parse(args, &error).has_value()) << spelling << ": " << error;
            if (m[5].matched) {
                // Given alone, the option lacks both its value and its companions; the message
                // must be about the value.
                EXPECT_FALSE(parse({spelling}, &error).has_value()) << spelling;
                EXPECT_EQ(error, spelling + " needs a value");
            } else if (spelling.rfind("--", 0) == 0) {
                // The short spelling is left out here, as the "=value" form is tried with long
                // names alone.
                EXPECT_FALSE(parse({spelling + "=1"}, &error).has_value()) << spelling;
                EXPECT_EQ(error, spelling + " takes no value");
            }
        }
    }
    // Catches the opposite mismatch: a sample whose option the help does not list, or a help
    // layout that the pattern no longer matches, which would otherwise let the loop pass without
    // testing anything.
    EXPECT_EQ(listed, samples.size());
}

// ---------------------------------------------------------------------------------------------
// Devices of other profiles.

// Five steps framed by CR, replies ending with CR, step 2 with two open bytes; 8O2 at 19200.
const char* const kCrProfile = R"([Profile]
Version=1
Name=Five steps
[Line]
Speed=19200
DataBits=8
Parity=Odd
StopBits=2
FlowControl=None
RTS=On
DTR=On
[Poll]
PeriodMs=200
ReplyEnd=Byte
EndByte=<CR>
[Step1]
Request=#01R<CR>
Reply=!01=12.5<CR>
[Step2]
Request=#02R<CR>
Reply=!02=<?><?>.0<CR>
[Step3]
Request=#03R<CR>
Reply=!03=OK<CR>
[Step4]
Request=#04R<CR>
Reply=!04=0<CR>
[Step5]
Request=#05R<CR>
Reply=<STX>05=END<ETX>;<CR>
)";

// Requests with no common last byte, replies ending with ETX, one open byte.
const char* const kEtxProfile = R"([Profile]
Version=1
Name=Without terminator
[Line]
Speed=9600
DataBits=8
Parity=None
StopBits=1
FlowControl=None
RTS=On
DTR=On
[Poll]
PeriodMs=500
ReplyEnd=Byte
EndByte=<ETX>
[Step1]
Request=<STX>T
Reply=<STX>T=21.5<ETX>
[Step2]
Request=<STX>H<ENQ>
Reply=<STX>H=4<?>%<ETX>
[Step3]
Request=P?
Reply=<STX>P=OK<ETX>
)";

tolv::DeviceProfile profileOf(const char* text) {
    const tolv::ProfileParse parse = tolv::parseProfile(text, "test.ini");
    // A mistake in a test's profile text stops the test with the parser's own message, instead of
    // an empty optional being dereferenced.
    if (!parse.profile)
        throw std::runtime_error(parse.error.message());
    return *parse.profile;
}

// What the program should read for one request: the step's reply, or that reply corrupted, or
// the noise line.
struct Expect {
    enum Kind { Reply, Corrupt, Noise };
    Kind kind;
    // Stays 0 for noise, which belongs to no step, so it must not be used as an index there.
    int step = 0;
};

struct ProfileCase {
    const char* name;
    const char* profile;
    Options options;   // the profile is set from `profile`
    Bytes garbage;     // sent for an 'x' ...
    std::string sent;  // ... among the digits of the steps whose requests are sent
    std::vector<Expect> expected;
    // Counts frames as the device cuts them, not bytes: "zz" in front of a request is one unknown
    // even when no terminator sets them apart.
    int unknown;
    // A cycle is counted for each request of the profile's last step, whether or not the earlier
    // ones were asked. "123455" on the five-step profile therefore makes two, and "x3x5" makes
    // one.
    int cycles;
};

std::vector<ProfileCase> profileCases() {
    using E = Expect;
    // In CrSilentAndCorruptBeyondStepThree, step 5 is both silent and corrupt, and silence wins:
    // nothing arrives for it, though it still completes the cycle. In
    // EtxGarbageBeforeARequestIsOneUnknown the bytes run together without separators, so the
    // device must find each request by its content and count each "zz" before one as a single
    // unknown.
    return {
        {"CrAnswersEveryStep",
         kCrProfile,
         {},
         "",
         "123452",
         {{E::Reply, 1}, {E::Reply, 2}, {E::Reply, 3}, {E::Reply, 4}, {E::Reply, 5}, {E::Reply, 2}},
         0,
         1},
        {"CrSilentAndCorruptBeyondStepThree",
         kCrProfile,
         {.silentSteps = {2, 5}, .corruptSteps = {4, 5}},
         "",
         "123451",
         {{E::Reply, 1}, {E::Reply, 3}, {E::Corrupt, 4}, {E::Reply, 1}},
         0,
         1},
        {"CrCorruptEveryStepKeepsTheFrame",
         kCrProfile,
         {.corruptSteps = {1, 2, 3, 4, 5}},
         "",
         "12345",
         {{E::Corrupt, 1}, {E::Corrupt, 2}, {E::Corrupt, 3}, {E::Corrupt, 4}, {E::Corrupt, 5}},
         0,
         1},
        {"CrNoiseEndsWithTheReplyEnd",
         kCrProfile,
         {.noiseEvery = 2},
         "",
         "123",
         {{E::Reply, 1}, {E::Noise}, {E::Reply, 2}, {E::Reply, 3}},
         0,
         0},
        {"CrNoiseOnlyBeforeStepFive",
         kCrProfile,
         {.noiseEvery = 1, .noiseSteps = {5}},
         "",
         "123455",
         {{E::Reply, 1},
          {E::Reply, 2},
          {E::Reply, 3},
          {E::Reply, 4},
          {E::Noise},
          {E::Reply, 5},
          {E::Noise},
          {E::Reply, 5}},
         0,
         2},
        {"CrUnknownFramesIgnored",
         kCrProfile,
         {},
         "zz\r",
         "x3x5",
         {{E::Reply, 3}, {E::Reply, 5}},
         2,
         1},
        {"EtxRecognisedWithoutCommonTerminator",
         kEtxProfile,
         {},
         "",
         "3122",
         {{E::Reply, 3}, {E::Reply, 1}, {E::Reply, 2}, {E::Reply, 2}},
         0,
         1},
        {"EtxGarbageBeforeARequestIsOneUnknown",
         kEtxProfile,
         {},
         "zz",
         "x1x3",
         {{E::Reply, 1}, {E::Reply, 3}},
         2,
         1},
        {"EtxSplitPacedWithNulsAndCorrupt",
         kEtxProfile,
         {.corruptSteps = {2},
          .splitPieces = 3,
          .gapMs = 1,
          .nuls = 2,
          .noiseEvery = 1,
          .pace = true},
         "",
         "23",
         {{E::Noise}, {E::Corrupt, 2}, {E::Noise}, {E::Reply, 3}},
         0,
         1},
    };
}

class ProfileExchange : public DevsimTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileExchange, ProgramSeesTheseRepliesInOrder) {
    const ProfileCase& c = GetParam();
    // A copy, because the parameter is const and the profile has yet to be put in. It also has to
    // outlive the device's start: p below refers into it, so serve() gets a copy and the original
    // must not be moved away.
    Options options = c.options;
    options.profile = profileOf(c.profile);
    const tolv::DeviceProfile& p = options.profile;
    serve(options);
    Bytes all;
    // Digits are one character each, so this notation reaches step 9 at most; '1' becomes index 0.
    for (const char step : c.sent)
        all += step == 'x' ? c.garbage : p.steps[static_cast<std::size_t>(step - '1')].request;
    program_->send(all);

    const char end = p.replyEnd.byte;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto got = program_->readUntil(end);
        ASSERT_TRUE(got.has_value());
        const Expect& e = c.expected[i];
        if (e.kind == Expect::Noise) {
            // The noise ends with this profile's own end byte, so the program frames it like any
            // other reply.
            EXPECT_EQ(devsim::escapeBytes(*got), devsim::escapeBytes(Bytes("?noise?") + end));
            continue;
        }
        const tolv::ExpectedReply& reply = p.steps[static_cast<std::size_t>(e.step - 1)].reply;
        if (e.kind == Expect::Reply) {
            // Matched against the pattern and not compared for equality, because open bytes may
            // hold different values in each reply.
            EXPECT_TRUE(tolv::replyMatches(reply, *got)) << devsim::escapeBytes(*got);
            continue;
        }
        // Corrupt: the whole frame, wrong at exactly one fixed byte.
        ASSERT_EQ(got->size(), reply.size()) << devsim::escapeBytes(*got);
        EXPECT_FALSE(tolv::replyMatches(reply, *got)) << devsim::escapeBytes(*got);
        // Open bytes are left out of the count, since any value is right there. A corruption that
        // landed on one would go unseen by the program, so exactly one fixed byte must be wrong.
        int wrong = 0;
        for (std::size_t k = 0; k < reply.size(); ++k)
            wrong += !reply.isAnyByte(k) && (*got)[k] != reply.byteAt(k);
        EXPECT_EQ(wrong, 1) << devsim::escapeBytes(*got);
    }
    const auto garbage = std::count(c.sent.begin(), c.sent.end(), 'x');
    // Requests of steps plus unknown frames. For "x3x5" that is 4 characters less 2 garbage marks,
    // plus 2 unknowns, which makes 4.
    const int total = static_cast<int>(c.sent.size() - garbage) + c.unknown;
    // A cycle counts once its last request is handled, after the request itself.
    ASSERT_TRUE(device_->waitFor(
        [&](const Counters& now) {
            return now.totalRequests() >= total && now.cyclesCompleted >= c.cycles;
        },
        kPatience));
    const Counters n = device_->counters();
    // The counters are sized by the profile, five or three steps here, and not by the built-in
    // device.
    EXPECT_EQ(n.requests.size(), p.steps.size());
    EXPECT_EQ(n.unknownRequests, c.unknown);
    EXPECT_EQ(n.cyclesCompleted, c.cycles);
    for (std::size_t step = 1; step <= p.steps.size(); ++step) {
        EXPECT_EQ(n.requestsSeen(static_cast<int>(step)),
                  std::count(c.sent.begin(), c.sent.end(), static_cast<char>('0' + step)))
            << "step " << step;
    }
    EXPECT_EQ(program_->pending(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devsim, ProfileExchange, ::testing::ValuesIn(profileCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DevsimTest, OpenBytesChangeFromReplyToReply) {
    Options options;
    options.profile = profileOf(kCrProfile);
    // Refers to the local options, which stay intact because serve() receives a copy.
    const tolv::ExpectedReply& reply = options.profile.steps[1].reply;
    serve(options);
    std::vector<Bytes> open;
    for (int i = 0; i < 12; ++i) {
        // Byte by byte, like a slow sender: the request is still one frame.
        for (const char c : options.profile.steps[1].request)
            program_->send(Bytes(1, c));
        const auto got = program_->readUntil('\r');
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(tolv::replyMatches(reply, *got)) << devsim::escapeBytes(*got);
        // "!02=" takes positions 0 to 3, so the two open bytes are at 4 and 5.
        open.push_back(got->substr(4, 2));
    }
    for (std::size_t i = 1; i < open.size(); ++i) {
        // Each reply is compared with the one just before it. A value may come back later, but
        // neighbours must differ, so the program can tell a fresh reply from a repeated one.
        EXPECT_NE(open[i][0], open[i - 1][0]) << i;
        EXPECT_NE(open[i][1], open[i - 1][1]) << i;
    }
}

TEST(DevsimShaping, ByteTimeCountsEveryBitOfTheLine) {
    using std::chrono::nanoseconds;
    // Eleven bits at 9600 baud come to 1145833 ns after integer division. Twelve bits at 19200
    // below come to exactly 625000 ns. The LL suffix is needed because eleven thousand million
    // doesn't fit in 32 bits.
    EXPECT_EQ(devsim::kByteTime, nanoseconds(11'000'000'000LL / 9600));
    // Start, 8 data, parity, 2 stop bits.
    EXPECT_EQ(devsim::byteTime(profileOf(kCrProfile).line), nanoseconds(12'000'000'000LL / 19200));
    // Start, 8 data, no parity, 1 stop bit.
    EXPECT_EQ(devsim::byteTime(profileOf(kEtxProfile).line), nanoseconds(10'000'000'000LL / 9600));
}

TEST(DevsimShaping, RequestStepFollowsTheProfile) {
    const tolv::DeviceProfile p = profileOf(kCrProfile);
    EXPECT_EQ(devsim::requestStep(p, "#05R\r"), 5);
    // The terminator is part of the request, so the same text without its CR is no match. The
    // built-in device's request isn't one here either, as each profile recognises its own requests
    // alone.
    EXPECT_EQ(devsim::requestStep(p, "#05R"), 0);
    EXPECT_EQ(devsim::requestStep(p, kRequest1), 0);
    EXPECT_EQ(devsim::requestStep(tolv::builtinProfile(), kRequest3), 3);
}

// A profile file on the command line: its steps bound the step options, wherever they stand.
TEST(DevsimArgs, ProfileFileSetsTheDeviceAndBoundsTheSteps) {
    harness::TempDir dir;
    const std::string file = (dir.path() / "five.ini").string();
    testsupport::writeFile(file, kCrProfile);

    const auto cl =
        parse({"--silent", "5", "--profile", file, "--corrupt=4", "--delay-step=5", "--delay", "10",
               "--noise-step", "5", "--noise", "--hangup-step", "4", "--hangup-after", "3"});
    ASSERT_TRUE(cl.has_value());
    EXPECT_EQ(cl->options.profile, profileOf(kCrProfile));
    // Step 5 was given before --profile on the command line, and the built-in device would refuse
    // it. The limit can therefore be applied only after all arguments have been read.
    EXPECT_EQ(cl->options.silentSteps, (std::set<int>{5}));
    EXPECT_EQ(cl->options.corruptSteps, (std::set<int>{4}));
    EXPECT_EQ(cl->options.noiseSteps, (std::set<int>{5}));
    EXPECT_EQ(cl->options.hangupSteps, (std::set<int>{4}));
    EXPECT_EQ(parse({})->options.profile, tolv::builtinProfile());

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Step 6 is one past the end of the profile, tried with each step option on either side of
    // --profile. The last case shows the limit going back to three steps without a profile.
    for (const Case& c : {
             Case{{"--profile", file, "--silent", "6"}, "--silent: step 6 is not"},
             Case{{"--corrupt", "6", "--profile", file}, "--corrupt: step 6 is not"},
             Case{{"--profile", file, "--delay", "5", "--delay-step", "6"}, "--delay-step: step 6"},
             Case{{"--noise-step", "6", "--noise", "--profile", file}, "--noise-step: step 6"},
             Case{{"--profile", file, "--hangup-after=0", "--hangup-step=6"},
                  "--hangup-step: step 6"},
             Case{{"--silent", "5"}, "--silent: step 5 is not"},  // the built-in device: 3 steps
         }) {
        std::string error;
        EXPECT_FALSE(parse(c.args, &error).has_value()) << c.error;
        // Compares the start of the message, so the wording after it can change without breaking
        // the test.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

TEST(DevsimArgs, BadProfileFileIsNamedWithItsLine) {
    harness::TempDir dir;
    std::string bad = kCrProfile;
    // Replaces the ten characters of "Parity=Odd" in place, so the wrong value stays on the
    // seventh line of the text, the number the message must give.
    bad.replace(bad.find("Parity=Odd"), 10, "Parity=Mark");
    const std::string badFile = (dir.path() / "bad.ini").string();
    testsupport::writeFile(badFile, bad);
    const std::string bigFile = (dir.path() / "big.ini").string();
    // The padding alone is as long as the limit, so with the profile in front the file is
    // certainly over it.
    testsupport::writeFile(bigFile, std::string(kCrProfile) + ";" +
                                        std::string(tolv::kMaxProfileFileSize, 'x') + "\n");
    const std::string missing = (dir.path() / "missing.ini").string();

    struct Case {
        std::string file;
        std::string error;  // the start of the message
    };
    for (const Case& c : {Case{badFile, badFile + ":7: Parity=Mark: None, Even or Odd is needed"},
                          Case{bigFile, "--profile: '" + bigFile + "' is larger than"},
                          Case{missing, "--profile: cannot read '" + missing + "'"}}) {
        std::string error;
        EXPECT_FALSE(parse({"--profile", c.file}, &error).has_value()) << c.file;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reply plans: a driver decides every reply, one request at a time.

TEST_F(DevsimTest, ReplyPlanDecidesEachRequestByItsNumber) {
    std::vector<std::pair<int, int>> asked;  // written on the device's thread
    Options options;
    // The index counts recognised requests from 1 across all steps. The junk line takes no number,
    // so the request after it is still 2.
    options.replyPlan = [&asked](int step, int index) {
        asked.emplace_back(step, index);
        devsim::ReplyAction a;
        switch (index) {
            case 2:
                a.corrupt = true;
                break;
            case 3:
                a.silent = true;
                break;
            case 4:
                a.noiseBefore = true;
                break;
            case 5:
                a.pieces = 3;
                a.gapMs = 1;
                a.nuls = 2;
                break;
            default:
                break;
        }
        return a;
    };
    // Plan settings take the place of these.
    options.silentSteps = {1};
    // With these in force the first request would go unanswered and each reply would have noise
    // before it. kReply1 below and a noise count of 1 show that the plan alone decides.
    options.noiseEvery = 1;
    serve(options);
    program_->send(kRequest1 + "junk\n" + kRequest2 + kRequest3 + kRequest1 + kRequest2);
    EXPECT_EQ(program_->readLine(), kReply1);
    EXPECT_EQ(program_->readLine(), devsim::corruptReply(kReply2));
    EXPECT_EQ(program_->readLine(), kNoise);
    EXPECT_EQ(program_->readLine(), kReply1);
    EXPECT_EQ(program_->readLine(), kReply2);
    // Five requests less the silent third make four replies.
    ASSERT_TRUE(device_->waitForReplies(4, kPatience));
    // asked may be read once the device's thread has ended, so stop() comes before the comparison.
    device_->stop();
    const Counters c = device_->counters();
    EXPECT_EQ(c.noiseSent, 1);
    EXPECT_EQ(c.unknownRequests, 1);
    EXPECT_EQ(c.held, 0);
    EXPECT_EQ(program_->pending(), 0);
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 2}, {3, 3}, {1, 4}, {2, 5}};
    EXPECT_EQ(asked, expected);
}

TEST_F(DevsimTest, HeldReplyWaitsForReleaseAndKeepsLaterRequestsBehindIt) {
    Options options;
    options.replyPlan = [](int, int index) {
        devsim::ReplyAction a;
        // The first two requests are held, and noise is asked for with the first, to show that it
        // goes out ahead of the hold and isn't held back with the reply.
        a.hold = index <= 2;
        a.noiseBefore = index == 1;
        return a;
    };
    serve(options);
    program_->send(kRequest3 + kRequest1);
    EXPECT_EQ(program_->readLine(), kNoise);
    // The noise is read before this, but the hold may begin a moment later, so wait for it before
    // checking that nothing more has come.
    ASSERT_TRUE(device_->waitFor([](const Counters& c) { return c.holding; }, kPatience));
    EXPECT_EQ(program_->pending(), 0);
    EXPECT_EQ(device_->counters().requestsSeen(1), 0);  // still unread behind the held reply

    device_->release();
    EXPECT_EQ(program_->readLine(), kReply3);
    // Asking for held == 2 as well rules out the first hold, whose flag might otherwise be
    // mistaken for the second.
    ASSERT_TRUE(
        device_->waitFor([](const Counters& c) { return c.held == 2 && c.holding; }, kPatience));
    EXPECT_EQ(device_->counters().requestsSeen(1), 1);
    EXPECT_EQ(program_->pending(), 0);

    device_->release();
    EXPECT_EQ(program_->readLine(), kReply1);
    ASSERT_TRUE(device_->waitForReplies(2, kPatience));
    EXPECT_FALSE(device_->counters().holding);
    EXPECT_EQ(device_->counters().noiseSent, 1);
}

TEST_F(DevsimTest, ReleaseBeforeTheHoldIsKeptAndStopEndsAHold) {
    Options options;
    options.replyPlan = [](int, int) { return devsim::ReplyAction{.hold = true}; };
    serve(options);
    // Comes before any request, so no hold exists yet. The release is remembered and lets the
    // first hold through at once; it is then used up, and the second request really waits.
    device_->release();
    program_->send(kRequest2);
    EXPECT_EQ(program_->readLine(), kReply2);
    program_->send(kRequest3);
    ASSERT_TRUE(device_->waitFor([](const Counters& c) { return c.holding; }, kPatience));
    device_->stop();
    const Counters c = device_->counters();
    EXPECT_TRUE(c.finished);
    EXPECT_FALSE(c.holding);
    // Both replies count as held, including the one that passed straight away. The second is
    // dropped by stop() and not sent late, so one reply is counted and nothing is left in the
    // line.
    EXPECT_EQ(c.held, 2);
    EXPECT_EQ(c.repliesSent, 1);
    EXPECT_EQ(program_->pending(), 0);
}
