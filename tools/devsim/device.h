// The simulated device: answers the requests of a device profile (by default the built-in one,
// kRequest1..kRequest3) with their replies over a file descriptor (a pty master or a real port),
// optionally misbehaving in ways the program must cope with. Runs on its own thread; counters and
// time stamps are readable from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "poll/frames.h"
#include "poll/profile.h"
#include "poll/replymatch.h"

namespace devsim {

class PtyPair;

using Clock = std::chrono::steady_clock;

// One byte on the line: start bit, data bits, parity bit (if any) and stop bits at the speed.
constexpr std::chrono::nanoseconds byteTime(const tolv::LineSettings& line) {
    const long long stopHalves = line.stopBits == tolv::StopBits::One            ? 2
                                 : line.stopBits == tolv::StopBits::OnePointFive ? 3
                                                                                 : 4;
    const long long halves =
        2 * (1LL + line.dataBits + (line.parity == tolv::Parity::None ? 0 : 1)) + stopHalves;
    return std::chrono::nanoseconds{halves * 500'000'000LL / std::max(1, line.speed)};
}

// One byte of the built-in line, 9600 baud with 8 data bits, even parity, 1 stop bit: 11 bit
// times.
inline constexpr std::chrono::nanoseconds kByteTime = byteTime(tolv::LineSettings{});

// The garbage line sent before a reply when noise is on. Ends in LF like every line.
inline const tolv::Bytes kNoiseLine{"?noise?\r\n"};

// Offset of the byte a corrupted reply gets wrong when the reply is long enough and that byte is
// fixed: for the built-in replies the first digit of the data "=0000;".
inline constexpr std::size_t kCorruptOffset = 18;

// What the device does with one request when a reply plan decides (Options::replyPlan).
struct ReplyAction {
    bool silent = false;       // no reply and no noise line
    bool corrupt = false;      // one wrong byte, as corruptReply()
    int pieces = 1;            // the reply in this many pieces ...
    int gapMs = 0;             // ... with this gap between two pieces
    int nuls = 0;              // NUL bytes spread over the reply, as insertNuls()
    bool noiseBefore = false;  // kNoiseLine ahead of the reply
    // Wait for Device::release() before the reply (after the noise line, if any). A driver uses
    // it to keep a second line from following the first before the program has answered that.
    bool hold = false;
};

// Asked on the serving thread for every recognised request: its step (1..N) and its number
// among all recognised requests so far, counting from 1.
using ReplyPlan = std::function<ReplyAction(int step, int requestIndex)>;

// The device and its misbehaviour. Steps are 1..N, N the profile's step count; every option
// combines with every other.
struct Options {
    tolv::DeviceProfile profile = tolv::builtinProfile();  // the requests it answers, and how
    std::set<int> silentSteps{};                           // requests of these steps get no reply
    std::set<int> corruptSteps{};  // replies of these steps carry one wrong byte
    int delayMs = 0;               // wait this long before a reply ...
    std::set<int> delaySteps{};    // ... of these steps only; empty: before every reply
    int splitPieces = 1;           // send each reply in this many pieces ...
    int gapMs = 0;                 // ... with this gap between two pieces
    int nuls = 0;                  // NUL bytes inserted into each reply at spread positions
    int noiseEvery = 0;            // 0: no noise; N: kNoiseLine before every Nth reply sent ...
    std::set<int> noiseSteps{};    // ... of these steps only, counted per step; empty: of all
    std::size_t floodBytes = 0;    // garbage bytes without the reply end byte, sent once ...
    int floodAfter = 1;            // ... right after this many (at least 1) cycles are complete
    bool pace = false;             // send at the line rate, one byte every byteTime(line)
    // Hang up (close the port) at the first request after this many complete cycles, so every
    // reply of those cycles has reached the program before the line goes dead.
    std::optional<int> hangupAfter{};
    std::set<int> hangupSteps{};  // ... at a request of these steps only; empty: at any request
    bool keepStamps = false;      // keep every Stamp for stamps()/turnarounds()
    // Set: decides each reply in place of silentSteps, corruptSteps, splitPieces, gapMs, nuls,
    // noiseEvery and noiseSteps. Delay, pacing, flood and hang-up still apply.
    ReplyPlan replyPlan{};
};

struct Counters {
    std::vector<int> requests;  // requests of step 1..N recognised, one count per step
    int unknownRequests = 0;    // frames (or dropped garbage) that are no request of the profile
    int repliesSent = 0;        // replies written completely (noise lines not counted)
    int cyclesCompleted = 0;    // requests of the last step handled, answered or deliberately not
    bool hungUp = false;        // the hang-up option closed the port
    bool portBroken = false;    // the other side went away or a read/write failed
    bool finished = false;      // the serving thread has ended
    int noiseSent = 0;          // noise lines written completely
    bool holding = false;       // a reply is waiting for release()
    int held = 0;               // replies that have waited for release(), the waiting one too

    int requestsSeen(int step) const { return requests.at(static_cast<std::size_t>(step - 1)); }
    int recognisedRequests() const;
    int totalRequests() const { return recognisedRequests() + unknownRequests; }
};

struct Stamp {
    enum class Kind { RequestRead, ReplyWritten };
    Kind kind;
    int step;  // 1..N
    Clock::time_point at;
};

// Reply shaping, also used by tests to know what to expect.

// The reply to send for `expected`: its fixed bytes, every open position filled with a digit
// that `serial` picks (consecutive serials give different digits), never the byte that ends a
// reply of `end`.
tolv::Bytes filledReply(const tolv::ExpectedReply& expected, int serial, const tolv::ReplyEnd& end);
// The position corruptReply changes: kCorruptOffset when the reply is longer than
// kCorruptOffset + 2 and that byte is fixed, otherwise the middle one of the fixed bytes before
// the last byte; never one whose changed value would be the reply end byte. The last byte when
// there is no other choice.
std::size_t corruptOffset(const tolv::ExpectedReply& expected, const tolv::ReplyEnd& end);
// `reply` (filled from `expected`) with one bit flipped at corruptOffset.
tolv::Bytes corruptReply(const tolv::ExpectedReply& expected, tolv::Bytes reply,
                         const tolv::ReplyEnd& end);
// A built-in reply with one bit flipped at kCorruptOffset.
tolv::Bytes corruptReply(tolv::Bytes reply);
tolv::Bytes insertNuls(const tolv::Bytes& reply, int count);  // NULs spread over the reply
std::vector<tolv::Bytes> splitInto(const tolv::Bytes& data, int pieces);  // near-equal pieces
// Printable garbage, never NUL nor `avoid` (the reply end byte; LF by default).
tolv::Bytes floodBytes(std::size_t count, char avoid = '\n');
// The garbage line sent as noise: "?noise?" and the end of a line, kNoiseLine for replies that
// end with LF, "?noise?" and the end byte for those that end with another byte.
tolv::Bytes noiseLine(const tolv::ReplyEnd& end);
// Printable ASCII as it is, CR/LF/TAB as \r \n \t, backslash doubled, everything else as \xHH.
std::string escapeBytes(const tolv::Bytes& data);
// 1..N when frame is the request of step 1..N of the profile exactly, otherwise 0.
int requestStep(const tolv::DeviceProfile& profile, const tolv::Bytes& frame);
// The same for the built-in profile: 1..3 for kRequest1..kRequest3.
int requestStep(const tolv::Bytes& line);

class Device {
  public:
    // Serves over the pair's master; a hang-up closes the whole pair. The pair must outlive the
    // device.
    Device(PtyPair& pty, Options options);
    // Serves over fd (e.g. from openPort), which the device takes over and closes.
    Device(int fd, Options options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Hooks run on the serving thread; set them before start().
    void setLogger(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void setStampHook(std::function<void(const Stamp&)> hook) { stampHook_ = std::move(hook); }
    void setFinishedHook(std::function<void()> hook) { finishedHook_ = std::move(hook); }

    void start();
    // Ends the serving thread, also in the middle of a delay or a blocked write, and joins it.
    void stop();
    // Lets one held reply go: the one waiting now, or else the next one a plan holds.
    void release();

    Counters counters() const;
    // Waits until pred holds for the counters or the timeout passes; returns whether it holds.
    bool waitFor(const std::function<bool(const Counters&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool waitForRequests(int total, std::chrono::milliseconds timeout) const;
    bool waitForReplies(int count, std::chrono::milliseconds timeout) const;
    bool waitForFinished(std::chrono::milliseconds timeout) const;

    std::vector<Stamp> stamps() const;
    // Each reply's last byte written paired with the last byte of the next request read after it.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> turnarounds() const;

  private:
    void configure();
    void run();
    void receive(char c, Clock::time_point readAt);
    void handleFrame(const tolv::Bytes& frame, Clock::time_point readAt);
    void handleUnknown(const tolv::Bytes& bytes);
    void handleRequest(int step, const tolv::Bytes& request, Clock::time_point readAt);
    ReplyAction fixedAction(int step) const;
    bool hangsUpAt(int step) const;
    void answer(int step, const ReplyAction& action);
    bool waitForRelease();
    bool send(const tolv::Bytes& data);
    bool writeAll(const char* data, std::size_t size);
    bool waitUntil(Clock::time_point deadline);
    bool sleepMs(int ms);
    void hangUp();
    void stamp(Stamp::Kind kind, int step, Clock::time_point at);
    template <typename F>
    void update(F&& change);
    void log(const std::string& text) const;

    int fd_ = -1;
    bool ownsFd_ = false;
    PtyPair* pty_ = nullptr;
    int wakeFd_ = -1;
    Options options_;
    // How requests are cut out of the bytes received: at this byte when every request ends with
    // it and holds it nowhere else (LF for the built-in profile), otherwise a request is
    // recognised as soon as the bytes received end with it.
    std::optional<char> terminator_;
    bool dropNuls_ = true;  // no request holds a NUL, so a NUL is line noise
    tolv::Bytes noise_;
    std::chrono::nanoseconds byteTime_{};

    std::function<void(const std::string&)> log_;
    std::function<void(const Stamp&)> stampHook_;
    std::function<void()> finishedHook_;

    // Serving thread only.
    tolv::Bytes rx_;
    bool dead_ = false;  // stop requested, port broken or hung up: leave the loop
    bool flooded_ = false;
    int replySerial_ = 0;           // replies made so far: picks the bytes of the open positions
    std::vector<int> stepReplies_;  // replies of step 1..N written completely, for noiseSteps

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Counters counters_;
    std::vector<Stamp> stamps_;
    int releases_ = 0;       // release() calls not yet used by a hold
    bool stopping_ = false;  // stop() was called: a hold ends at once

    std::thread thread_;
};

}  // namespace devsim
