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

// Reads until `want` bytes came or 3 s passed.
std::string readAtLeast(SerialPort& port, std::size_t want) {
    std::string got;
    const auto deadline = Clock::now() + 3s;
    while (got.size() < want && Clock::now() < deadline)
        got += port.read(10);
    return got;
}

std::string withoutNul(std::string s) {
    std::erase(s, '\0');
    return s;
}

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
    port.setLine(9600, 8, 'E', 0, false, false);
    port.setRts(true);
    port.setDtr(true);
    port.purge();
    const std::pair<const std::string*, const std::string*> steps[] = {
        {&tolv::CMD1, &tolv::REPLY1}, {&tolv::CMD2, &tolv::REPLY2}, {&tolv::CMD3, &tolv::REPLY3}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [request, reply] : steps) {
            port.write(*request);
            EXPECT_EQ(readAtLeast(port, reply->size()), *reply);
        }
    }
    EXPECT_EQ(port.writeTimeouts(), 0u);
    EXPECT_FALSE(port.brokenPort());
    port.close();
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_EQ(port.read(10), "");
    port.write(tolv::CMD1);  // nothing happens on a closed port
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
            port.write(tolv::CMD1);
            EXPECT_EQ(readAtLeast(port, tolv::REPLY1.size()), tolv::REPLY1) << form;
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
    port.write(tolv::CMD2);
    EXPECT_EQ(readAtLeast(port, tolv::REPLY2.size()), tolv::REPLY2);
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
    first.write(tolv::CMD2);
    EXPECT_EQ(readAtLeast(first, tolv::REPLY2.size()), tolv::REPLY2);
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
    port.write(tolv::CMD1 + tolv::CMD2 + tolv::CMD3);
    std::this_thread::sleep_for(300ms);  // all three replies are waiting now
    EXPECT_EQ(port.read(10), tolv::REPLY1 + tolv::REPLY2 + tolv::REPLY3);
}

TEST_F(SerialPortWin, PurgeDiscardsWaitingInput) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.write(tolv::CMD1);
    std::this_thread::sleep_for(300ms);
    port.purge();
    EXPECT_EQ(port.read(50), "");
    port.write(tolv::CMD3);
    EXPECT_EQ(readAtLeast(port, tolv::REPLY3.size()), tolv::REPLY3);
}

TEST_F(SerialPortWin, SetLineRejectsNonsenseAndKeepsTheLine) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.setLine(9600, 9, 'E', 0, false, false);
    EXPECT_NE(port.lastError(), 0);
    port.setLine(9600, 8, 'X', 0, false, false);
    port.setLine(9600, 8, 'E', 7, false, false);
    port.setLine(0, 8, 'E', 0, false, false);
    port.setLine(9600, 8, 'E', 0, false, false);
    port.write(tolv::CMD2);
    EXPECT_EQ(readAtLeast(port, tolv::REPLY2.size()), tolv::REPLY2);
}

TEST_F(SerialPortWin, CloseWakesAReaderAtOnce) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    std::atomic<bool> inRead{false};
    Clock::duration readTook{};
    std::thread reader([&] {
        inRead = true;
        const auto start = Clock::now();
        port.read(20000);
        readTook = Clock::now() - start;
    });
    while (!inRead)
        std::this_thread::yield();
    std::this_thread::sleep_for(200ms);  // well inside the read
    const auto start = Clock::now();
    port.close();
    const auto closeTook = Clock::now() - start;
    reader.join();
    EXPECT_LT(closeTook, 3s);
    EXPECT_LT(readTook, 5s);
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    // The port is free again for the next open.
    SerialPort again;
    again.open(name);
    EXPECT_NE(again.handle(), SerialPort::kInvalidHandle);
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
            port.write(tolv::CMD1);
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
    port.write(tolv::CMD3);
    std::string got = readAtLeast(port, tolv::REPLY3.size());
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tolv::REPLY3.size())), tolv::REPLY3);
}

TEST(SerialPortWinPieces, NulBytesAndPiecesArriveAsSent) {
    const std::string name = portFromEnv("TOLV_TEST_PORT_PIECES");
    ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.write(tolv::CMD1);
    std::string got;
    const auto deadline = Clock::now() + 3s;
    while (withoutNul(got).size() < tolv::REPLY1.size() && Clock::now() < deadline)
        got += port.read(10);
    EXPECT_EQ(withoutNul(got), tolv::REPLY1);
    EXPECT_GT(got.size(), tolv::REPLY1.size()) << "the NUL bytes were dropped";
}

TEST(SerialPortWinHangUp, UnpluggedAdapterIsReportedAndNeverSpunOn) {
    const std::string name = portFromEnv("TOLV_TEST_PORT_HANGUP");
    ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    for (const auto& [request, reply] :
         {std::pair{&tolv::CMD1, &tolv::REPLY1}, std::pair{&tolv::CMD2, &tolv::REPLY2},
          std::pair{&tolv::CMD3, &tolv::REPLY3}}) {
        port.write(*request);
        ASSERT_EQ(readAtLeast(port, reply->size()), *reply);
    }
    port.write(tolv::CMD1);  // the device hangs up instead of answering
    const auto deadline = Clock::now() + 5s;
    while (!port.brokenPort() && Clock::now() < deadline)
        port.read(10);
    EXPECT_TRUE(port.brokenPort());
    // From now on a read only sits out its time-out.
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(port.read(10), "");
    EXPECT_GE(Clock::now() - start, 150ms);
    const auto writeStart = Clock::now();
    port.write(tolv::CMD2);
    EXPECT_LT(Clock::now() - writeStart, 1s);
    EXPECT_NE(port.handle(), SerialPort::kInvalidHandle);  // open until closed
    port.close();
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
}

}  // namespace
