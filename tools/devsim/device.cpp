/*
 * Plays the device's side of the line: recognises requests in the bytes read from a descriptor and
 * writes the replies back, with the faults the options ask for. The free functions build and alter
 * bytes without any I/O. Device uses them on one serving thread, from run through receive to
 * handleRequest, answer and send. Counters, stamps and releases are shared with other threads
 * under `mutex_`, and `changed_` announces their changes. Once `dead_` is set, each layer returns
 * and the thread ends; `wakeFd_` lets stop() interrupt its waits.
 */
#include "tools/devsim/device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tools/devsim/pty.h"

namespace devsim {

namespace {

// A request longer than this without its terminator is garbage; dropping it keeps a flood from
// the program from growing the buffer without bound.
constexpr std::size_t kMaxLine = 4096;

// Only chooses the wording of a log line; writeAll gives up on other errors just the same.
bool isGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

// False for a reply end that is not a single byte, so callers then have no byte to keep clear of.
bool endsWithByte(const tolv::ReplyEnd& end, char c) {
    return end.kind == tolv::ReplyEnd::Kind::Byte && end.byte == c;
}

// The byte that every request ends with and holds nowhere else, if there is one.
std::optional<char> commonTerminator(const tolv::DeviceProfile& profile) {
    if (profile.steps.empty() || profile.steps.front().request.empty())
        return std::nullopt;
    // If there is a common last byte it must be that of the first request, so this is the only
    // candidate.
    const char last = profile.steps.front().request.back();
    for (const tolv::ProfileStep& s : profile.steps) {
        // find gives the first place of the byte: at size - 1 it is the last byte and stands
        // nowhere before. "A;" and "B;" share ';', while "A;B;" finds it at 1 instead of 3 and
        // ends the search with nothing.
        if (s.request.empty() || s.request.find(last) != s.request.size() - 1)
            return std::nullopt;
    }
    return last;
}

}  // namespace

int Counters::recognisedRequests() const {
    int sum = 0;
    for (const int n : requests)
        sum += n;
    return sum;
}

// Fills the open places with consecutive digits starting at `serial`: with three of them, serial 3
// gives 3, 4, 5 and serial 4 gives 4, 5, 6, so each place changes from one reply to the next. Past
// the last digit it starts over.
tolv::Bytes filledReply(const tolv::ExpectedReply& expected, int serial,
                        const tolv::ReplyEnd& end) {
    std::string digits;
    for (char d = '0'; d <= '9'; ++d) {
        // A digit that ends replies must not be filled in, or the reply would seem to end early.
        if (!endsWithByte(end, d))
            digits.push_back(d);
    }
    tolv::Bytes out = expected.bytes();
    std::size_t open = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (expected.isAnyByte(i))
            out[i] = digits[(static_cast<unsigned>(serial) + open++) % digits.size()];
    }
    return out;
}

// Depends only on the template and the reply end, so a step is corrupted at the same place every
// time. The preferred offset is taken if at least two bytes follow it, otherwise the middle one of
// the usable bytes.
std::size_t corruptOffset(const tolv::ExpectedReply& expected, const tolv::ReplyEnd& end) {
    const std::size_t size = expected.size();
    // A fixed byte, so the change is one the program must notice, and not the last one, so the
    // corrupted reply still ends where the program looks for its end.
    const auto usable = [&](std::size_t at) {
        if (at + 1 >= size || expected.isAnyByte(at))
            return false;
        const char byte = expected.byteAt(at);
        // The flipped byte is tested too: with 'A' (0x41) as end byte, a '@' (0x40) would turn
        // into an end in the middle of the reply.
        return !endsWithByte(end, byte) && !endsWithByte(end, static_cast<char>(byte ^ 0x01));
    };
    if (size > kCorruptOffset + 2 && usable(kCorruptOffset))
        return kCorruptOffset;
    std::vector<std::size_t> fixed;
    for (std::size_t at = 0; at < size; ++at) {
        if (usable(at))
            fixed.push_back(at);
    }
    // With no usable byte the last one is taken; for an empty reply the result is 0, which the
    // bounds check in corruptReply turns into no change.
    if (fixed.empty())
        return size == 0 ? 0 : size - 1;
    return fixed[fixed.size() / 2];
}

tolv::Bytes corruptReply(const tolv::ExpectedReply& expected, tolv::Bytes reply,
                         const tolv::ReplyEnd& end) {
    // The offset comes from the template but is applied to the filled reply, so `reply` must still
    // have the template's length; NULs may be inserted only afterwards.
    const std::size_t at = corruptOffset(expected, end);
    if (at < reply.size())
        reply[at] = static_cast<char>(reply[at] ^ 0x01);
    return reply;
}

tolv::Bytes corruptReply(tolv::Bytes reply) {
    // Built before the next line moves `reply` away.
    const tolv::ExpectedReply expected(reply);
    return corruptReply(expected, std::move(reply), tolv::ReplyEnd{});
}

// Ten bytes and a count of 4 put the NULs before bytes 2, 4, 6 and 8.
tolv::Bytes insertNuls(const tolv::Bytes& reply, int count) {
    if (count <= 0)
        return reply;
    tolv::Bytes out;
    out.reserve(reply.size() + count);
    // NUL i (1-based) goes before byte i * size / (count + 1) of the reply.
    int placed = 0;
    // Runs one past the last byte for the sake of an empty reply, whose NULs all fall on position
    // 0.
    for (std::size_t pos = 0; pos <= reply.size(); ++pos) {
        // A loop, as several NULs can share a place when there are more of them than bytes: 5 in a
        // reply of 2 bytes go two before byte 0 and three before byte 1.
        while (placed < count &&
               static_cast<std::size_t>(placed + 1) * reply.size() / (count + 1) == pos) {
            out.push_back('\0');
            ++placed;
        }
        if (pos < reply.size())
            out.push_back(reply[pos]);
    }
    return out;
}

// The number of pieces is held between 1 and the data's size, so no piece is empty unless the data
// is.
std::vector<tolv::Bytes> splitInto(const tolv::Bytes& data, int pieces) {
    const std::size_t n =
        std::clamp<std::size_t>(pieces < 1 ? 1 : pieces, 1, std::max<std::size_t>(data.size(), 1));
    std::vector<tolv::Bytes> out;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        // Computed from the start each time, so rounding does not add up and the last piece ends
        // exactly at the end: 10 bytes in 3 pieces end at 3, 6 and 10.
        const std::size_t to = i * data.size() / n;
        out.push_back(data.substr(from, to - from));
        from = to;
    }
    return out;
}

tolv::Bytes floodBytes(std::size_t count, char avoid) {
    static const char pattern[] = "FLOOD-0123456789-";
    const char stand = avoid == '*' ? '+' : '*';
    tolv::Bytes out(count, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        // The size less one leaves out the literal's closing NUL.
        const char c = pattern[i % (sizeof(pattern) - 1)];
        out[i] = c == avoid ? stand : c;
    }
    return out;
}

// The noise closes with the profile's own end byte, so that it forms a unit of its own and does
// not run into the reply behind it.
tolv::Bytes noiseLine(const tolv::ReplyEnd& end) {
    if (end.kind != tolv::ReplyEnd::Kind::Byte || end.byte == '\n')
        return kNoiseLine;
    return tolv::Bytes("?noise?") + end.byte;
}

std::string escapeBytes(const tolv::Bytes& data) {
    std::string out;
    // Unsigned, because a negative char would be widened and printed as more than two hex digits.
    for (unsigned char c : data) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out.push_back(static_cast<char>(c));
                } else {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
        }
    }
    return out;
}

// Counts from 1, which leaves 0 for an unknown frame. The comparison is exact, so `frame` must
// still hold its terminator.
int requestStep(const tolv::DeviceProfile& profile, const tolv::Bytes& frame) {
    for (std::size_t i = 0; i < profile.steps.size(); ++i) {
        if (profile.steps[i].request == frame)
            return static_cast<int>(i + 1);
    }
    return 0;
}

int requestStep(const tolv::Bytes& line) {
    return requestStep(tolv::builtinProfile(), line);
}

// The descriptor stays the pair's own: it is not closed here, and the pair must outlive this
// object.
Device::Device(PtyPair& pty, Options options)
    : fd_(pty.master()), pty_(&pty), options_(std::move(options)) {
    configure();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

// Takes the descriptor over and closes it in the destructor.
Device::Device(int fd, Options options) : fd_(fd), ownsFd_(true), options_(std::move(options)) {
    configure();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here;
        // errno is saved first because close may change it.
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "eventfd");
    }
}

// Derives from the profile what the serving thread needs for each byte and sizes the per-step
// counts, which are later indexed by step - 1 without a check.
void Device::configure() {
    const tolv::DeviceProfile& p = options_.profile;
    terminator_ = commonTerminator(p);
    // If a request holds a NUL, dropping NULs would keep that request from ever matching.
    dropNuls_ = std::none_of(p.steps.begin(), p.steps.end(), [](const tolv::ProfileStep& s) {
        return s.request.find('\0') != tolv::Bytes::npos;
    });
    noise_ = noiseLine(p.replyEnd);
    byteTime_ = byteTime(p.line);
    counters_.requests.assign(p.steps.size(), 0);
    stepReplies_.assign(p.steps.size(), 0);
}

Device::~Device() {
    // The thread must have ended before the descriptors it waits on are closed.
    stop();
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Device::start() {
    // Serving is for one run: after stop() the flag and the eventfd stay set, so a thread started
    // again would end at once.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void Device::stop() {
    // Makes a second stop() do nothing. Since the thread is joined below, stop() must not be
    // called from a hook, which runs on that same thread.
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that waitForRelease cannot miss it between its test and its sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    // The eventfd stays readable from here on, so every wait of the serving thread ends at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
}

void Device::release() {
    {
        std::lock_guard lock(mutex_);
        // Counted rather than flagged: a release that comes before the hold is kept, and two
        // releases let two held replies go.
        ++releases_;
    }
    changed_.notify_all();
}

Counters Device::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

bool Device::waitFor(const std::function<bool(const Counters&)>& pred,
                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with `mutex_` held, so it must not call methods that lock it, such as
    // counters(). The result is false if it still fails at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return pred(counters_); });
}

bool Device::waitForRequests(int total, std::chrono::milliseconds timeout) const {
    return waitFor([total](const Counters& c) { return c.totalRequests() >= total; }, timeout);
}

bool Device::waitForReplies(int count, std::chrono::milliseconds timeout) const {
    return waitFor([count](const Counters& c) { return c.repliesSent >= count; }, timeout);
}

bool Device::waitForFinished(std::chrono::milliseconds timeout) const {
    return waitFor([](const Counters& c) { return c.finished; }, timeout);
}

std::vector<Stamp> Device::stamps() const {
    std::lock_guard lock(mutex_);
    return stamps_;
}

// Pairs each written reply with the next stamp of another kind. A request after a silent step has
// no reply before it and gives no pair. Without `keepStamps` the result is empty.
std::vector<std::pair<Clock::time_point, Clock::time_point>> Device::turnarounds() const {
    std::vector<std::pair<Clock::time_point, Clock::time_point>> out;
    std::optional<Clock::time_point> written;
    for (const Stamp& s : stamps()) {
        if (s.kind == Stamp::Kind::ReplyWritten) {
            written = s.at;
        } else if (written) {
            out.emplace_back(*written, s.at);
            written.reset();
        }
    }
    return out;
}

template <typename F>
void Device::update(F&& change) {
    {
        // The caller must not hold `mutex_`. Waiters are notified after the lock is gone, so they
        // can take it at once.
        std::lock_guard lock(mutex_);
        change(counters_);
    }
    changed_.notify_all();
}

void Device::log(const std::string& text) const {
    if (log_)
        log_(text);
}

void Device::stamp(Stamp::Kind kind, int step, Clock::time_point at) {
    const Stamp s{kind, step, at};
    if (options_.keepStamps) {
        std::lock_guard lock(mutex_);
        stamps_.push_back(s);
    }
    // Called outside the lock, so the hook may ask for counters or stamps.
    if (stampHook_)
        stampHook_(s);
}

void Device::run() {
    char buf[4096];
    while (!dead_) {
        // Waits without a timeout; the eventfd is what lets stop() end it.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Tested before the port, so a stop wins over bytes still waiting.
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLNVAL) {
            update([](Counters& c) { c.portBroken = true; });
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // A hang-up can be reported while bytes are still buffered, so the read decides, not the
        // poll flags.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // read() == 0 or EIO: the other side has gone, as with an unplugged adapter.
            log("port gone (read " + std::to_string(n) + ")");
            update([](Counters& c) { c.portBroken = true; });
            break;
        }
        // Taken before any handling, so that delays and replies do not shift the time; all bytes
        // of one read share it.
        const Clock::time_point readAt = Clock::now();
        // After a hang-up or stop in the middle of the buffer, the remaining bytes are dropped.
        for (ssize_t i = 0; i < n && !dead_; ++i)
            receive(buf[i], readAt);
    }
    // Every way out of the loop comes through here, and the hook runs after the counter is set.
    update([](Counters& c) { c.finished = true; });
    if (finishedHook_)
        finishedHook_();
}

void Device::receive(char c, Clock::time_point readAt) {
    if (c == '\0' && dropNuls_)
        return;
    // The buffer outlives a single read, so a request may arrive in any number of parts.
    rx_.push_back(c);
    if (terminator_) {
        if (c == *terminator_) {
            tolv::Bytes frame;
            // Empties the buffer before the frame is handled, so the next request starts clean.
            frame.swap(rx_);
            handleFrame(frame, readAt);
        } else if (rx_.size() > kMaxLine) {
            log("rx garbage: " + std::to_string(rx_.size()) + " bytes without " +
                (*terminator_ == '\n' ? std::string("LF") : escapeBytes({*terminator_})) +
                " dropped");
            rx_.clear();
            update([](Counters& counters) { ++counters.unknownRequests; });
        }
        return;
    }
    // Without a common terminator a request is whole as soon as the bytes received end with it;
    // what came before it is one unknown frame. The longest request wins, so one that ends
    // another is not taken for it.
    const std::vector<tolv::ProfileStep>& steps = options_.profile.steps;
    // With requests "AB" and "XAB", the bytes X, A, B match both and step "XAB" is taken. Between
    // equal requests the first step stays, as the comparison asks for a longer one.
    int step = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const tolv::Bytes& r = steps[i].request;
        if (!r.empty() && r.size() <= rx_.size() &&
            rx_.compare(rx_.size() - r.size(), r.size(), r) == 0 &&
            (step == 0 || r.size() > steps[static_cast<std::size_t>(step - 1)].request.size()))
            step = static_cast<int>(i + 1);
    }
    if (step != 0) {
        const tolv::Bytes& request = steps[static_cast<std::size_t>(step - 1)].request;
        const tolv::Bytes garbage = rx_.substr(0, rx_.size() - request.size());
        rx_.clear();
        if (!garbage.empty())
            handleUnknown(garbage);
        handleRequest(step, request, readAt);
        return;
    }
    if (rx_.size() > kMaxLine) {
        // Keep only the tail that may still grow into a request.
        std::size_t keep = 0;
        for (const tolv::ProfileStep& s : steps) {
            const std::size_t longest = std::min(rx_.size(), s.request.size());
            // Starts one short of the whole request, which would have been recognised above, and
            // stops at the longest tail that is a beginning of it. For "ABC" and a buffer ending
            // in "xAB", two bytes are kept.
            for (std::size_t n = longest == 0 ? 0 : longest - 1; n > keep; --n) {
                if (rx_.compare(rx_.size() - n, n, s.request, 0, n) == 0) {
                    keep = n;
                    break;
                }
            }
        }
        handleUnknown(rx_.substr(0, rx_.size() - keep));
        rx_.erase(0, rx_.size() - keep);
    }
}

void Device::handleFrame(const tolv::Bytes& frame, Clock::time_point readAt) {
    const int step = requestStep(options_.profile, frame);
    if (step == 0) {
        handleUnknown(frame);
        return;
    }
    handleRequest(step, frame, readAt);
}

void Device::handleUnknown(const tolv::Bytes& bytes) {
    log("rx unknown: " + escapeBytes(bytes));
    update([](Counters& c) { ++c.unknownRequests; });
}

void Device::handleRequest(int step, const tolv::Bytes& request, Clock::time_point readAt) {
    // Comes first, so a request met with a hang-up is neither stamped nor counted.
    if (hangsUpAt(step)) {
        log("rx CMD" + std::to_string(step) + ": hanging up");
        hangUp();
        return;
    }
    log("rx CMD" + std::to_string(step) + ": " + escapeBytes(request));
    stamp(Stamp::Kind::RequestRead, step, readAt);
    int requestIndex = 0;
    update([step, &requestIndex](Counters& c) {
        ++c.requests[static_cast<std::size_t>(step - 1)];
        // Read under the same lock as the increment. It counts recognised requests of all steps
        // from 1: after CMD1, CMD2 and CMD1 it is 3.
        requestIndex = c.recognisedRequests();
    });

    answer(step, options_.replyPlan ? options_.replyPlan(step, requestIndex) : fixedAction(step));
    if (dead_)
        return;
    // The last step alone completes a cycle, whether or not the steps before it were asked for.
    if (static_cast<std::size_t>(step) != options_.profile.steps.size())
        return;

    int cycles = 0;
    update([&cycles](Counters& c) { cycles = ++c.cyclesCompleted; });
    // Uses "at least", with `flooded_` keeping it to one flood; a `floodAfter` below 1 counts as
    // 1.
    if (options_.floodBytes > 0 && !flooded_ && cycles >= std::max(1, options_.floodAfter)) {
        flooded_ = true;
        const tolv::ReplyEnd& end = options_.profile.replyEnd;
        const char avoid = end.kind == tolv::ReplyEnd::Kind::Byte ? end.byte : '\n';
        log("tx flood of " + std::to_string(options_.floodBytes) + " bytes without " +
            (avoid == '\n' ? std::string("LF") : escapeBytes({avoid})));
        send(floodBytes(options_.floodBytes, avoid));
    }
}

// The reply the fixed options ask for; a reply plan, when set, decides instead.
ReplyAction Device::fixedAction(int step) const {
    ReplyAction action;
    action.silent = options_.silentSteps.count(step) > 0;
    action.corrupt = options_.corruptSteps.count(step) > 0;
    action.pieces = options_.splitPieces;
    action.gapMs = options_.gapMs;
    action.nuls = options_.nuls;
    // Counted per step when noise is for some steps only, so every Nth reply of such a step
    // gets it however the program interleaves the others.
    const bool perStep = !options_.noiseSteps.empty();
    if (options_.noiseEvery > 0 && (!perStep || options_.noiseSteps.count(step) > 0)) {
        // The number this reply will have once sent. With noise every 2 for step 3, the first
        // reply 3 is number 1 and stays plain, the second is number 2 and gets the noise. Silent
        // replies do not advance the count.
        const int replyNumber = 1 + (perStep ? stepReplies_[static_cast<std::size_t>(step - 1)]
                                             : counters().repliesSent);
        action.noiseBefore = replyNumber % options_.noiseEvery == 0;
    }
    return action;
}

bool Device::hangsUpAt(int step) const {
    // Not an exact match of the count, since a cycle may finish without the chosen step having
    // been requested.
    return options_.hangupAfter && counters().cyclesCompleted >= *options_.hangupAfter &&
           (options_.hangupSteps.empty() || options_.hangupSteps.count(step) > 0);
}

// The order is delay, noise, hold, then the reply. When a wait or a write fails, `dead_` is
// already set and the reply is left uncounted.
void Device::answer(int step, const ReplyAction& action) {
    if (action.silent) {
        log("tx nothing for step " + std::to_string(step));
        return;
    }
    if (options_.delayMs > 0 && (options_.delaySteps.empty() || options_.delaySteps.count(step))) {
        if (!sleepMs(options_.delayMs))
            return;
    }
    if (action.noiseBefore) {
        log("tx noise: " + escapeBytes(noise_));
        if (!send(noise_))
            return;
        update([](Counters& c) { ++c.noiseSent; });
    }
    if (action.hold) {
        log("holding REPLY" + std::to_string(step));
        if (!waitForRelease())
            return;
    }

    const tolv::ExpectedReply& expected =
        options_.profile.steps[static_cast<std::size_t>(step - 1)].reply;
    const tolv::ReplyEnd& end = options_.profile.replyEnd;
    // One serial runs through the replies of all steps; silent ones do not use it up.
    tolv::Bytes reply = filledReply(expected, replySerial_++, end);
    if (action.corrupt)
        reply = corruptReply(expected, std::move(reply), end);
    // After the corruption, whose offset fits the bare reply only, and before the split, so that
    // the pieces include the NULs.
    reply = insertNuls(reply, action.nuls);
    const std::vector<tolv::Bytes> pieces = splitInto(reply, action.pieces);
    log("tx REPLY" + std::to_string(step) + (action.corrupt ? " (corrupt)" : "") +
        (pieces.size() > 1 ? " in " + std::to_string(pieces.size()) + " pieces" : "") + ": " +
        escapeBytes(reply));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !sleepMs(action.gapMs))
            return;
        if (!send(pieces[i]))
            return;
    }
    // Stamped when the last piece has been handed to the descriptor, gaps and pacing included.
    stamp(Stamp::Kind::ReplyWritten, step, Clock::now());
    ++stepReplies_[static_cast<std::size_t>(step - 1)];
    update([](Counters& c) { ++c.repliesSent; });
}

// Makes the hold visible in the counters, then sleeps until a release or a stop. An earlier
// release still unused lets it pass at once.
bool Device::waitForRelease() {
    {
        std::unique_lock lock(mutex_);
        counters_.holding = true;
        ++counters_.held;
        changed_.notify_all();
        changed_.wait(lock, [this] { return releases_ > 0 || stopping_; });
        counters_.holding = false;
        // A stop wins over a pending release, so the held reply is not sent.
        if (stopping_) {
            dead_ = true;
        } else {
            --releases_;
        }
    }
    changed_.notify_all();
    return !dead_;
}

bool Device::send(const tolv::Bytes& data) {
    if (!options_.pace)
        return writeAll(data.data(), data.size());
    // Byte i leaves at start + i byte times: the rate of a real line, without drift.
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < data.size(); ++i) {
        // At 1.146 ms a byte, byte 100 is due 114.6 ms after the start. A byte already late goes
        // out at once, which lets the sending catch up.
        if (!waitUntil(start + i * byteTime_))
            return false;
        if (!writeAll(data.data() + i, 1))
            return false;
    }
    return true;
}

bool Device::writeAll(const char* data, std::size_t size) {
    while (size > 0 && !dead_) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            // A write may take only part of the data; the rest goes round again.
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The program is not reading: wait for room, but stay stoppable.
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                dead_ = true;
            if (fds[1].revents)
                dead_ = true;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                update([](Counters& c) { c.portBroken = true; });
                dead_ = true;
            }
            continue;
        }
        log("write failed: " + std::string(n < 0 && isGone(errno) ? "port gone" : "error"));
        update([](Counters& c) { c.portBroken = true; });
        dead_ = true;
    }
    return !dead_;
}

// Sleeps on the eventfd, so stop() cuts the wait short. The result is false once serving is over.
bool Device::waitUntil(Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return !dead_;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        pollfd wake{wakeFd_, POLLIN, 0};
        // ppoll takes nanoseconds; poll's whole milliseconds would be too coarse for byte times of
        // about one. A timeout or a signal just goes round and measures what is left.
        const int r = ::ppoll(&wake, 1, &ts, nullptr);
        if (r > 0) {
            dead_ = true;
            return false;
        }
    }
}

bool Device::sleepMs(int ms) {
    if (ms <= 0)
        return !dead_;
    return waitUntil(Clock::now() + std::chrono::milliseconds(ms));
}

void Device::hangUp() {
    if (pty_) {
        pty_->hangUp();
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    dead_ = true;
    // `portBroken` is left alone here, so a planned hang-up can be told from a port that failed.
    update([](Counters& c) { c.hungUp = true; });
}

}  // namespace devsim
