// The simulated device: answers the three poll requests with their replies over a file
// descriptor (a pty master or a real port), optionally misbehaving in ways the program must cope
// with. Runs on its own thread; counters and time stamps are readable from any thread.
#pragma once

#include <array>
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

namespace devsim {

class PtyPair;

using Clock = std::chrono::steady_clock;

// One byte on the line at 9600 baud with 8 data bits, even parity and 1 stop bit: 11 bit times.
inline constexpr std::chrono::nanoseconds kByteTime{11'000'000'000LL / 9600};

// The garbage line sent before a reply when noise is on. Ends in LF like every line.
inline const tolv::Bytes kNoiseLine{"?noise?\r\n"};

// Offset of the byte a corrupted reply gets wrong: the first digit of the data "=0000;".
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

// Asked on the serving thread for every recognised request: its step (1..3) and its number
// among all recognised requests so far, counting from 1.
using ReplyPlan = std::function<ReplyAction(int step, int requestIndex)>;

// Misbehaviour. Steps are 1..3; every option combines with every other.
struct Options {
    std::set<int> silentSteps{};   // requests of these steps get no reply
    std::set<int> corruptSteps{};  // replies of these steps carry one wrong byte
    int delayMs = 0;               // wait this long before a reply ...
    std::set<int> delaySteps{};    // ... of these steps only; empty: before every reply
    int splitPieces = 1;           // send each reply in this many pieces ...
    int gapMs = 0;                 // ... with this gap between two pieces
    int nuls = 0;                  // NUL bytes inserted into each reply at spread positions
    int noiseEvery = 0;            // 0: no noise; N: kNoiseLine before every Nth reply sent
    std::size_t floodBytes = 0;    // garbage bytes without LF, sent once ...
    int floodAfter = 1;            // ... right after this many (at least 1) cycles are complete
    bool pace = false;             // send at the line rate, one byte every kByteTime
    // Hang up (close the port) at the first request after this many complete cycles, so every
    // reply of those cycles has reached the program before the line goes dead.
    std::optional<int> hangupAfter{};
    bool keepStamps = false;  // keep every Stamp for stamps()/turnarounds()
    // Set: decides each reply in place of silentSteps, corruptSteps, splitPieces, gapMs, nuls
    // and noiseEvery. Delay, pacing, flood and hang-up still apply.
    ReplyPlan replyPlan{};
};

struct Counters {
    std::array<int, 3> requests{};  // CMD1, CMD2, CMD3 recognised
    int unknownRequests = 0;        // lines that are none of the three requests
    int repliesSent = 0;            // replies written completely (noise lines not counted)
    int cyclesCompleted = 0;        // CMD3 requests handled, answered or deliberately not
    bool hungUp = false;            // the hang-up option closed the port
    bool portBroken = false;        // the other side went away or a read/write failed
    bool finished = false;          // the serving thread has ended
    int noiseSent = 0;              // noise lines written completely
    bool holding = false;           // a reply is waiting for release()
    int held = 0;                   // replies that have waited for release(), the waiting one too

    int requestsSeen(int step) const { return requests.at(static_cast<std::size_t>(step - 1)); }
    int totalRequests() const { return requests[0] + requests[1] + requests[2] + unknownRequests; }
};

struct Stamp {
    enum class Kind { RequestRead, ReplyWritten };
    Kind kind;
    int step;  // 1..3
    Clock::time_point at;
};

// Reply shaping, also used by tests to know what to expect.
tolv::Bytes corruptReply(tolv::Bytes reply);  // flips one bit of the byte at kCorruptOffset
tolv::Bytes insertNuls(const tolv::Bytes& reply, int count);  // NULs spread over the reply
std::vector<tolv::Bytes> splitInto(const tolv::Bytes& data, int pieces);  // near-equal pieces
tolv::Bytes floodBytes(std::size_t count);  // printable garbage, never LF or NUL
// Printable ASCII as it is, CR/LF/TAB as \r \n \t, backslash doubled, everything else as \xHH.
std::string escapeBytes(const tolv::Bytes& data);
// 1..3 when line is CMD1..CMD3 exactly, otherwise 0.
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
    // Each reply's last byte written paired with the LF of the next request read after it.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> turnarounds() const;

  private:
    void run();
    void handleLine(const tolv::Bytes& line, Clock::time_point readAt);
    ReplyAction fixedAction(int step) const;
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

    std::function<void(const std::string&)> log_;
    std::function<void(const Stamp&)> stampHook_;
    std::function<void()> finishedHook_;

    // Serving thread only.
    tolv::Bytes rx_;
    bool dead_ = false;  // stop requested, port broken or hung up: leave the loop
    bool flooded_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Counters counters_;
    std::vector<Stamp> stamps_;
    int releases_ = 0;       // release() calls not yet used by a hold
    bool stopping_ = false;  // stop() was called: a hold ends at once

    std::thread thread_;
};

}  // namespace devsim
