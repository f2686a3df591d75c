// Serial port on Linux termios.
//
// Two eventfds. `abort` is the control operations' signal (see ControlLock in iowait.h): a read
// or write waiting in poll() sees it and leaves the descriptor. `wake` is wake()'s: a wait of
// the I/O thread that it ends consumes it, and one that comes while nobody waits ends the next
// wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include "serial/iowait.h"
#include "serial/parmrk.h"
#include "serial/serialport.h"
#include "serial/termiosline_posix.h"

namespace tolv {

namespace {

// Enough for the line discipline's whole input queue (4096) several times over, yet a bound on
// one read() call when a fast sender keeps refilling it.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxReadPerCall = 16 * kReadChunk;

bool isHangUpError(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

// poll() with EINTR retried (with the whole time-out again: a signal is rare and the caller's
// deadline only bounds how long nothing happens). Returns poll()'s result.
int pollRetry(pollfd* fds, nfds_t n, int timeoutMs) {
    for (;;) {
        const int r = ::poll(fds, n, timeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

void signalEvent(int efd) {
    if (efd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(efd, &one, sizeof one);
    }
}

void clearEvent(int efd) {
    if (efd >= 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(efd, &value, sizeof value);
    }
}

// Time on the line for `bytes` bytes of `bitsPerByte` bits (start, data, parity, stop) at
// `baud`, in whole milliseconds, at least 1.
int lineTimeMs(int bytes, int bitsPerByte, int baud) {
    const long long bits = static_cast<long long>(bytes) * bitsPerByte;
    const long long ms = (bits * 1000 + baud - 1) / std::max(1, baud);
    return static_cast<int>(std::clamp<long long>(ms, 1, 1000));
}

std::optional<tcflag_t> parityFlag(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 0;
        case Parity::Even:
            return PARENB;
        case Parity::Odd:
            return PARENB | PARODD;
    }
    return std::nullopt;
}

// More than one stop bit is CSTOPB; with 5 data bits the UART makes that one and a half.
std::optional<bool> moreThanOneStopBit(StopBits stop) {
    switch (stop) {
        case StopBits::One:
            return false;
        case StopBits::OnePointFive:
        case StopBits::Two:
            return true;
    }
    return std::nullopt;
}

// The settings every line of ours has, whatever setLine() asks for: raw, receiver on, modem
// lines not needed to open, and line errors marked in the input (see parmrk.h). INPCK stays on
// even without parity, since it also makes the UART report framing errors.
void makeRawMarked(termios& t) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    t.c_iflag |= INPCK | PARMRK;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IGNBRK | BRKINT | IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Whether `fd` is the slave of a Unix 98 pseudo-terminal (majors 136 to 143). A pty has no
// character frame: it forces CS8 and drops PARENB whatever is asked, and passes every byte as
// it is, so a line of any data bits and parity runs over it.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

// Whether the driver kept what this program depends on. PARENB is left out: a pty drops it, and
// so do some drivers of lines that work all the same. A pty's data bits are left out too.
bool keptWhatMatters(const termios& want, const termios& got, bool pty) {
    const tcflag_t kCflag = (pty ? 0 : CSIZE) | CSTOPB | CREAD | CLOCAL | CRTSCTS;
    constexpr tcflag_t kIflag = INPCK | PARMRK | IGNPAR | ISTRIP | IGNBRK | BRKINT | IXON | IXOFF |
                                IXANY | ICRNL | INLCR | IGNCR;
    constexpr tcflag_t kLflag = ICANON | ECHO | ISIG | IEXTEN;
    return (want.c_cflag & kCflag) == (got.c_cflag & kCflag) &&
           (want.c_iflag & kIflag) == (got.c_iflag & kIflag) &&
           (want.c_lflag & kLflag) == (got.c_lflag & kLflag) &&
           (want.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
           cfgetispeed(&want) == cfgetispeed(&got) && cfgetospeed(&want) == cfgetospeed(&got) &&
           want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME];
}

// Applies `want` and reads back into `got` what the driver kept. The driver's copy is the judge
// both ways: tcsetattr() succeeds when the driver took any of the changes (a speed it cannot do
// may be dropped silently), and Debian's glibc reads the settings back itself and reports EINVAL
// when the driver dropped PARENB although the rest was applied (always so on a pty). Returns 0
// when the settings hold, else the errno (EINVAL for settings the driver did not keep);
// `tolerated` gets the EINVAL that was overruled.
int applyTermios(int fd, const termios& want, termios& got, int& tolerated) {
    const bool setOk = ::tcsetattr(fd, TCSANOW, &want) == 0;
    const int setErr = errno;
    if (::tcgetattr(fd, &got) != 0)
        return errno;
    if (!keptWhatMatters(want, got, isPseudoTerminal(fd)))
        return setOk ? EINVAL : setErr;
    if (!setOk && setErr != EINVAL)
        return setErr;
    if (!setOk)
        tolerated = setErr;
    return 0;
}

}  // namespace

struct SerialPort::Impl {
    std::mutex mutex;  // held over each whole operation
    int fd = -1;       // guarded by mutex; handle_ mirrors it for readers without the lock
    int abort = -1;    // eventfds, see the top of this file
    int wake = -1;
    int bitsPerByte = 11;  // guarded by mutex: start, data, parity and stop bits of the line
    int baud = 9600;       // guarded by mutex
    ParmrkDecoder decoder;
    // The line as it was before the open, put back at close: a user's stty settings survive a
    // run. Guarded by mutex.
    termios found{};

    bool canBeWoken() const { return abort >= 0 && wake >= 0; }
    // For ControlLock.
    void raiseAbort() const { signalEvent(abort); }
    void clearAbort() const { clearEvent(abort); }

    // For the I/O thread on a port it must not touch (hung up): waits for a control operation,
    // a wake-up (consumed) or the time-out.
    void waitAside(int timeoutMs) const {
        pollfd p[2] = {{abort, POLLIN, 0}, {wake, POLLIN, 0}};
        if (pollRetry(p, 2, timeoutMs) > 0 && p[1].revents != 0)
            clearEvent(wake);
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
    // Without the eventfds everything still works: the I/O thread's waits then end every
    // kFallbackWaitMs, and a control operation waits for the current one to end.
    impl_->abort = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
    close();
    for (const int efd : {impl_->abort, impl_->wake}) {
        if (efd >= 0)
            ::close(efd);
    }
}

void SerialPort::wake() noexcept {
    signalEvent(impl_->wake);
}

bool SerialPort::waitForWake(int timeoutMs) noexcept {
    pollfd p{impl_->wake, POLLIN, 0};
    if (pollRetry(&p, 1, Deadline(ioTimeout(timeoutMs, impl_->canBeWoken())).left()) <= 0)
        return false;
    clearEvent(impl_->wake);
    return true;
}

void SerialPort::openPort(const std::string& name) noexcept {
    ControlLock lock(*impl_);
    if (impl_->fd >= 0)
        return;
    const auto refused = [this](int err) {
        lastError_ = err;
        openError_ = err;
    };
    if (name.empty()) {
        refused(ENOENT);
        return;
    }
    std::string path;
    try {
        path = name.front() == '/' ? name : "/dev/" + name;
    } catch (...) {
        refused(ENOMEM);
        return;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refused(errno);
        return;
    }
    // Both locks before anything that the current owner of the port would notice.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // "Would block" is what the lock says; for the user the port is busy.
        refused(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != EINVAL && errno != ENOTTY)
        lastError_ = errno;

    const auto fail = [&](int err) {
        refused(err);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    };
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {  // not a terminal at all
        fail(errno);
        return;
    }
    const termios found = t;
    makeRawMarked(t);
    t.c_cflag &= ~(CSIZE | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    termios got{};
    int tolerated = 0;
    if (const int err = applyTermios(fd, t, got, tolerated)) {
        fail(err);
        return;
    }
    if (tolerated != 0)
        lastError_ = tolerated;

    const int lines = TIOCM_RTS | TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIS, &lines) != 0)
        lastError_ = errno;  // ENOTTY on every pty
    if (::tcflush(fd, TCIOFLUSH) != 0)
        lastError_ = errno;
    impl_->decoder.reset();
    impl_->bitsPerByte = 11;
    impl_->baud = 9600;
    impl_->found = found;
    broken_ = false;
    openError_ = 0;
    impl_->fd = fd;
    handle_.store(fd, std::memory_order_release);
}

std::error_code SerialPort::setLine(const LineSettings& line) noexcept {
    ControlLock lock(*impl_);
    const int fd = impl_->fd;
    if (fd < 0)
        return {EBADF, std::system_category()};  // nothing to record: no port to fail

    const std::optional<speed_t> speed = termiosSpeed(line.speed);
    const std::optional<tcflag_t> size = termiosSize(line.dataBits);
    const std::optional<tcflag_t> parityFlags = parityFlag(line.parity);
    const std::optional<bool> twoStop = moreThanOneStopBit(line.stopBits);
    const bool knownFlow = line.flowControl == FlowControl::None ||
                           line.flowControl == FlowControl::RtsCts ||
                           line.flowControl == FlowControl::XonXoff;
    if (!speed || !size || !parityFlags || !twoStop || !knownFlow)
        return failed(EINVAL);

    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int err = errno;
        if (isHangUpError(err))
            broken_ = true;
        return failed(err);
    }
    const termios before = t;
    makeRawMarked(t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= *size | *parityFlags;
    if (*twoStop)
        t.c_cflag |= CSTOPB;
    if (line.flowControl == FlowControl::XonXoff)
        t.c_iflag |= IXON | IXOFF;
    if (line.flowControl == FlowControl::RtsCts)
        t.c_cflag |= CRTSCTS;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);

    termios got{};
    int tolerated = 0;
    if (const int err = applyTermios(fd, t, got, tolerated)) {
        // Refused: recorded, and what the driver did take of it is undone, so the line stays as
        // it was.
        if (isHangUpError(err)) {
            broken_ = true;
        } else {
            ::tcsetattr(fd, TCSANOW, &before);
        }
        return failed(err);
    }
    if (tolerated != 0)
        lastError_ = tolerated;
    impl_->baud = line.speed;
    impl_->bitsPerByte = 1 + line.dataBits + (*parityFlags != 0 ? 1 : 0) + (*twoStop ? 2 : 1);
    return {};
}

namespace {

void setModemLines(int fd, int lines, bool on, std::atomic<int>& lastError) {
    if (fd < 0)
        return;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) != 0)
        lastError = errno;
}

}  // namespace

void SerialPort::setRts(bool on) noexcept {
    ControlLock lock(*impl_);
    setModemLines(impl_->fd, TIOCM_RTS, on, lastError_);
}

void SerialPort::setDtr(bool on) noexcept {
    ControlLock lock(*impl_);
    setModemLines(impl_->fd, TIOCM_DTR, on, lastError_);
}

void SerialPort::purge() noexcept {
    ControlLock lock(*impl_);
    if (impl_->fd >= 0 && ::tcflush(impl_->fd, TCIOFLUSH) != 0)
        lastError_ = errno;
    impl_->decoder.reset();
}

std::string SerialPort::read(int timeoutMs) noexcept {
    std::lock_guard lock(impl_->mutex);
    const int fd = impl_->fd;
    if (fd < 0)
        return {};
    const Deadline deadline(ioTimeout(timeoutMs, impl_->canBeWoken()));
    if (broken_) {
        // A hung-up descriptor is readable for ever: never look at it again, only sit out the
        // wait so the caller's loop keeps its pace.
        impl_->waitAside(deadline.left());
        return {};
    }

    std::string out;
    try {
        char buf[kReadChunk];
        // A read that may wait asks poll() first: the device mostly answers after the caller
        // came back, and a read that finds nothing would only say so. One that may not wait
        // looks at once.
        bool look = deadline.left() == 0;
        for (;;) {
            // Take everything that is waiting.
            std::size_t taken = 0;
            while (look && taken < kMaxReadPerCall) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    taken += static_cast<std::size_t>(n);
                    impl_->decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), out);
                    // A short read took all there was: another would only say so.
                    if (static_cast<std::size_t>(n) < sizeof buf)
                        break;
                    continue;
                }
                if (n == 0) {  // with VMIN = 1 this means hang-up and nothing else
                    broken_ = true;
                    lastError_ = EIO;
                    break;
                }
                const int err = errno;
                if (err == EINTR)
                    continue;
                if (err != EAGAIN && err != EWOULDBLOCK) {
                    lastError_ = err;
                    if (isHangUpError(err))
                        broken_ = true;
                }
                break;
            }
            parityErrors_ = impl_->decoder.parityErrors() + impl_->decoder.breaks();
            // The read that finds the hang-up returns at once, so the caller learns of it now.
            if (!out.empty() || broken_)
                return out;

            // Nothing yet (or only the start of an escape): wait for more.
            const int left = deadline.left();
            if (left == 0)
                return out;
            pollfd p[3] = {{fd, POLLIN, 0}, {impl_->abort, POLLIN, 0}, {impl_->wake, POLLIN, 0}};
            const int r = pollRetry(p, 3, left);
            if (r < 0) {
                lastError_ = errno;
                return out;
            }
            if (r == 0 || p[1].revents != 0)
                return out;  // time-out, or a control operation wants the descriptor
            look = true;
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 &&
                (p[0].revents & POLLIN) != 0)
                continue;  // bytes: taken with all that waits; a wake-up stays for the next read
            if (p[2].revents != 0) {
                // Woken with nothing to read: the caller has other work.
                clearEvent(impl_->wake);
                return out;
            }
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // Collect anything still queued, then treat the port as gone.
                if ((p[0].revents & POLLIN) != 0) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n > 0) {
                        impl_->decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                                            out);
                    }
                }
                broken_ = true;
                lastError_ = EIO;
                return out;
            }
        }
    } catch (...) {  // out of memory while appending
        lastError_ = ENOMEM;
        return {};
    }
}

void SerialPort::write(const std::string& data) noexcept {
    std::lock_guard lock(impl_->mutex);
    const int fd = impl_->fd;
    if (fd < 0 || broken_)
        return;
    const Deadline deadline(kWriteTimeoutMs);

    const auto timedOut = [&] {
        ::tcflush(fd, TCOFLUSH);
        ++writeTimeouts_;
        lastError_ = ETIMEDOUT;
    };
    const auto failed = [&](int err) {
        lastError_ = err;
        lastWriteError_ = err;
        ++writeErrors_;
        if (isHangUpError(err))
            broken_ = true;
    };

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            bytesWritten_ += static_cast<std::uint64_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            failed(err);
            return;
        }
        const int left = deadline.left();
        if (left == 0) {
            timedOut();
            return;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {impl_->abort, POLLIN, 0}};
        const int r = pollRetry(p, 2, left);
        if (r < 0) {
            failed(errno);
            return;
        }
        if (r > 0 && p[1].revents != 0)
            return;  // a control operation
        if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            failed(EIO);
            return;
        }
    }

    // Wait until the driver has sent it. tcdrain() would do this without any time limit.
    // Each wait lasts as long as the bytes still queued take on the line, so a frame costs a
    // wake-up or two rather than one per millisecond.
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
            failed(errno);
            return;
        }
        if (queued <= 0)
            return;
        const int left = deadline.left();
        if (left == 0) {
            timedOut();
            return;
        }
        pollfd p{impl_->abort, POLLIN, 0};
        const int lineMs = lineTimeMs(queued, impl_->bitsPerByte, impl_->baud);
        if (pollRetry(&p, 1, std::min(left, lineMs)) > 0)
            return;  // a control operation
    }
}

void SerialPort::closePort() noexcept {
    ControlLock lock(*impl_);
    const int fd = impl_->fd;
    if (fd >= 0) {
        // Flush first: with output still queued, close() may wait out the port's closing_wait.
        ::tcflush(fd, TCIOFLUSH);
        const int lines = TIOCM_RTS | TIOCM_DTR;
        ::ioctl(fd, TIOCMBIC, &lines);  // ENOTTY on a pty, EIO once hung up: nothing to do
        // Fails once hung up, and glibc's read-back may call a kept setting refused (a pty drops
        // parity): nothing to do either way.
        ::tcsetattr(fd, TCSANOW, &impl_->found);
        // The exclusive flag belongs to the tty, not to this descriptor: if someone else still
        // holds the device open (a pty's kept slave), it would outlive us and lock out the next
        // open.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        impl_->fd = -1;
        handle_.store(kInvalidHandle, std::memory_order_release);
        impl_->decoder.reset();
    }
}

}  // namespace tolv
