// The serial port against pseudo-terminals: the master plays the device.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "serial/openerror.h"
#include "serial/serialport.h"
#include "serial/termiosline_posix.h"
#include "support/serialcontract.h"
#include "support/serialtest.h"
#include "tools/devsim/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tolv::SerialPort;

bool writeToMaster(int master, const std::string& data) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + 2s;
    while (done < data.size() && Clock::now() < deadline) {
        const ssize_t n = ::write(master, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return done == data.size();
}

std::string readFromMaster(int master, std::size_t want) {
    std::string got;
    char buf[4096];
    const auto deadline = Clock::now() + 2s;
    while (got.size() < want && Clock::now() < deadline) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    return got;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using testsupport::readAtLeast;

termios deviceSide(const devsim::PtyPair& pty) {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.master(), &t), 0);
    return t;
}

// The device end of a pseudo-terminal, for the contract every serial port keeps.
class PtyDevice {
  public:
    static constexpr int kRefusedSettings = EINVAL;

    std::string portName() const { return pty_.slavePath(); }
    bool send(const std::string& bytes) { return writeToMaster(pty_.master(), bytes); }
    std::string receive(std::size_t want) { return readFromMaster(pty_.master(), want); }
    void hangUp() { pty_.hangUp(); }

    // The port's own descriptor, the pty's slave, read back.
    static testsupport::LineSeen lineOf(const SerialPort& port) {
        termios t{};
        EXPECT_EQ(tcgetattr(port.handle(), &t), 0);
        testsupport::LineSeen seen;
        for (const int baud : {300, 1200, 2400, 9600, 19200, 57600, 115200, 4000000}) {
            if (tolv::termiosSpeed(baud) == cfgetospeed(&t) && cfgetispeed(&t) == cfgetospeed(&t)) {
                seen.speed = baud;
            }
        }
        seen.moreThanOneStopBit = (t.c_cflag & CSTOPB) != 0;
        seen.xonXoff = (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
        seen.rtsCts = (t.c_cflag & CRTSCTS) != 0;
        return seen;
    }

  private:
    devsim::PtyPair pty_;
};

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialPortContract, ::testing::Types<PtyDevice>);
}  // namespace testsupport

namespace {

class SerialPortPty : public ::testing::Test {
  protected:
    void openPort() {
        port.open(pty.slavePath());
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << "errno " << port.lastError();
    }

    devsim::PtyPair pty;
    SerialPort port;
};

// A line as a terminal leaves it (canonical, echo, XON/XOFF) opens raw, with line errors marked.
TEST_F(SerialPortPty, OpensRaw) {
    termios terminal = deviceSide(pty);
    terminal.c_lflag |= ICANON | ECHO | ISIG;
    terminal.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &terminal), 0);
    openPort();
    const termios t = deviceSide(pty);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(SerialPortPty, ReturnsEverythingWaitingAtOnce) {
    openPort();
    ASSERT_TRUE(writeToMaster(pty.master(), "first\n"));
    ASSERT_TRUE(writeToMaster(pty.master(), "second\n"));
    pollfd p{port.handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(readAtLeast(port, 13), "first\nsecond\n");
}

// A flush of the slave shows up on a packet-mode master as a control byte.
TEST_F(SerialPortPty, OpenAndClosePurgeBothDirections) {
    int on = 1;
    ASSERT_EQ(ioctl(pty.master(), TIOCPKT, &on), 0);
    const auto takeFlushBits = [&] {
        int bits = 0;
        char buf[256];
        ssize_t n;
        while ((n = ::read(pty.master(), buf, sizeof buf)) > 0) {
            if (n == 1)
                bits |= static_cast<unsigned char>(buf[0]);  // a control packet
        }
        return bits & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE);
    };
    EXPECT_EQ(takeFlushBits(), 0);
    openPort();
    EXPECT_EQ(takeFlushBits(), TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE);
    port.close();
    EXPECT_EQ(takeFlushBits(), TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE);
}

TEST_F(SerialPortPty, SecondOpenFailsAndLeavesHolderAlone) {
    openPort();
    ASSERT_FALSE(port.setLine({19200}));
    int on = 1;
    ASSERT_EQ(ioctl(pty.master(), TIOCPKT, &on), 0);

    SerialPort other;
    other.open(pty.slavePath());
    EXPECT_EQ(other.handle(), SerialPort::kInvalidHandle);
    EXPECT_NE(other.lastError(), 0);

    // No flush, no line change on the holder's port, and it still moves data.
    char buf[16];
    EXPECT_LT(::read(pty.master(), buf, sizeof buf), 0);
    const termios t = deviceSide(pty);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    on = 0;
    ASSERT_EQ(ioctl(pty.master(), TIOCPKT, &on), 0);
    ASSERT_TRUE(writeToMaster(pty.master(), "still mine"));
    EXPECT_EQ(readAtLeast(port, 10), "still mine");

    // Once released, the port is free for the other object.
    port.close();
    other.open(pty.slavePath());
    EXPECT_NE(other.handle(), SerialPort::kInvalidHandle);
}

TEST(SerialPortOpen, FailsWithoutThrowing) {
    const char* names[] = {"", "/dev/tolv-no-such-port", "tolv-no-such-port", "/dev/null"};
    for (const char* name : names) {
        SerialPort port;
        port.open(name);
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle) << '"' << name << '"';
        EXPECT_NE(port.lastError(), 0) << '"' << name << '"';
        // Everything else acts on a closed port and does nothing.
        EXPECT_TRUE(port.setLine({}));  // the error of a closed port
        port.setRts(true);
        port.setDtr(true);
        port.purge();
        port.write("abc");
        EXPECT_EQ(port.read(1), "");
        port.close();
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    }
}

TEST(SerialPortOpen, RecordsWhyItFailedUntilTheNextOpen) {
    devsim::PtyPair pty;
    SerialPort holder;
    holder.open(pty.slavePath());
    ASSERT_NE(holder.handle(), SerialPort::kInvalidHandle);
    EXPECT_EQ(holder.openError(), 0);
    const struct {
        std::string name;
        int error;
    } cases[] = {
        {"", ENOENT},
        {"/dev/tolv-no-such-port", ENOENT},
        {"tolv-no-such-port", ENOENT},
        {"/dev/null", ENOTTY},
        {pty.slavePath(), EBUSY},  // held by another: busy, not "try again"
        {"/proc/tolv-no-such-dir/port", ENOENT},
    };
    SerialPort port;
    for (const auto& c : cases) {
        port.open(c.name);
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle) << c.name;
        EXPECT_EQ(port.openError(), c.error) << c.name;
        // Later operations on the closed port leave the reason alone.
        EXPECT_TRUE(port.setLine({}));
        port.setRts(true);
        port.purge();
        EXPECT_EQ(port.openError(), c.error) << c.name;
    }
    holder.close();
    port.open(pty.slavePath());
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_NE(port.lastError(), 0);  // a pty refuses the modem lines; the open still worked
    EXPECT_EQ(port.openError(), 0);
}

TEST(OpenErrorText, SystemWordsAndWhatToDo) {
    const struct {
        std::string port;
        int error;
        std::string text;
    } cases[] = {
        {"ttyUSB0", EACCES,
         "Error on open \"ttyUSB0\" Port: Permission denied - serial ports belong to the group "
         "dialout: sudo usermod -aG dialout $USER, then log in again"},
        {"ttyUSB0", EPERM,
         "Error on open \"ttyUSB0\" Port: Operation not permitted - serial ports belong to the "
         "group dialout: sudo usermod -aG dialout $USER, then log in again"},
        {"ttyUSB0", EBUSY,
         "Error on open \"ttyUSB0\" Port: Device or resource busy - another program holds the "
         "port; close it (fuser /dev/ttyUSB0 shows which)"},
        {"/dev/pts/7", EBUSY,
         "Error on open \"/dev/pts/7\" Port: Device or resource busy - another program holds "
         "the port; close it (fuser /dev/pts/7 shows which)"},
        {"ttyUSB7", ENOENT,
         "Error on open \"ttyUSB7\" Port: No such file or directory - no such device; plug the "
         "adapter in, or choose another port"},
        {"ttyS3", EIO, "Error on open \"ttyS3\" Port: Input/output error"},
        {"ttyS3", ENXIO,
         "Error on open \"ttyS3\" Port: No such device or address - no such device; plug the "
         "adapter in, or choose another port"},
        {"null", ENOTTY,
         "Error on open \"null\" Port: Inappropriate ioctl for device - not a serial port"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolv::openErrorText(c.port, c.error), c.text);
    EXPECT_EQ(tolv::openErrorText("COM3"), "Error on open \"COM3\" Port");
}

// Whatever a run did to the line, closing puts back the settings the port had before the open.
TEST_F(SerialPortPty, CloseLeavesTheLineAsItWasFound) {
    termios user = deviceSide(pty);  // as a user's `stty sane 115200 cstopb ixon` leaves it
    user.c_iflag = ICRNL | IXON | IXANY | IMAXBEL;
    user.c_oflag = OPOST | ONLCR;
    user.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    user.c_cflag = (user.c_cflag & ~(CSIZE | PARENB | PARODD)) | CS7 | CSTOPB | CREAD;
    user.c_cc[VMIN] = 4;
    user.c_cc[VTIME] = 2;
    cfsetispeed(&user, B115200);
    cfsetospeed(&user, B115200);
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &user), 0);
    const termios before = deviceSide(pty);

    for (const int baud : {9600, 19200}) {
        openPort();
        ASSERT_FALSE(port.setLine({baud}));
        ASSERT_EQ(deviceSide(pty).c_lflag & ICANON, 0u) << "not raw while open";
        port.close();
        const termios after = deviceSide(pty);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << baud;
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before)) << baud;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << baud;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << baud;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << baud;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << baud;
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << baud;
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]) << baud;
    }
}

// Every part of a line other than 8E1 reaches the driver and reads back as set, whatever
// tcsetattr() says: it succeeds when anything changed, and glibc's own read-back fails it when
// nothing did. A pty keeps no character frame (it forces 8 data bits and drops PARENB); the
// rest it keeps.
TEST_F(SerialPortPty, SetLineTakesOtherFramesAndReadsThemBack) {
    using tolv::FlowControl;
    using tolv::Parity;
    using tolv::StopBits;
    openPort();
    const struct {
        tolv::LineSettings line;
        speed_t speed;
    } cases[] = {
        {{19200, 7, Parity::Odd, StopBits::Two}, B19200},
        {{19200, 7, Parity::Odd, StopBits::Two}, B19200},  // no change
        {{2400, 5, Parity::None, StopBits::One, FlowControl::RtsCts}, B2400},
        {{57600, 6, Parity::Even, StopBits::Two}, B57600},
        {{1200, 8, Parity::Odd, StopBits::OnePointFive, FlowControl::XonXoff}, B1200},
        {{9600}, B9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tolv::lineSettingsText(c.line));
        const std::error_code err = port.setLine(c.line);
        EXPECT_FALSE(err) << "errno " << err.value();
        const termios t = deviceSide(pty);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.line.stopBits != StopBits::One);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.line.parity == Parity::Odd);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.line.flowControl == FlowControl::RtsCts);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF),
                  c.line.flowControl == FlowControl::XonXoff ? tcflag_t{IXON | IXOFF} : 0u);
        EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
    }
    // The line still carries every byte.
    ASSERT_TRUE(writeToMaster(pty.master(), "7O2"));
    EXPECT_EQ(readAtLeast(port, 3), "7O2");
}

// A refused line is reported, in the log's words, and the line runs on as it was.
TEST_F(SerialPortPty, ARefusedLineIsReportedAndTheLineKept) {
    using tolv::FlowControl;
    using tolv::Parity;
    using tolv::StopBits;
    openPort();
    ASSERT_FALSE(port.setLine({19200, 7, Parity::Odd, StopBits::Two}));
    const std::error_code err = port.setLine({12345});  // no B constant for it
    EXPECT_EQ(err, std::error_code(EINVAL, std::system_category()));
    EXPECT_EQ(port.lastError(), EINVAL);
    const termios t = deviceSide(pty);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    ASSERT_TRUE(writeToMaster(pty.master(), "kept"));
    EXPECT_EQ(readAtLeast(port, 4), "kept");

    const struct {
        tolv::LineSettings line;
        const char* text;
    } texts[] = {
        {{12345}, "Error: the driver of ttyUSB0 refused the line settings 12345 8E1"},
        {{19200, 7, Parity::Odd, StopBits::Two, FlowControl::RtsCts},
         "Error: the driver of ttyUSB0 refused the line settings 19200 7O2, RTS/CTS"},
        {{300, 5, Parity::None, StopBits::OnePointFive, FlowControl::XonXoff},
         "Error: the driver of ttyUSB0 refused the line settings 300 5N1.5, XON/XOFF"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(tolv::lineRefusedText("ttyUSB0", c.line), c.text);
}

// A pty blocks the writer once about 12-14 KB are unread; nobody reads the master here.
TEST_F(SerialPortPty, CloseWakesAStuckWriter) {
    openPort();
    std::atomic<bool> returned{false};
    Clock::duration took{};
    std::thread writer([&] {
        const auto start = Clock::now();
        port.write(std::string(256 * 1024, 'w'));
        took = Clock::now() - start;
        returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned);
    port.close();
    writer.join();
    EXPECT_LT(took, 2s);
    EXPECT_EQ(port.writeTimeouts(), 0u);  // a close is no time-out
}

// Reads of a hung-up port cost the processor nothing while they wait out their time-out.
TEST_F(SerialPortPty, HungUpPortDoesNotSpin) {
    openPort();
    pty.hangUp();
    int reads = 0;
    double cpuMs = 0;
    bool allEmpty = true;
    std::thread reader([&] {
        const double cpu0 = threadCpuMs();
        const auto end = Clock::now() + 200ms;
        while (Clock::now() < end) {
            allEmpty = allEmpty && port.read(10).empty();
            ++reads;
        }
        cpuMs = threadCpuMs() - cpu0;
    });
    reader.join();
    EXPECT_TRUE(port.brokenPort());
    EXPECT_TRUE(allEmpty);
    EXPECT_LT(reads, 100);  // each read sat out its 10 ms
    EXPECT_LT(cpuMs, 50.0);
}

// For ThreadSanitizer: the controlling thread opens and closes while the worker reads and
// writes, and a third thread plays a device that answers.
TEST_F(SerialPortPty, OpenCloseRacesAReadingWritingWorker) {
    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread worker([&] {
        while (!stop) {
            if (port.handle() == SerialPort::kInvalidHandle) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            received += static_cast<long>(port.read(2).size());
            port.write("ping\n");
        }
    });
    std::thread device([&] {
        char buf[4096];
        while (!stop) {
            if (::read(pty.master(), buf, sizeof buf) > 0) {
                [[maybe_unused]] ssize_t n = ::write(pty.master(), "pong\n", 5);
            } else {
                pollfd p{pty.master(), POLLIN, 0};
                ::poll(&p, 1, 5);
            }
        }
    });
    int opened = 0;
    for (int i = 0; i < 300; ++i) {
        port.open(pty.slavePath());
        if (port.handle() != SerialPort::kInvalidHandle)
            ++opened;
        EXPECT_FALSE(port.setLine({}));
        port.setRts(true);
        port.setDtr(true);
        if (i % 3 == 0)
            port.purge();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
        port.close();
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    }
    stop = true;
    worker.join();
    device.join();
    EXPECT_EQ(opened, 300);
    EXPECT_GT(received.load(), 0);
}

}  // namespace
