// The program's serial port object. Plain C++, no Qt; the OS code lives in serialport_<os>.cpp.
//
// Threads: exactly one controlling thread (the UI thread) calls open(), setLine(), setRts(),
// setDtr(), purge() and close(); exactly one I/O thread (the worker) calls read() and write().
// handle() and the counters may be read from any thread. The two threads may overlap freely:
// close() first wakes a read() or write() that is waiting in the OS, then waits until that call
// has left the descriptor, so the I/O thread never uses a descriptor that is being closed or has
// been reused by a later open. A close therefore returns within a few milliseconds even while
// the worker is inside a long read or a stuck write.
//
// Failure: no operation throws (all are noexcept). An OS failure is recorded in lastError()
// and the call returns normally; an open that fails leaves handle() at -1. A port that hangs up
// (USB adapter unplugged, pty master closed) is recorded as brokenPort(); later reads wait out
// their time-out without touching the descriptor, so a reader never spins. The port still
// counts as open until close().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tolv {

class SerialPort {
  public:
    static constexpr int kInvalidHandle = -1;
    static constexpr int kWriteTimeoutMs = 30000;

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

    // Line parameters: baud, data bits (5-8), parity letter 'N' 'E' 'O', stop-bit code
    // (0 = one, 1 = one and a half, 2 = two), XON/XOFF, RTS/CTS. Parity, when on, is checked
    // and a byte with a parity error is still delivered as received. Nothing on a closed port.
    void setLine(int baud, int bits, char parity, int stop, bool softFlow, bool hardFlow) noexcept;

    void setRts(bool on) noexcept;
    void setDtr(bool on) noexcept;
    // Discards everything queued in either direction, in the driver and in this object.
    void purge() noexcept;

    // I/O thread. Returns at once with everything waiting; else waits at most `timeoutMs` for
    // the first bytes and returns what is waiting then, or "" on time-out, closed or broken port.
    // Every received byte comes back exactly once, in order, NUL and 0xFF included.
    std::string read(int timeoutMs) noexcept;

    // I/O thread. Writes all of `data` and returns when it has left the driver, at most
    // kWriteTimeoutMs later (then the output is flushed and a time-out recorded). Nothing on a
    // closed port.
    void write(const std::string& data) noexcept;

    // Purges, lowers RTS and DTR, releases the port. Harmless when nothing is open.
    void close() noexcept;

    // The OS descriptor (on Windows the handle's value, which always fits 32 bits), or
    // kInvalidHandle exactly when no port is open.
    int handle() const noexcept { return handle_.load(std::memory_order_acquire); }

    // Diagnostics, never needed for normal operation.
    // errno (Windows: GetLastError) of the last failure
    int lastError() const noexcept { return lastError_.load(); }
    bool brokenPort() const noexcept { return broken_.load(); }
    bool paritySupported() const noexcept { return paritySupported_.load(); }
    // Line errors seen: parity errors and breaks (Windows: each kind of line error that one
    // ClearCommError reports, framing and overrun included, counts once).
    std::uint64_t parityErrors() const noexcept { return parityErrors_.load(); }
    std::uint64_t writeTimeouts() const noexcept { return writeTimeouts_.load(); }

    struct Impl;  // per-OS state

  private:
    std::unique_ptr<Impl> impl_;
    std::atomic<int> handle_{kInvalidHandle};
    std::atomic<int> lastError_{0};
    std::atomic<bool> broken_{false};
    std::atomic<bool> paritySupported_{true};
    std::atomic<std::uint64_t> parityErrors_{0};
    std::atomic<std::uint64_t> writeTimeouts_{0};
};

}  // namespace tolv
