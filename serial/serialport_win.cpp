// Serial port on Win32 communications resources, opened for overlapped I/O.
//
// Two events, as the two eventfds of the Linux port. `abort` (manual reset) is the control
// operations' signal (see ControlLock in iowait.h): a read or write waiting in the driver
// cancels its request (CancelIoEx), waits until the cancel has completed and leaves the handle.
// `wake` (auto reset) is wake()'s: the wait of the I/O thread that it ends consumes it, and one
// that comes while nobody waits ends the next wait.
//
// A read waits for the first byte with an overlapped one-byte request together with both
// events, then takes everything waiting with a second request, which the driver completes at
// once. The time-out is our own wait: drivers differ in how they keep read time-outs on
// overlapped requests (Wine's keep none), so the driver's are only set to agree with it.
//
// Each direction has one request block (OVERLAPPED, its event and its buffer) that the port
// owns. The driver reads into and writes from that block, never from a caller's memory, so that
// a request the driver does not give back after a cancel (seen with USB adapters during an
// unplug) can be left to it: the port counts as lost then, and the block is never freed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/wintext_win.h"
#include "serial/iowait.h"
#include "serial/serialcalls_win.h"
#include "serial/serialport.h"

namespace tolv {

namespace {

constexpr DWORD kQueueSize = 4096;
// Bound on one read request; the driver's input queue is kQueueSize.
constexpr DWORD kReadChunk = 16 * kQueueSize;
// How long a request for bytes that are already waiting may stay with the driver before it is
// cancelled: a driver that ignores the time-outs must not hold the worker.
constexpr DWORD kDriverGraceMs = 1000;
// How long a cancelled request may take to come back from the driver before it is left to it.
constexpr DWORD kCancelGraceMs = 1000;

// Errors after which the handle leads nowhere: the adapter was unplugged or its driver gave up.
// ERROR_OPERATION_ABORTED is not among them: that is our own cancel, or a purge. Drivers answer
// an unplug with other codes too; kFailuresUntilLost catches those.
bool isGoneError(DWORD err) {
    switch (err) {
        case ERROR_ACCESS_DENIED:  // the usual one for a removed USB adapter
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_INVALID_HANDLE:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case 433:  // ERROR_NO_SUCH_DEVICE, which MinGW does not name
        case ERROR_BROKEN_PIPE:
            return true;
        default:
            return false;
    }
}

// A time-out as Deadline::left() gives it (SerialPort::kNoTimeout: none) for the Win32 waits.
DWORD waitMs(int ms) {
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

// "COM3" and "com12" become \\.\COM3 and \\.\com12: the device namespace is the only form that
// reaches COM10 and higher. A name already starting with "\\" is used as given.
std::wstring devicePath(const std::string& name) {
    std::wstring wide = toWide(name);
    if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\')
        return wide;
    return L"\\\\.\\" + wide;
}

std::optional<BYTE> parityCode(Parity parity) {
    switch (parity) {
        case Parity::None:
            return static_cast<BYTE>(NOPARITY);
        case Parity::Even:
            return static_cast<BYTE>(EVENPARITY);
        case Parity::Odd:
            return static_cast<BYTE>(ODDPARITY);
    }
    return std::nullopt;
}

// A DCB takes one and a half stop bits only with 5 data bits, and two only with 6 to 8: more
// than one stop bit is the one of the two that fits, as the UART makes of CSTOPB on Linux.
std::optional<BYTE> stopCode(StopBits stop, int bits) {
    switch (stop) {
        case StopBits::One:
            return static_cast<BYTE>(ONESTOPBIT);
        case StopBits::OnePointFive:
        case StopBits::Two:
            return static_cast<BYTE>(bits == 5 ? ONE5STOPBITS : TWOSTOPBITS);
    }
    return std::nullopt;
}

// What every line of ours has, whatever setLine() asks for: binary, parity checked when on but
// bad bytes delivered as received, NUL bytes passed through, nothing aborted on a line error,
// the modem lines not needed for anything and left where setRts()/setDtr() put them.
void makeOurs(DCB& dcb, bool rts, bool dtr) {
    dcb.DCBlength = sizeof dcb;
    dcb.XonLim = static_cast<WORD>(kQueueSize / 4);
    dcb.XoffLim = static_cast<WORD>(kQueueSize / 4);
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.XonChar = 0x11;  // must differ even when XON/XOFF is off
    dcb.XoffChar = 0x13;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

// Whether the driver kept what this program depends on. Parity is left out: a pseudo-terminal
// (a COM port under Wine) drops it.
bool keptWhatMatters(const DCB& want, const DCB& got) {
    return want.BaudRate == got.BaudRate && want.ByteSize == got.ByteSize &&
           want.StopBits == got.StopBits && want.fOutX == got.fOutX && want.fInX == got.fInX &&
           want.fOutxCtsFlow == got.fOutxCtsFlow && want.fOutxDsrFlow == got.fOutxDsrFlow;
}

// Applies `want` and reads back into `got` what the driver kept (`want` itself when the driver
// does not tell). A driver that dropped only the parity may answer ERROR_INVALID_PARAMETER
// although it applied the rest (Wine on a pty, whose C library reads the settings back): the
// driver's copy is the judge then. Returns 0 when the settings hold, else the error; `tolerated`
// gets the error that was overruled.
DWORD applyState(HANDLE h, DCB& want, DCB& got, DWORD& tolerated) {
    const bool setOk = serialCalls.setCommState(h, &want);
    const DWORD setErr = setOk ? 0 : ::GetLastError();
    got = DCB{};
    got.DCBlength = sizeof got;
    const bool readOk = serialCalls.getCommState(h, &got);
    if (!readOk)
        got = want;
    if (setOk)
        return 0;
    if (setErr == ERROR_INVALID_PARAMETER && readOk && keptWhatMatters(want, got)) {
        tolerated = setErr;
        return 0;
    }
    return setErr;
}

// Whether the line runs without the parity that was asked for.
bool lostParity(const DCB& want, const DCB& got) {
    return want.Parity != NOPARITY && got.Parity != want.Parity;
}

// Line errors that ClearCommError reports since its last call, one count for each kind seen.
std::uint64_t lineErrorCount(DWORD errors) {
    std::uint64_t n = 0;
    for (DWORD bit : {DWORD{CE_RXPARITY}, DWORD{CE_FRAME}, DWORD{CE_BREAK}, DWORD{CE_OVERRUN},
                      DWORD{CE_RXOVER}}) {
        if ((errors & bit) != 0)
            ++n;
    }
    return n;
}

// One direction's overlapped request: what the driver holds while the request is pending.
struct Request {
    OVERLAPPED ov{};
    HANDLE done = nullptr;  // ov.hEvent, manual reset
    char buffer[kReadChunk];

    Request() { done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Request() {
        if (done != nullptr)
            ::CloseHandle(done);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Makes the block when `slot` has none; false when the system has no memory or event left.
    static bool make(std::unique_ptr<Request>& slot) noexcept {
        if (slot)
            return true;
        try {
            slot = std::make_unique<Request>();
        } catch (...) {
            return false;
        }
        if (slot->done == nullptr)
            slot.reset();
        return slot != nullptr;
    }
};

}  // namespace

struct SerialPort::Impl {
    std::mutex mutex;                    // held over each whole operation
    HANDLE port = INVALID_HANDLE_VALUE;  // guarded by mutex; handle_ mirrors it
    HANDLE abort = nullptr;              // events, see the top of this file
    HANDLE wake = nullptr;
    // The overlapped requests, guarded by mutex. Null after a request was left to the driver,
    // until the next open makes a new one.
    std::unique_ptr<Request> reading;
    std::unique_ptr<Request> writing;
    // The line and time-outs as they were before the open, put back at close; unset when the
    // driver would not tell. Guarded by mutex.
    std::optional<DCB> found;
    std::optional<COMMTIMEOUTS> foundTimeouts;
    int readTimeoutMs = -2;     // what the driver's COMMTIMEOUTS agree with now (-2: not set)
    int readsFailedInARow = 0;  // failed since the last read or write that moved bytes
    int writesFailedInARow = 0;
    bool rts = false;  // the modem lines as we last set or asked for them
    bool dtr = false;
    // RTS/CTS handshaking is on: the driver alone sets RTS, and EscapeCommFunction must not.
    bool handshaking = false;
    // A request was left to the driver (End::Lost): the handle is only closed, never asked
    // anything again, since each further call may wait on that driver for good.
    bool requestLeft = false;

    // How an overlapped request ended. Lost: cancelled, but the driver kept it.
    enum class End { Done, Failed, Aborted, Woken, TimedOut, Lost };

    bool canBeWoken() const { return abort != nullptr && wake != nullptr; }
    // Counts a failed read or write in `inARow`, its direction's count; true when the port is
    // gone: an error that says so, or the last of kFailuresUntilLost failures in a row, whatever
    // their errors.
    static bool failedForGood(DWORD err, int& inARow) {
        return isGoneError(err) || ++inARow >= kFailuresUntilLost;
    }

    // Sets the modem lines to `rts` and `dtr`; RTS only while no handshaking owns it. The first
    // error goes to `lastError`.
    void setLines(std::atomic<int>& lastError) const {
        if (!handshaking && !serialCalls.escapeCommFunction(port, rts ? SETRTS : CLRRTS))
            lastError = static_cast<int>(::GetLastError());
        if (!serialCalls.escapeCommFunction(port, dtr ? SETDTR : CLRDTR))
            lastError = static_cast<int>(::GetLastError());
    }
    // For ControlLock.
    void raiseAbort() const {
        if (abort != nullptr)
            ::SetEvent(abort);
    }
    void clearAbort() const {
        if (abort != nullptr)
            ::ResetEvent(abort);
    }

    // Starts an overlapped request on `slot`'s block through `start(ov, buffer)` and waits up to
    // `ms` for it together with `abort` and, if `wakeEnds`, the wake-up (consumed when it ends
    // the wait). Otherwise the request is cancelled and its completion awaited, so the block is
    // free on return; what it moved until then is kept in `moved`. A driver that keeps the
    // cancelled request past kCancelGraceMs gets the block for good (End::Lost). `err` gets the
    // request's error.
    template <typename Start>
    End transfer(std::unique_ptr<Request>& slot, Start start, DWORD ms, bool wakeEnds, DWORD& moved,
                 DWORD& err) {
        moved = 0;
        err = 0;
        if (!slot) {
            err = ERROR_NOT_ENOUGH_MEMORY;
            return End::Failed;
        }
        Request& req = *slot;
        req.ov = OVERLAPPED{};
        req.ov.hEvent = req.done;
        ::ResetEvent(req.done);
        if (!start(&req.ov, req.buffer)) {
            err = ::GetLastError();
            if (err != ERROR_IO_PENDING)
                return End::Failed;
        }
        HANDLE handles[3] = {req.done, nullptr, nullptr};
        DWORD count = 1;
        if (abort != nullptr)
            handles[count++] = abort;
        const DWORD wakeIndex = count;
        if (wakeEnds && wake != nullptr)
            handles[count++] = wake;
        const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, ms);
        End end = End::Done;
        if (r != WAIT_OBJECT_0) {
            end = r == WAIT_TIMEOUT                            ? End::TimedOut
                  : r == WAIT_OBJECT_0 + wakeIndex && wakeEnds ? End::Woken
                                                               : End::Aborted;
            ::CancelIoEx(port, &req.ov);
            if (::WaitForSingleObject(req.done, kCancelGraceMs) != WAIT_OBJECT_0) {
                // The driver may still write into the block or its OVERLAPPED whenever it gets
                // round to it, so the block is never freed.
                static_cast<void>(slot.release());
                requestLeft = true;
                return End::Lost;
            }
        }
        // A request that completed meanwhile keeps its bytes.
        if (::GetOverlappedResult(port, &req.ov, &moved, FALSE))
            return end == End::Done ? End::Done : (moved > 0 ? End::Done : end);
        err = ::GetLastError();
        if (err == ERROR_OPERATION_ABORTED && end != End::Done)
            return end;
        return End::Failed;
    }

    // For the I/O thread on a port it must not touch: waits for a control operation, a wake-up
    // (consumed) or the time-out. True unless the time ran out.
    bool waitAside(DWORD ms) const {
        HANDLE handles[2];
        DWORD count = 0;
        if (abort != nullptr)
            handles[count++] = abort;
        if (wake != nullptr)
            handles[count++] = wake;
        if (count == 0) {
            ::Sleep(std::min<DWORD>(ms, kFallbackWaitMs));
            return false;
        }
        return ::WaitForMultipleObjects(count, handles, FALSE, ms) != WAIT_TIMEOUT;
    }

    // The driver's read time-outs to agree with our wait: none at all for a wait without
    // limit, "what is there, else the first bytes within ms" otherwise.
    bool setReadTimeout(int ms) {
        if (ms == readTimeoutMs)
            return true;
        COMMTIMEOUTS t{};
        if (ms > 0) {
            t.ReadIntervalTimeout = MAXDWORD;
            t.ReadTotalTimeoutMultiplier = MAXDWORD;
            t.ReadTotalTimeoutConstant = static_cast<DWORD>(ms);
        } else if (ms == 0) {
            t.ReadIntervalTimeout = MAXDWORD;  // return at once with what is there
        }
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 0;  // writes are bounded by our own wait
        if (!serialCalls.setCommTimeouts(port, &t))
            return false;
        readTimeoutMs = ms;
        return true;
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
    // Without the events everything still works: the I/O thread's waits then end every
    // kFallbackWaitMs, and a control operation waits for the current one to end.
    impl_->abort = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl_->wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SerialPort::~SerialPort() {
    close();
    for (HANDLE h : {impl_->abort, impl_->wake}) {
        if (h != nullptr)
            ::CloseHandle(h);
    }
}

void SerialPort::wake() noexcept {
    if (impl_->wake != nullptr)
        ::SetEvent(impl_->wake);
}

bool SerialPort::waitForWake(int timeoutMs) noexcept {
    const DWORD ms = waitMs(Deadline(ioTimeout(timeoutMs, impl_->canBeWoken())).left());
    if (impl_->wake == nullptr) {
        ::Sleep(std::min<DWORD>(ms, kFallbackWaitMs));
        return false;
    }
    return ::WaitForSingleObject(impl_->wake, ms) == WAIT_OBJECT_0;
}

void SerialPort::openPort(const std::string& name) noexcept {
    ControlLock lock(*impl_);
    if (impl_->port != INVALID_HANDLE_VALUE)
        return;
    const auto refused = [this](DWORD err) {
        lastError_ = static_cast<int>(err);
        openError_ = static_cast<int>(err);
    };
    parityDropped_ = false;
    if (name.empty()) {
        refused(ERROR_FILE_NOT_FOUND);
        return;
    }
    if (!Request::make(impl_->reading) || !Request::make(impl_->writing)) {
        refused(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    std::wstring path;
    try {
        path = devicePath(name);
    } catch (...) {
        refused(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }

    // No sharing: the system refuses a second open of a COM port anyway, and this says so.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        refused(::GetLastError());
        return;
    }
    const auto fail = [&](DWORD err) {
        refused(err);
        ::CloseHandle(h);
    };
    // A file or pipe that happens to carry the name is no port. Some drivers call their port
    // something other than a character device, so SetCommState below tells the rest apart.
    if (const DWORD type = serialCalls.getFileType(h);
        type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
        fail(ERROR_NOT_SUPPORTED);
        return;
    }
    // What the previous user left is kept only to be put back at close. Ours is made from
    // nothing, not from it: it need not be valid to set again (on a line it hung up, say).
    DCB found{};
    found.DCBlength = sizeof found;
    COMMTIMEOUTS foundTimeouts{};
    const bool foundState = serialCalls.getCommState(h, &found) != FALSE;
    const bool foundTimes = ::GetCommTimeouts(h, &foundTimeouts) != FALSE;
    DCB dcb{};
    if (!::SetupComm(h, kQueueSize, kQueueSize))
        lastError_ = static_cast<int>(::GetLastError());

    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    makeOurs(dcb, true, true);
    DCB got{};
    DWORD tolerated = 0;
    if (const DWORD err = applyState(h, dcb, got, tolerated)) {
        fail(err);
        return;
    }
    if (tolerated != 0)
        lastError_ = static_cast<int>(tolerated);
    parityDropped_ = lostParity(dcb, got);

    impl_->port = h;
    impl_->found = foundState ? std::optional<DCB>(found) : std::nullopt;
    impl_->foundTimeouts = foundTimes ? std::optional<COMMTIMEOUTS>(foundTimeouts) : std::nullopt;
    impl_->readTimeoutMs = -2;
    impl_->readsFailedInARow = impl_->writesFailedInARow = 0;
    impl_->handshaking = false;
    impl_->requestLeft = false;
    requestKept_ = false;
    if (!impl_->setReadTimeout(0)) {
        impl_->port = INVALID_HANDLE_VALUE;
        fail(::GetLastError());
        return;
    }
    // Fails with ERROR_NOT_SUPPORTED where there are no modem lines; the open stands.
    impl_->rts = impl_->dtr = true;
    impl_->setLines(lastError_);
    if (!serialCalls.purgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        lastError_ = static_cast<int>(::GetLastError());
    DWORD errors = 0;
    serialCalls.clearCommError(h, &errors, nullptr);  // forget what happened before we came
    broken_ = false;
    openError_ = 0;
    handle_.store(static_cast<int>(::HandleToLong(h)), std::memory_order_release);
}

std::error_code SerialPort::setLine(const LineSettings& line) noexcept {
    ControlLock lock(*impl_);
    const HANDLE h = impl_->port;
    if (h == INVALID_HANDLE_VALUE)
        return {ERROR_INVALID_HANDLE, std::system_category()};  // nothing to record: no port
    const std::optional<BYTE> parityByte = parityCode(line.parity);
    const std::optional<BYTE> stopByte = stopCode(line.stopBits, line.dataBits);
    const bool knownFlow = line.flowControl == FlowControl::None ||
                           line.flowControl == FlowControl::RtsCts ||
                           line.flowControl == FlowControl::XonXoff;
    if (line.speed <= 0 || line.dataBits < 5 || line.dataBits > 8 || !parityByte || !stopByte ||
        !knownFlow) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!serialCalls.getCommState(h, &dcb)) {
        const DWORD err = ::GetLastError();
        if (isGoneError(err))
            broken_ = true;
        return failed(static_cast<int>(err));
    }
    const DCB before = dcb;
    dcb.BaudRate = static_cast<DWORD>(line.speed);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.Parity = *parityByte;
    dcb.StopBits = *stopByte;
    makeOurs(dcb, impl_->rts, impl_->dtr);
    const bool handshaking = line.flowControl == FlowControl::RtsCts;
    if (line.flowControl == FlowControl::XonXoff) {
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
    }
    if (handshaking) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    DCB got{};
    DWORD tolerated = 0;
    if (const DWORD err = applyState(h, dcb, got, tolerated)) {
        // Refused: recorded, and whatever the driver took of it undone, so the line stays as it
        // was.
        if (isGoneError(err)) {
            broken_ = true;
        } else {
            DCB again = before;
            serialCalls.setCommState(h, &again);
        }
        return failed(static_cast<int>(err));
    }
    if (tolerated != 0)
        lastError_ = static_cast<int>(tolerated);
    parityDropped_ = lostParity(dcb, got);
    impl_->handshaking = handshaking;
    return {};
}

// While handshaking, RTS is only remembered: the line without handshaking takes it.
void SerialPort::setRts(bool on) noexcept {
    ControlLock lock(*impl_);
    if (impl_->port == INVALID_HANDLE_VALUE)
        return;
    if (!impl_->handshaking && !serialCalls.escapeCommFunction(impl_->port, on ? SETRTS : CLRRTS))
        lastError_ = static_cast<int>(::GetLastError());
    impl_->rts = on;
}

void SerialPort::setDtr(bool on) noexcept {
    ControlLock lock(*impl_);
    if (impl_->port == INVALID_HANDLE_VALUE)
        return;
    if (!serialCalls.escapeCommFunction(impl_->port, on ? SETDTR : CLRDTR))
        lastError_ = static_cast<int>(::GetLastError());
    impl_->dtr = on;
}

void SerialPort::purge() noexcept {
    ControlLock lock(*impl_);
    if (impl_->port != INVALID_HANDLE_VALUE &&
        !serialCalls.purgeComm(impl_->port,
                               PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        lastError_ = static_cast<int>(::GetLastError());
}

std::string SerialPort::read(int timeoutMs) noexcept {
    std::lock_guard lock(impl_->mutex);
    const HANDLE h = impl_->port;
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const Deadline deadline(ioTimeout(timeoutMs, impl_->canBeWoken()));
    if (broken_) {
        // A port that is gone is never asked again: only the wait is sat out, so the caller's
        // loop keeps its pace.
        impl_->waitAside(waitMs(deadline.left()));
        return {};
    }
    // Records a failure of the driver; false when the port is gone.
    const auto record = [&](DWORD err) {
        lastError_ = static_cast<int>(err);
        if (Impl::failedForGood(err, impl_->readsFailedInARow))
            broken_ = true;
        return !broken_;
    };
    // Bytes waiting in the driver, line errors counted; nullopt when the port is gone.
    const auto waiting = [&]() -> std::optional<DWORD> {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!serialCalls.clearCommError(h, &errors, &stat)) {
            if (!record(::GetLastError()))
                return std::nullopt;
            return 0;
        }
        if (const std::uint64_t n = lineErrorCount(errors); n != 0)
            parityErrors_ += n;
        return stat.cbInQue;
    };

    // A request left to the driver: the port is gone, and close() knows to ask it nothing.
    const auto lose = [&] {
        requestKept_ = true;
        broken_ = true;
    };

    try {
        std::string out;
        // Everything waiting now, which the driver hands over at once.
        const auto takeWaiting = [&](DWORD queued) {
            const DWORD want = std::min<DWORD>(queued, kReadChunk);
            DWORD got = 0;
            DWORD err = 0;
            const Impl::End end = impl_->transfer(
                impl_->reading,
                [&](OVERLAPPED* ov, char* buffer) {
                    return serialCalls.readFile(h, buffer, want, nullptr, ov);
                },
                kDriverGraceMs, false, got, err);
            if (end == Impl::End::Lost) {
                lose();
                return;
            }
            out.append(impl_->reading->buffer, got);
            if (end == Impl::End::Failed)
                record(err);
            else if (got > 0)
                impl_->readsFailedInARow = 0;
        };
        for (;;) {
            const std::optional<DWORD> queued = waiting();
            if (!queued)
                return out;  // the read that finds the port gone returns at once
            if (*queued > 0) {
                takeWaiting(*queued);
                return out;
            }
            // Nothing waiting: one byte, the first to arrive within the wait.
            const int left = deadline.left();
            if (!impl_->setReadTimeout(left) && !record(::GetLastError()))
                return out;
            DWORD got = 0;
            DWORD err = 0;
            const Impl::End end = impl_->transfer(
                impl_->reading,
                [&](OVERLAPPED* ov, char* buffer) {
                    return serialCalls.readFile(h, buffer, 1, nullptr, ov);
                },
                waitMs(left), true, got, err);
            if (end == Impl::End::Lost) {
                lose();
                return out;
            }
            if (got == 1) {
                impl_->readsFailedInARow = 0;
                out.push_back(impl_->reading->buffer[0]);
                if (end == Impl::End::Done) {
                    if (const std::optional<DWORD> more = waiting(); more && *more > 0)
                        takeWaiting(*more);
                }
                return out;
            }
            if (end == Impl::End::Aborted || end == Impl::End::Woken || end == Impl::End::TimedOut)
                return out;
            if (end == Impl::End::Failed && !record(err))
                return out;
            // Nothing, and no reason: a driver that answers "nothing" before the time is up
            // (a device at its end, an error it gets over). Not again at once: the caller must
            // not spin on it.
            if (deadline.left() == 0 ||
                impl_->waitAside(std::min<DWORD>(waitMs(deadline.left()), kFallbackWaitMs)))
                return out;
        }
    } catch (...) {  // out of memory
        lastError_ = ERROR_NOT_ENOUGH_MEMORY;
        return {};
    }
}

void SerialPort::write(const std::string& data) noexcept {
    std::lock_guard lock(impl_->mutex);
    const HANDLE h = impl_->port;
    if (h == INVALID_HANDLE_VALUE || broken_ || data.empty())
        return;
    const Deadline deadline(kWriteTimeoutMs);

    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kReadChunk));
        DWORD wrote = 0;
        DWORD err = 0;
        // A control operation ends the write; a wake-up does not.
        const Impl::End end = impl_->transfer(
            impl_->writing,
            [&](OVERLAPPED* ov, char* buffer) {
                std::copy_n(data.data() + done, chunk, buffer);
                return serialCalls.writeFile(h, buffer, chunk, nullptr, ov);
            },
            waitMs(deadline.left()), false, wrote, err);
        done += wrote;
        bytesWritten_ += wrote;
        if (wrote > 0)
            impl_->writesFailedInARow = 0;
        switch (end) {
            case Impl::End::Done:
                break;
            case Impl::End::Aborted:
                return;  // close or purge
            case Impl::End::Lost:
                requestKept_ = true;
                broken_ = true;
                return;
            case Impl::End::TimedOut:
            case Impl::End::Woken:
                serialCalls.purgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
                ++writeTimeouts_;
                lastError_ = WAIT_TIMEOUT;
                return;
            case Impl::End::Failed:
                lastError_ = static_cast<int>(err);
                lastWriteError_ = static_cast<int>(err);
                ++writeErrors_;
                if (Impl::failedForGood(err, impl_->writesFailedInARow))
                    broken_ = true;
                return;
        }
        if (wrote == 0) {
            // A driver that takes nothing: no spinning, and a control operation still gets in.
            if (deadline.left() == 0) {
                ++writeTimeouts_;
                lastError_ = WAIT_TIMEOUT;
                return;
            }
            if (impl_->abort != nullptr &&
                ::WaitForSingleObject(impl_->abort, kFallbackWaitMs) == WAIT_OBJECT_0)
                return;
        }
    }
}

void SerialPort::closePort() noexcept {
    ControlLock lock(*impl_);
    const HANDLE h = impl_->port;
    // A driver that kept a request may keep any further call as well: the handle is only closed.
    if (h != INVALID_HANDLE_VALUE && !impl_->requestLeft) {
        serialCalls.purgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        // Lowered here, and held low by the line put back below: the previous user's line
        // may raise them (DTR_CONTROL_ENABLE), which would pulse both lines at every close.
        // While handshaking, the driver owns RTS: the line put back lowers it. These fail where
        // there are no modem lines, or once the adapter is gone: nothing to do then.
        impl_->rts = impl_->dtr = false;
        impl_->setLines(lastError_);
        if (std::exchange(impl_->handshaking, false)) {
            DCB line{};
            line.DCBlength = sizeof line;
            if (serialCalls.getCommState(h, &line)) {
                line.fDtrControl = DTR_CONTROL_DISABLE;
                line.fRtsControl = RTS_CONTROL_DISABLE;
                serialCalls.setCommState(h, &line);
            }
        }
        // The line as it was found; refused once the adapter is gone, nothing to do then.
        if (impl_->found) {
            DCB found = *impl_->found;
            found.fDtrControl = DTR_CONTROL_DISABLE;
            found.fRtsControl = RTS_CONTROL_DISABLE;
            serialCalls.setCommState(h, &found);
        }
        if (impl_->foundTimeouts)
            serialCalls.setCommTimeouts(h, &*impl_->foundTimeouts);
    }
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        impl_->port = INVALID_HANDLE_VALUE;
        handle_.store(kInvalidHandle, std::memory_order_release);
    }
}

}  // namespace tolv
