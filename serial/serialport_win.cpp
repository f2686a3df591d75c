// Serial port on Win32 communications resources.
//
// The port is opened for overlapped I/O. Every wait of a read or write is a wait on the I/O's own
// event together with `wake`, a manual-reset event. close() and purge() set `wake` before they
// take `mutex`, which each whole operation holds; a read or write waiting in the driver therefore
// cancels its request (CancelIoEx), waits for the cancel to complete and leaves the handle before
// it is purged, closed or reused by the next open. `wake` stays set until the control operation
// has finished, so an I/O call that slips in before it takes the mutex returns at once as well.
//
// Reads use the driver's "return what is there, else the first bytes within the time-out" mode
// (COMMTIMEOUTS MAXDWORD / MAXDWORD / time-out), so one request covers the whole wait.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "serial/serialport.h"
#include "settings/wintext_win.h"

namespace tolv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kQueueSize = 4096;
// Bound on one read request; the driver's input queue is kQueueSize.
constexpr DWORD kReadChunk = 16 * kQueueSize;
// How long past its own time-out a read request may stay with the driver before it is cancelled:
// a driver that ignores the time-outs must not hold the worker.
constexpr DWORD kDriverGraceMs = 1000;

// Errors after which the handle leads nowhere: the adapter was unplugged or its driver gave up.
// ERROR_OPERATION_ABORTED is not among them: that is our own cancel, or a purge.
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

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// "COM3" and "com12" become \\.\COM3 and \\.\com12: the device namespace is the only form that
// reaches COM10 and higher. A name already starting with "\\" is used as given.
std::wstring devicePath(const std::string& name) {
    std::wstring wide = toWide(name);
    if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\')
        return wide;
    return L"\\\\.\\" + wide;
}

std::optional<BYTE> parityCode(char letter) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
        case 'N':
            return static_cast<BYTE>(NOPARITY);
        case 'E':
            return static_cast<BYTE>(EVENPARITY);
        case 'O':
            return static_cast<BYTE>(ODDPARITY);
        case 'M':
            return static_cast<BYTE>(MARKPARITY);
        case 'S':
            return static_cast<BYTE>(SPACEPARITY);
        default:
            return std::nullopt;
    }
}

std::optional<BYTE> stopCode(int stop) {
    switch (stop) {
        case 0:
            return static_cast<BYTE>(ONESTOPBIT);
        case 1:
            return static_cast<BYTE>(ONE5STOPBITS);
        case 2:
            return static_cast<BYTE>(TWOSTOPBITS);
        default:
            return std::nullopt;
    }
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

// Applies `want` and reads back into `got` what the driver kept. A driver that dropped only the
// parity may answer ERROR_INVALID_PARAMETER although it applied the rest (Wine on a pty, whose
// C library reads the settings back): the driver's copy is the judge then. Returns 0 when the
// settings hold, else the error; `tolerated` gets the error that was overruled.
DWORD applyState(HANDLE h, DCB& want, DCB& got, DWORD& tolerated) {
    const bool setOk = ::SetCommState(h, &want);
    const DWORD setErr = setOk ? 0 : ::GetLastError();
    got = DCB{};
    got.DCBlength = sizeof got;
    const bool readOk = ::GetCommState(h, &got);
    if (setOk)
        return 0;
    if (setErr == ERROR_INVALID_PARAMETER && readOk && keptWhatMatters(want, got)) {
        tolerated = setErr;
        return 0;
    }
    return setErr;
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

}  // namespace

struct SerialPort::Impl {
    std::mutex mutex;                    // held over each whole operation
    HANDLE port = INVALID_HANDLE_VALUE;  // guarded by mutex; handle_ mirrors it
    HANDLE wake = nullptr;               // manual-reset event, see the top of this file
    HANDLE readDone = nullptr;           // events of the overlapped requests
    HANDLE writeDone = nullptr;
    DWORD readTimeoutMs = MAXDWORD - 1;  // what the driver's COMMTIMEOUTS hold now
    bool rts = false;                    // the modem lines as we last set them
    bool dtr = false;

    // Starts an overlapped request through `start` and waits up to `ms` for it together with
    // the wake-up. On a wake-up or after `ms` the request is cancelled and its completion
    // awaited, so the buffer and OVERLAPPED are free on return; what it moved until then is kept.
    // Returns the bytes moved; `err` gets 0, the request's error, WAIT_TIMEOUT, or
    // ERROR_OPERATION_ABORTED for a wake-up.
    template <typename Start>
    DWORD transfer(Start start, DWORD ms, DWORD& err, HANDLE done = nullptr) const {
        OVERLAPPED ov{};
        ov.hEvent = done != nullptr ? done : readDone;
        ::ResetEvent(ov.hEvent);
        DWORD moved = 0;
        if (start(&ov)) {
            err = ::GetOverlappedResult(port, &ov, &moved, FALSE) ? 0 : ::GetLastError();
            return moved;
        }
        err = ::GetLastError();
        if (err != ERROR_IO_PENDING)
            return 0;
        const HANDLE handles[2] = {ov.hEvent, wake};
        const DWORD r = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, ms);
        if (r == WAIT_OBJECT_0) {
            err = ::GetOverlappedResult(port, &ov, &moved, FALSE) ? 0 : ::GetLastError();
            return moved;
        }
        ::CancelIoEx(port, &ov);
        if (::GetOverlappedResult(port, &ov, &moved, TRUE)) {
            err = 0;  // it completed meanwhile
            return moved;
        }
        err = ::GetLastError();
        if (err == ERROR_OPERATION_ABORTED && r != WAIT_OBJECT_0 + 1)
            err = WAIT_TIMEOUT;
        return moved;
    }

    // Waits up to `ms` for the wake-up alone; true if it came.
    bool waitWake(int ms) const {
        if (wake == nullptr) {
            ::Sleep(static_cast<DWORD>(ms));
            return false;
        }
        return ::WaitForSingleObject(wake, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    }

    void signalWake() const {
        if (wake != nullptr)
            ::SetEvent(wake);
    }
    void clearWake() const {
        if (wake != nullptr)
            ::ResetEvent(wake);
    }

    bool setReadTimeout(DWORD ms) {
        if (ms == readTimeoutMs)
            return true;
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        // 0 would mean "wait for ever" in this mode; a read with no time-out must return at once.
        t.ReadTotalTimeoutConstant = std::max<DWORD>(ms, 1);
        if (ms == 0) {
            t.ReadTotalTimeoutMultiplier = 0;
            t.ReadTotalTimeoutConstant = 0;
        }
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 0;  // writes are bounded by our own wait
        if (!::SetCommTimeouts(port, &t))
            return false;
        readTimeoutMs = ms;
        return true;
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
    // Without the events everything still works, only a close has to wait for the worker's
    // current call to end, and I/O falls back to waiting on the handle itself.
    impl_->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl_->readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl_->writeDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

SerialPort::~SerialPort() {
    close();
    for (HANDLE h : {impl_->wake, impl_->readDone, impl_->writeDone}) {
        if (h != nullptr)
            ::CloseHandle(h);
    }
}

void SerialPort::open(const std::string& name) noexcept {
    std::lock_guard lock(impl_->mutex);
    if (impl_->port != INVALID_HANDLE_VALUE)
        return;
    if (name.empty()) {
        lastError_ = ERROR_FILE_NOT_FOUND;
        return;
    }
    if (impl_->readDone == nullptr || impl_->writeDone == nullptr) {
        lastError_ = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    std::wstring path;
    try {
        path = devicePath(name);
    } catch (...) {
        lastError_ = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }

    // No sharing: the system refuses a second open of a COM port anyway, and this says so.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError_ = static_cast<int>(::GetLastError());
        return;
    }
    const auto fail = [&](DWORD err) {
        lastError_ = static_cast<int>(err);
        ::CloseHandle(h);
    };
    // A file or pipe that happens to carry the name is no port; SetCommState below tells the
    // other devices apart. The state is ours entirely, so it is not read first: what the
    // previous user left (on a line it hung up, say) need not be valid to set again.
    if (::GetFileType(h) != FILE_TYPE_CHAR) {
        fail(ERROR_NOT_SUPPORTED);
        return;
    }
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
    paritySupported_ = got.Parity == EVENPARITY;

    impl_->port = h;
    impl_->readTimeoutMs = MAXDWORD - 1;
    if (!impl_->setReadTimeout(0)) {
        impl_->port = INVALID_HANDLE_VALUE;
        fail(::GetLastError());
        return;
    }
    // Fails with ERROR_NOT_SUPPORTED where there are no modem lines; the open stands.
    if (!::EscapeCommFunction(h, SETRTS) || !::EscapeCommFunction(h, SETDTR))
        lastError_ = static_cast<int>(::GetLastError());
    impl_->rts = impl_->dtr = true;
    if (!::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        lastError_ = static_cast<int>(::GetLastError());
    DWORD errors = 0;
    ::ClearCommError(h, &errors, nullptr);  // forget what happened before we came
    broken_ = false;
    handle_.store(static_cast<int>(::HandleToLong(h)), std::memory_order_release);
}

void SerialPort::setLine(int baud, int bits, char parity, int stop, bool softFlow,
                         bool hardFlow) noexcept {
    std::lock_guard lock(impl_->mutex);
    const HANDLE h = impl_->port;
    if (h == INVALID_HANDLE_VALUE)
        return;
    const std::optional<BYTE> parityByte = parityCode(parity);
    const std::optional<BYTE> stopByte = stopCode(stop);
    if (baud <= 0 || bits < 5 || bits > 8 || !parityByte || !stopByte) {
        lastError_ = ERROR_INVALID_PARAMETER;
        return;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        const DWORD err = ::GetLastError();
        lastError_ = static_cast<int>(err);
        if (isGoneError(err))
            broken_ = true;
        return;
    }
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = static_cast<BYTE>(bits);
    dcb.Parity = *parityByte;
    dcb.StopBits = *stopByte;
    makeOurs(dcb, impl_->rts, impl_->dtr);
    if (softFlow) {
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
    }
    if (hardFlow) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    DCB got{};
    DWORD tolerated = 0;
    if (const DWORD err = applyState(h, dcb, got, tolerated)) {
        // A real failure: recorded, and the line is left as the driver has it.
        lastError_ = static_cast<int>(err);
        if (isGoneError(err))
            broken_ = true;
        return;
    }
    if (tolerated != 0)
        lastError_ = static_cast<int>(tolerated);
    paritySupported_ = *parityByte == NOPARITY || got.Parity == dcb.Parity;
}

namespace {

void escape(HANDLE h, DWORD function, std::atomic<int>& lastError) {
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (!::EscapeCommFunction(h, function))
        lastError = static_cast<int>(::GetLastError());
}

}  // namespace

void SerialPort::setRts(bool on) noexcept {
    std::lock_guard lock(impl_->mutex);
    escape(impl_->port, on ? SETRTS : CLRRTS, lastError_);
    if (impl_->port != INVALID_HANDLE_VALUE)
        impl_->rts = on;
}

void SerialPort::setDtr(bool on) noexcept {
    std::lock_guard lock(impl_->mutex);
    escape(impl_->port, on ? SETDTR : CLRDTR, lastError_);
    if (impl_->port != INVALID_HANDLE_VALUE)
        impl_->dtr = on;
}

void SerialPort::purge() noexcept {
    impl_->signalWake();  // abort a read or write under way
    std::lock_guard lock(impl_->mutex);
    if (impl_->port != INVALID_HANDLE_VALUE &&
        !::PurgeComm(impl_->port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        lastError_ = static_cast<int>(::GetLastError());
    impl_->clearWake();
}

std::string SerialPort::read(int timeoutMs) noexcept {
    std::lock_guard lock(impl_->mutex);
    const HANDLE h = impl_->port;
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const DWORD wait = static_cast<DWORD>(std::max(0, timeoutMs));
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait);
    // A port that is gone is never asked again: only the time-out is sat out, so the caller's
    // loop keeps its pace.
    const auto sitOut = [&] {
        impl_->waitWake(msLeft(deadline));
        return std::string();
    };
    // Records an error of the driver; false when the port is gone.
    const auto record = [&](DWORD err) {
        lastError_ = static_cast<int>(err);
        if (isGoneError(err))
            broken_ = true;
        return !broken_;
    };
    // Bytes waiting in the driver, line errors counted; nullopt when the port is gone.
    const auto waiting = [&]() -> std::optional<DWORD> {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(h, &errors, &stat)) {
            if (!record(::GetLastError()))
                return std::nullopt;
            return 0;
        }
        if (const std::uint64_t n = lineErrorCount(errors); n != 0)
            parityErrors_ += n;
        return stat.cbInQue;
    };
    if (broken_)
        return sitOut();

    try {
        std::optional<DWORD> queued = waiting();
        if (!queued)
            return sitOut();
        if (!impl_->setReadTimeout(wait) && !record(::GetLastError()))
            return sitOut();

        std::string out;
        if (*queued == 0) {
            // Nothing waiting: one byte, the first to arrive within the time-out. Our own wait
            // bounds it, since drivers differ in how they keep read time-outs on overlapped
            // requests.
            char first = 0;
            DWORD err = 0;
            const DWORD got = impl_->transfer(
                [&](OVERLAPPED* ov) { return ::ReadFile(h, &first, 1, nullptr, ov); }, wait, err);
            if (got == 1)
                out.push_back(first);
            if (err != 0 && err != ERROR_OPERATION_ABORTED && err != WAIT_TIMEOUT && !record(err) &&
                out.empty())
                return sitOut();
            if (err == ERROR_OPERATION_ABORTED || out.empty()) {
                // A wake-up ends the read at once. A driver that says "nothing" before the time
                // is up (a device at its end) must not make the caller spin.
                if (err != ERROR_OPERATION_ABORTED && msLeft(deadline) > 0)
                    impl_->waitWake(msLeft(deadline));
                return out;
            }
            queued = waiting();
            if (!queued)
                return out;
        }
        // Everything that is waiting now, which the driver hands over at once.
        if (*queued > 0) {
            const std::size_t have = out.size();
            const DWORD want = std::min<DWORD>(*queued, kReadChunk);
            out.resize(have + want);
            DWORD err = 0;
            const DWORD got = impl_->transfer(
                [&](OVERLAPPED* ov) { return ::ReadFile(h, out.data() + have, want, nullptr, ov); },
                kDriverGraceMs, err);
            out.resize(have + got);
            if (err != 0 && err != ERROR_OPERATION_ABORTED && err != WAIT_TIMEOUT)
                record(err);
        }
        return out;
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);

    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kReadChunk));
        DWORD err = 0;
        const DWORD wrote = impl_->transfer(
            [&](OVERLAPPED* ov) { return ::WriteFile(h, data.data() + done, chunk, nullptr, ov); },
            static_cast<DWORD>(msLeft(deadline)), err, impl_->writeDone);
        done += wrote;
        if (err == ERROR_OPERATION_ABORTED)
            return;  // close or purge
        if (err == WAIT_TIMEOUT || (err == 0 && wrote == 0 && msLeft(deadline) <= 0)) {
            ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
            ++writeTimeouts_;
            lastError_ = WAIT_TIMEOUT;
            return;
        }
        if (err != 0) {
            lastError_ = static_cast<int>(err);
            if (isGoneError(err))
                broken_ = true;
            return;
        }
        if (wrote == 0 && impl_->waitWake(1))
            return;  // a driver that takes nothing: no spinning, and a close still gets through
    }
}

void SerialPort::close() noexcept {
    impl_->signalWake();  // get the worker out of the driver before the handle goes
    std::lock_guard lock(impl_->mutex);
    const HANDLE h = impl_->port;
    if (h != INVALID_HANDLE_VALUE) {
        ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        // Fail where there are no modem lines, or once the adapter is gone: nothing to do then.
        ::EscapeCommFunction(h, CLRRTS);
        ::EscapeCommFunction(h, CLRDTR);
        ::CloseHandle(h);
        impl_->port = INVALID_HANDLE_VALUE;
        handle_.store(kInvalidHandle, std::memory_order_release);
    }
    impl_->clearWake();
}

}  // namespace tolv
