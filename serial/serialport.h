// The program's serial port object. Plain C++, no Qt; the OS code lives in serialport_<os>.cpp.
//
// Threads: exactly one controlling thread (the poll session's) calls open(), setLine(), setRts(),
// setDtr(), purge() and close(); exactly one I/O thread (the worker) calls read(), write() and
// waitForWake(). wake(), handle() and the counters may be called from any thread. The two
// threads may overlap freely: every control operation first wakes a read() or write() that is
// waiting in the OS, then waits until that call has left the descriptor, so the I/O thread never
// uses a descriptor that is being changed, closed or reused by a later open. A control operation
// therefore returns within a few milliseconds even while the worker is inside a read without
// time-out or a stuck write.
//
// Waiting for work: the I/O thread never needs a clock. read(kNoTimeout) waits until received
// bytes are waiting or someone calls wake(); waitForWake() (for when no port is open) waits for
// the wake-up alone. wake() is how the other threads hand the I/O thread work: a frame to write,
// a stop request. open() and close() call it themselves. A wake-up that comes while the I/O
// thread is not waiting is kept, one only (several coalesce), and ends its next wait at once, so
// an I/O thread that checks for work and then waits never misses work handed over in between.
// A wait consumes the wake-up that ended it. Should the OS refuse the wake-up's resources, the
// waits end every 10 ms instead: work is then polled for, never missed. On Linux the wake-up is an
// eventfd in every poll() set; a Win32 port has an auto-reset event that every
// WaitForMultipleObjects includes together with the overlapped read's (or WaitCommEvent's) event.
// The control operations' own way of getting the I/O thread out of the OS (Linux: a second
// eventfd; Win32: CancelIoEx or a second event) must be kept apart from the wake-up, so that
// ending a wait for a control operation never consumes a wake-up meant for work.
// The worker (worker.cpp) uses it so: no port open -> waitForWake(kNoTimeout); else
// read(a frame waiting ? 0 : kNoTimeout), hand over the lines, write the slot's frame.
//
// Failure: no operation throws (all are noexcept). An OS failure is recorded in lastError()
// and the call returns normally; an open that fails leaves handle() at -1. A port that hangs up
// (USB adapter unplugged, pty master closed) is recorded as brokenPort(): the read that finds it
// returns at once, and later reads wait for a wake-up or their time-out without touching the
// descriptor again, so a reader never spins. The port still counts as open until close().
// On Windows a driver that keeps failing reads or writes counts as hung up too, whatever its
// errors (serialcalls_win.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "common/linesettings.h"

namespace tolv {

class SerialPort {
  public:
    static constexpr int kInvalidHandle = -1;
    static constexpr int kWriteTimeoutMs = 30000;
    static constexpr int kNoTimeout = -1;  // for read() and waitForWake(): wait until woken

    SerialPort();
    ~SerialPort();  // closes the port first
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `name` for this process alone, raw, 9600 8E1 until setLine(), then raises RTS and
    // DTR and purges. Ignored while a port is open.
    //   Linux: flock and TIOCEXCL; a bare name ("ttyUSB0") means /dev/<name>, a name starting
    //   with '/' is opened as given.
    //   Windows: no sharing; "COM3" means \\.\COM3 (so COM10 and up work, in any letter case),
    //   a name starting with "\\" is opened as given. Names are UTF-8.
    void open(const std::string& name) noexcept;

    // The line's speed, data bits, parity, stop bits and flow control (RTS and DTR are set by
    // setRts() and setDtr()). Parity, when on, is checked and a byte with a parity error is still
    // delivered as received. Returns nothing when the line runs so; else the system's error, also
    // kept in lastError(), and the line stays as it was: EINVAL (Windows:
    // ERROR_INVALID_PARAMETER) for settings out of range or not kept by the driver. On a closed
    // port EBADF (Windows: ERROR_INVALID_HANDLE), and lastError() is left alone.
    //   Linux: only the speeds termios has a B constant for; the driver's settings are read back
    //   and compared, since tcsetattr() succeeds when any part was taken. Parity is not
    //   compared, nor are a pseudo-terminal's data bits (it has no character frame).
    //   Windows: SetCommState failing, unless only the parity was dropped (parityDropped()).
    [[nodiscard]] std::error_code setLine(const LineSettings& line) noexcept;

    void setRts(bool on) noexcept;
    void setDtr(bool on) noexcept;
    // Discards everything queued in either direction, in the driver and in this object.
    void purge() noexcept;

    // I/O thread. Returns at once with everything waiting; else waits at most `timeoutMs`
    // (kNoTimeout: no limit) for the first bytes and returns what is waiting then. Returns ""
    // at once on a closed port, and "" when the wait ends by time-out, by wake() or by a control
    // operation. Every received byte comes back exactly once, in order, NUL and 0xFF included.
    std::string read(int timeoutMs) noexcept;

    // I/O thread. Waits until wake() is called or `timeoutMs` (kNoTimeout: no limit) passed;
    // true if woken. Watches no port: meant for while none is open.
    bool waitForWake(int timeoutMs) noexcept;

    // Any thread. Ends the I/O thread's current wait, or its next one if it is not waiting.
    void wake() noexcept;

    // I/O thread. Writes all of `data` and returns when it has left the driver, at most
    // kWriteTimeoutMs later (then the output is flushed and a time-out recorded). Nothing on a
    // closed or broken port. A control operation ends a write that is waiting; wake() does not.
    void write(const std::string& data) noexcept;

    // Purges, lowers RTS and DTR, releases the port. Harmless when nothing is open. Windows: the
    // line found at open is put back with RTS and DTR held low.
    void close() noexcept;

    // The OS descriptor (on Windows the handle's value, which always fits 32 bits), or
    // kInvalidHandle exactly when no port is open.
    int handle() const noexcept { return handle_.load(std::memory_order_acquire); }

    // Diagnostics, never needed for normal operation.
    // errno (Windows: GetLastError) of the last failure
    int lastError() const noexcept { return lastError_.load(); }
    // Why the last open() failed (an errno, Windows: GetLastError; EBUSY when another holder
    // has the port locked), or 0 when it succeeded. Unlike lastError(), later operations leave
    // it alone.
    int openError() const noexcept { return openError_.load(); }
    bool brokenPort() const noexcept { return broken_.load(); }
    // Whether the driver took the line settings of the last open() or setLine() but not the
    // parity they asked for, so the line runs without parity. Windows only: a driver may answer
    // so (a pseudo-terminal under Wine always does), and the port is used all the same.
    bool parityDropped() const noexcept { return parityDropped_.load(); }
    // Line errors seen: parity errors and breaks (Windows: each kind of line error that one
    // ClearCommError reports, framing and overrun included, counts once).
    std::uint64_t parityErrors() const noexcept { return parityErrors_.load(); }
    std::uint64_t writeTimeouts() const noexcept { return writeTimeouts_.load(); }
    std::uint64_t bytesWritten() const noexcept { return bytesWritten_.load(); }
    // Writes the driver failed (time-outs not included, see writeTimeouts()), and the error of
    // the last of them (0 before the first). lastError() may since tell of a read.
    std::uint64_t writeErrors() const noexcept { return writeErrors_.load(); }
    int lastWriteError() const noexcept { return lastWriteError_.load(); }
    // Windows: the port was lost because its driver kept a read or write after its cancel; such
    // a driver may hold any further call as well, so close() only closes the handle, and the
    // adapter may need unplugging or the machine a restart before the port works again. Always
    // false on Linux. Cleared by the next open().
    bool requestKept() const noexcept { return requestKept_.load(); }

    struct Impl;  // per-OS state

  private:
    // Records `err` as lastError() and returns it as the call's error.
    std::error_code failed(int err) noexcept {
        lastError_ = err;
        return {err, std::system_category()};
    }

    // The OS's part of open() and close(); each takes the control lock itself.
    void openPort(const std::string& name) noexcept;
    void closePort() noexcept;

    std::unique_ptr<Impl> impl_;
    std::atomic<int> handle_{kInvalidHandle};
    std::atomic<int> lastError_{0};
    std::atomic<int> openError_{0};
    std::atomic<bool> broken_{false};
    std::atomic<bool> parityDropped_{false};
    std::atomic<std::uint64_t> parityErrors_{0};
    std::atomic<std::uint64_t> writeTimeouts_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> writeErrors_{0};
    std::atomic<int> lastWriteError_{0};
    std::atomic<bool> requestKept_{false};
};

}  // namespace tolv
