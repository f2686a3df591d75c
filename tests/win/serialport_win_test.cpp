// The Win32 serial layer against the simulated device. tools/windows/test.sh starts one device
// per COM port and names the ports in the environment:
//   TOLV_TEST_PORT         answers every request correctly
//   TOLV_TEST_PORT_PIECES  answers in pieces with NUL bytes spread over each reply
//   TOLV_TEST_PORT_HANGUP  answers one cycle, then hangs up like an unplugged adapter
// Under Wine a COM port is a pseudo-terminal: the modem-line calls fail there (error 50), even
// parity is not kept, and bytes may arrive some 10 ms late, so those are not asserted here.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "poll/frames.h"
#include "serial/serialport.h"
#include "support/serialtest.h"
#include "win/wine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::runningUnderWine;
using tolv::SerialPort;

std::string portFromEnv(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
}

std::string withoutNul(std::string s) {
    std::erase(s, '\0');
    return s;
}

using testsupport::controlOperationsReturnWhileReading;
using testsupport::EndedRead;
using testsupport::readAtLeast;
using testsupport::readEndedBy;

// Wine takes longer than Linux to settle a reader into its wait.
constexpr std::chrono::milliseconds kSettle{200};

class SerialPortWin : public ::testing::Test {
  protected:
    void SetUp() override {
        name = portFromEnv("TOLV_TEST_PORT");
        ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
    }
    std::string name;
};

TEST_F(SerialPortWin, OpensTalksToTheDeviceAndCloses) {
    SerialPort port;
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << "error " << port.lastError();
    (void)port.setLine({});
    // A pseudo-terminal keeps no parity, and the port is served all the same.
    if (runningUnderWine()) {
        EXPECT_TRUE(port.parityDropped());
    }
    port.setRts(true);
    port.setDtr(true);
    port.purge();
    const std::pair<const std::string*, const std::string*> steps[] = {
        {&tolv::kRequest1, &tolv::kReply1},
        {&tolv::kRequest2, &tolv::kReply2},
        {&tolv::kRequest3, &tolv::kReply3}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [request, reply] : steps) {
            port.write(*request);
            EXPECT_EQ(readAtLeast(port, reply->size()), *reply);
        }
    }
    EXPECT_EQ(port.writeTimeouts(), 0u);
    EXPECT_EQ(port.bytesWritten(), 9 * tolv::kRequest1.size());
    EXPECT_FALSE(port.brokenPort());
    port.close();
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_EQ(port.read(10), "");
    port.write(tolv::kRequest1);  // nothing happens on a closed port
}

// COM names do not depend on letter case on Windows; the device namespace form works as given.
TEST_F(SerialPortWin, NameFormsAndReopening) {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& form : {name, lower, "\\\\.\\" + name}) {
        for (int i = 0; i < 5; ++i) {
            SerialPort port;
            port.open(form);
            ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << form << " #" << i;
            port.write(tolv::kRequest1);
            EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1) << form;
        }
    }
}

TEST_F(SerialPortWin, OpenWhileOpenIsIgnored) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    const int held = port.handle();
    port.open(name);
    EXPECT_EQ(port.handle(), held);
    port.write(tolv::kRequest2);
    EXPECT_EQ(readAtLeast(port, tolv::kReply2.size()), tolv::kReply2);
}

// Windows refuses a second open of a COM port; Wine does not keep share modes on devices.
TEST_F(SerialPortWin, SecondOpenIsRefused) {
    if (runningUnderWine())
        GTEST_SKIP() << "Wine does not keep share modes on devices";
    SerialPort first;
    first.open(name);
    ASSERT_NE(first.handle(), SerialPort::kInvalidHandle);
    SerialPort second;
    second.open(name);
    EXPECT_EQ(second.handle(), SerialPort::kInvalidHandle);
    EXPECT_NE(second.lastError(), 0);
    first.write(tolv::kRequest2);
    EXPECT_EQ(readAtLeast(first, tolv::kReply2.size()), tolv::kReply2);
}

TEST(SerialPortWinOpen, FailsWithoutThrowing) {
    for (const char* bad : {"", "COM250", "NOPORT", "\\\\.\\NUL", "C:\\windows"}) {
        SerialPort port;
        port.open(bad);
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle) << bad;
        EXPECT_NE(port.lastError(), 0) << bad;
        EXPECT_EQ(port.read(0), "");
    }
}

TEST_F(SerialPortWin, ReadTimeOutGivesEmptyWithoutSpinning) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    const auto start = Clock::now();
    int reads = 0;
    while (Clock::now() - start < 300ms) {
        EXPECT_EQ(port.read(10), "");
        ++reads;
    }
    // Each empty read sits out its 10 ms.
    EXPECT_LE(reads, 40);
    EXPECT_GE(reads, 5);
}

TEST_F(SerialPortWin, ReturnsEverythingWaitingAtOnce) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.write(tolv::kRequest1 + tolv::kRequest2 + tolv::kRequest3);
    std::this_thread::sleep_for(300ms);  // all three replies are waiting now
    EXPECT_EQ(port.read(10), tolv::kReply1 + tolv::kReply2 + tolv::kReply3);
}

TEST_F(SerialPortWin, PurgeDiscardsWaitingInput) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.write(tolv::kRequest1);
    std::this_thread::sleep_for(300ms);
    port.purge();
    EXPECT_EQ(port.read(50), "");
    port.write(tolv::kRequest3);
    EXPECT_EQ(readAtLeast(port, tolv::kReply3.size()), tolv::kReply3);
}

TEST_F(SerialPortWin, SetLineRejectsNonsenseAndKeepsTheLine) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_TRUE(port.setLine({9600, 9}));
    EXPECT_NE(port.lastError(), 0);
    EXPECT_TRUE(port.setLine({9600, 8, static_cast<tolv::Parity>(7)}));
    EXPECT_TRUE(port.setLine({9600, 8, tolv::Parity::Even, static_cast<tolv::StopBits>(7)}));
    EXPECT_TRUE(port.setLine({0}));
    EXPECT_FALSE(port.setLine({}));
    port.write(tolv::kRequest2);
    EXPECT_EQ(readAtLeast(port, tolv::kReply2.size()), tolv::kReply2);
}

// Whatever a run did to the line, closing puts back the settings the port had before the open.
// (Under Wine the line is a pty's: it keeps the speed and the stop bits, not the parity, and
// time-outs belong to a handle, not to the port.)
TEST_F(SerialPortWin, CloseLeavesTheLineAsItWasFound) {
    const std::wstring device = L"\\\\.\\" + std::wstring(name.begin(), name.end());
    const auto withRaw = [&](auto use) {
        const HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
        use(h);
        ::CloseHandle(h);
    };
    DCB user{};
    user.DCBlength = sizeof user;
    withRaw([&](HANDLE h) {
        ASSERT_TRUE(::GetCommState(h, &user));
        user.BaudRate = 19200;
        user.StopBits = TWOSTOPBITS;
        ASSERT_TRUE(::SetCommState(h, &user));
    });

    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    (void)port.setLine({115200});
    port.write(tolv::kRequest1);
    EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1);
    port.close();

    withRaw([&](HANDLE h) {
        DCB after{};
        after.DCBlength = sizeof after;
        ASSERT_TRUE(::GetCommState(h, &after));
        EXPECT_EQ(after.BaudRate, 19200u);
        EXPECT_EQ(after.StopBits, TWOSTOPBITS);
        // The next user of the port is not left with the test's settings either.
        user.BaudRate = 9600;
        user.StopBits = ONESTOPBIT;
        ::SetCommState(h, &user);
    });
}

TEST_F(SerialPortWin, CloseEndsAReaderAtOnce) {
    SerialPort port;
    for (const int timeoutMs : {20000, SerialPort::kNoTimeout}) {
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
        port.waitForWake(0);  // the open's own wake-up, meant for an idle I/O thread
        const EndedRead r = readEndedBy(
            port, timeoutMs, [&] { port.close(); }, kSettle);
        EXPECT_EQ(r.got, "");
        EXPECT_LT(r.took, 5s);
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    }
    // The port is free again for the next open.
    SerialPort again;
    again.open(name);
    EXPECT_NE(again.handle(), SerialPort::kInvalidHandle);
}

// The I/O thread's waits without time-out end for a wake-up; one that came while nobody waited
// ends the next wait (several count as one), and a wait consumes it.
TEST_F(SerialPortWin, WakeEndsWaitsAndIsKeptUntilAWaitTakesIt) {
    SerialPort port;
    port.wake();
    EXPECT_TRUE(port.waitForWake(5000));  // kept
    EXPECT_FALSE(port.waitForWake(0));    // consumed
    port.wake();
    port.wake();
    EXPECT_TRUE(port.waitForWake(5000));
    EXPECT_FALSE(port.waitForWake(0));  // coalesced

    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_TRUE(port.waitForWake(5000)) << "open() wakes the I/O thread";
    EXPECT_EQ(readEndedBy(
                  port, SerialPort::kNoTimeout, [&] { port.wake(); }, kSettle)
                  .got,
              "");

    // A reply comes to a reader that waits without time-out, whole or in pieces.
    port.write(tolv::kRequest1);
    std::string got;
    while (got.size() < tolv::kReply1.size())
        got += port.read(SerialPort::kNoTimeout);
    EXPECT_EQ(got, tolv::kReply1);

    // Bytes already waiting come before a pending wake-up; the wake-up still ends the next wait.
    port.write(tolv::kRequest2);
    std::this_thread::sleep_for(300ms);
    port.wake();
    EXPECT_EQ(port.read(SerialPort::kNoTimeout), tolv::kReply2);
    EXPECT_EQ(port.read(SerialPort::kNoTimeout), "");

    port.close();
    EXPECT_TRUE(port.waitForWake(5000)) << "close() wakes the I/O thread";
}

// A reader that waits without time-out must not hold up the controlling thread: each control
// operation gets it out of the driver, and it reads on afterwards.
TEST_F(SerialPortWin, ControlOperationsDoNotWaitForAReaderWithoutTimeOut) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    std::atomic<bool> stop{false};
    std::atomic<bool> send{false};
    std::string got;
    std::atomic<std::size_t> gotSize{0};
    std::thread reader([&] {  // the I/O thread: reads and writes
        while (!stop) {
            if (send.exchange(false))
                port.write(tolv::kRequest3);
            got += port.read(SerialPort::kNoTimeout);
            gotSize = got.size();
        }
    });
    controlOperationsReturnWhileReading(port, 50ms);
    send = true;
    port.wake();
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline && gotSize < tolv::kReply3.size())
        std::this_thread::sleep_for(5ms);
    stop = true;
    port.wake();
    reader.join();
    EXPECT_EQ(got, tolv::kReply3);
}

// The worker's loop and the UI thread's open and close, overlapping freely.
TEST_F(SerialPortWin, OpenCloseRacesAReadingWritingWorker) {
    SerialPort port;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            if (port.handle() == SerialPort::kInvalidHandle) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            port.read(10);
            port.write(tolv::kRequest1);
        }
    });
    for (int i = 0; i < 30; ++i) {
        port.open(name);
        EXPECT_NE(port.handle(), SerialPort::kInvalidHandle) << i;
        std::this_thread::sleep_for(20ms);
        port.close();
    }
    stop = true;
    worker.join();
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.read(100);  // what the last round left
    port.purge();
    port.write(tolv::kRequest3);
    std::string got = readAtLeast(port, tolv::kReply3.size());
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tolv::kReply3.size())), tolv::kReply3);
}

TEST(SerialPortWinPieces, NulBytesAndPiecesArriveAsSent) {
    const std::string name = portFromEnv("TOLV_TEST_PORT_PIECES");
    ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.write(tolv::kRequest1);
    std::string got;
    const auto deadline = Clock::now() + 3s;
    while (withoutNul(got).size() < tolv::kReply1.size() && Clock::now() < deadline)
        got += port.read(10);
    EXPECT_EQ(withoutNul(got), tolv::kReply1);
    EXPECT_GT(got.size(), tolv::kReply1.size()) << "the NUL bytes were dropped";
}

TEST(SerialPortWinHangUp, UnpluggedAdapterIsReportedAndNeverSpunOn) {
    const std::string name = portFromEnv("TOLV_TEST_PORT_HANGUP");
    ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    for (const auto& [request, reply] :
         {std::pair{&tolv::kRequest1, &tolv::kReply1}, std::pair{&tolv::kRequest2, &tolv::kReply2},
          std::pair{&tolv::kRequest3, &tolv::kReply3}}) {
        port.write(*request);
        ASSERT_EQ(readAtLeast(port, reply->size()), *reply);
    }
    port.write(tolv::kRequest1);  // the device hangs up instead of answering
    const auto deadline = Clock::now() + 5s;
    while (!port.brokenPort() && Clock::now() < deadline)
        port.read(10);
    EXPECT_TRUE(port.brokenPort());
    // From now on a read only sits out its time-out.
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(port.read(10), "");
    EXPECT_GE(Clock::now() - start, 150ms);
    // Without a time-out the reader waits for a wake-up alone, never on the handle.
    EXPECT_EQ(readEndedBy(
                  port, SerialPort::kNoTimeout, [&] { port.wake(); }, kSettle)
                  .got,
              "");
    const auto writeStart = Clock::now();
    port.write(tolv::kRequest2);
    EXPECT_LT(Clock::now() - writeStart, 1s);
    EXPECT_NE(port.handle(), SerialPort::kInvalidHandle);  // open until closed
    port.close();
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
}

}  // namespace
