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

// A request longer than this without an LF is garbage; dropping it keeps a flood from the
// program from growing the buffer without bound.
constexpr std::size_t kMaxLine = 4096;

const tolv::Bytes& replyFor(int step) {
    static const tolv::Bytes* const replies[] = {&tolv::REPLY1, &tolv::REPLY2, &tolv::REPLY3};
    return *replies[step - 1];
}

bool isGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

}  // namespace

tolv::Bytes corruptReply(tolv::Bytes reply) {
    if (reply.empty())
        return reply;
    // Keep clear of the CR LF at the end so the corrupted reply is still one line.
    const std::size_t at = reply.size() > kCorruptOffset + 2 ? kCorruptOffset : 0;
    reply[at] = static_cast<char>(reply[at] ^ 0x01);
    return reply;
}

tolv::Bytes insertNuls(const tolv::Bytes& reply, int count) {
    if (count <= 0)
        return reply;
    tolv::Bytes out;
    out.reserve(reply.size() + count);
    // NUL i (1-based) goes before byte i * size / (count + 1) of the reply.
    int placed = 0;
    for (std::size_t pos = 0; pos <= reply.size(); ++pos) {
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

std::vector<tolv::Bytes> splitInto(const tolv::Bytes& data, int pieces) {
    const std::size_t n =
        std::clamp<std::size_t>(pieces < 1 ? 1 : pieces, 1, std::max<std::size_t>(data.size(), 1));
    std::vector<tolv::Bytes> out;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t to = i * data.size() / n;
        out.push_back(data.substr(from, to - from));
        from = to;
    }
    return out;
}

tolv::Bytes floodBytes(std::size_t count) {
    static const char pattern[] = "FLOOD-0123456789-";
    tolv::Bytes out(count, ' ');
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pattern[i % (sizeof(pattern) - 1)];
    return out;
}

std::string escapeBytes(const tolv::Bytes& data) {
    std::string out;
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

int requestStep(const tolv::Bytes& line) {
    if (line == tolv::CMD1)
        return 1;
    if (line == tolv::CMD2)
        return 2;
    if (line == tolv::CMD3)
        return 3;
    return 0;
}

Device::Device(PtyPair& pty, Options options)
    : fd_(pty.master()), pty_(&pty), options_(std::move(options)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Device::Device(int fd, Options options) : fd_(fd), ownsFd_(true), options_(std::move(options)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "eventfd");
    }
}

Device::~Device() {
    stop();
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Device::start() {
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void Device::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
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
    if (stampHook_)
        stampHook_(s);
}

void Device::run() {
    char buf[4096];
    while (!dead_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLNVAL) {
            update([](Counters& c) { c.portBroken = true; });
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // read() == 0 or EIO: the other side has gone, as with an unplugged adapter.
            log("port gone (read " + std::to_string(n) + ")");
            update([](Counters& c) { c.portBroken = true; });
            break;
        }
        const Clock::time_point readAt = Clock::now();
        for (ssize_t i = 0; i < n && !dead_; ++i) {
            const char c = buf[i];
            if (c == '\0')
                continue;
            rx_.push_back(c);
            if (c == '\n') {
                tolv::Bytes line;
                line.swap(rx_);
                handleLine(line, readAt);
            } else if (rx_.size() > kMaxLine) {
                log("rx garbage: " + std::to_string(rx_.size()) + " bytes without LF dropped");
                rx_.clear();
                update([](Counters& counters) { ++counters.unknownRequests; });
            }
        }
    }
    update([](Counters& c) { c.finished = true; });
    if (finishedHook_)
        finishedHook_();
}

void Device::handleLine(const tolv::Bytes& line, Clock::time_point readAt) {
    const int step = requestStep(line);
    if (step == 0) {
        log("rx unknown: " + escapeBytes(line));
        update([](Counters& c) { ++c.unknownRequests; });
        return;
    }
    if (options_.hangupAfter && counters().cyclesCompleted >= *options_.hangupAfter) {
        log("rx CMD" + std::to_string(step) + ": hanging up");
        hangUp();
        return;
    }
    log("rx CMD" + std::to_string(step) + ": " + escapeBytes(line));
    stamp(Stamp::Kind::RequestRead, step, readAt);
    int requestIndex = 0;
    update([step, &requestIndex](Counters& c) {
        ++c.requests[step - 1];
        requestIndex = c.requests[0] + c.requests[1] + c.requests[2];
    });

    answer(step, options_.replyPlan ? options_.replyPlan(step, requestIndex) : fixedAction(step));
    if (dead_)
        return;
    if (step != 3)
        return;

    int cycles = 0;
    update([&cycles](Counters& c) { cycles = ++c.cyclesCompleted; });
    if (options_.floodBytes > 0 && !flooded_ && cycles >= std::max(1, options_.floodAfter)) {
        flooded_ = true;
        log("tx flood of " + std::to_string(options_.floodBytes) + " bytes without LF");
        send(floodBytes(options_.floodBytes));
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
    const int replyNumber = counters().repliesSent + 1;
    action.noiseBefore = options_.noiseEvery > 0 && replyNumber % options_.noiseEvery == 0;
    return action;
}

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
        log("tx noise: " + escapeBytes(kNoiseLine));
        if (!send(kNoiseLine))
            return;
        update([](Counters& c) { ++c.noiseSent; });
    }
    if (action.hold) {
        log("holding REPLY" + std::to_string(step));
        if (!waitForRelease())
            return;
    }

    tolv::Bytes reply = replyFor(step);
    if (action.corrupt)
        reply = corruptReply(reply);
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
    stamp(Stamp::Kind::ReplyWritten, step, Clock::now());
    update([](Counters& c) { ++c.repliesSent; });
}

bool Device::waitForRelease() {
    {
        std::unique_lock lock(mutex_);
        counters_.holding = true;
        ++counters_.held;
        changed_.notify_all();
        changed_.wait(lock, [this] { return releases_ > 0 || stopping_; });
        counters_.holding = false;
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
        if (!waitUntil(start + i * kByteTime))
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

bool Device::waitUntil(Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return !dead_;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        pollfd wake{wakeFd_, POLLIN, 0};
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
    fd_ = -1;
    dead_ = true;
    update([](Counters& c) { c.hungUp = true; });
}

}  // namespace devsim
