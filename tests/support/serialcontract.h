// What every SerialPort does, whatever the OS underneath: a typed GoogleTest suite. An OS's test
// instantiates it with a Device that plays the other end of one port:
//
//   struct Device {
//       Device();                                   // a fresh device with a port of its own
//       std::string portName() const;               // what SerialPort::open() takes
//       bool send(const std::string& bytes);        // the device writes; false if not all went
//       std::string receive(std::size_t want);      // what the device got, until `want` bytes
//                                                   // or a few seconds passed
//       void hangUp();                              // as an unplugged adapter
//       static LineSeen lineOf(const tolv::SerialPort& port);  // what the driver runs
//       static constexpr int kRefusedSettings;      // the error of settings out of range
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialPortContract, ::testing::Types<Device>);
//
// Plain C++ and GoogleTest only, so every OS builds the same cases.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/linesettings.h"
#include "poll/profiletext.h"
#include "serial/serialport.h"
#include "support/serialtest.h"

namespace testsupport {

// What a driver runs, in the terms every OS can read back from it. Parity is not among them: a
// pseudo-terminal, the test device of every OS here, keeps none.
struct LineSeen {
    std::int32_t speed = 0;
    bool moreThanOneStopBit = false;
    bool xonXoff = false;
    bool rtsCts = false;

    bool operator==(const LineSeen&) const = default;
};

inline std::string allByteValues() {
    std::string s;
    for (int v = 0; v < 256; ++v)
        s.push_back(static_cast<char>(v));
    return s;
}

template <class Device>
class SerialPortContract : public ::testing::Test {
  protected:
    void openPort() {
        port.open(device.portName());
        ASSERT_NE(port.handle(), tolv::SerialPort::kInvalidHandle) << "error " << port.lastError();
    }

    Device device;
    tolv::SerialPort port;
};

TYPED_TEST_SUITE_P(SerialPortContract);

TYPED_TEST_P(SerialPortContract, OpensAndClosesToInvalidHandle) {
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);
    this->openPort();
    EXPECT_FALSE(this->port.brokenPort());
    this->port.close();
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);
    this->port.close();  // harmless twice
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);
}

TYPED_TEST_P(SerialPortContract, ReopensManyTimes) {
    for (int i = 0; i < 5; ++i) {
        this->openPort();
        EXPECT_FALSE(this->port.setLine({})) << i;
        this->port.close();
    }
}

TYPED_TEST_P(SerialPortContract, AllByteValuesBothWays) {
    this->openPort();
    ASSERT_FALSE(this->port.setLine({}));
    const std::string bytes = allByteValues();

    ASSERT_TRUE(this->device.send(bytes));
    EXPECT_EQ(readAtLeast(this->port, bytes.size()), bytes);
    EXPECT_EQ(this->port.parityErrors(), 0u);

    this->port.write(bytes);
    EXPECT_EQ(this->device.receive(bytes.size()), bytes);
    EXPECT_EQ(this->port.writeTimeouts(), 0u);
    EXPECT_EQ(this->port.bytesWritten(), bytes.size());
}

TYPED_TEST_P(SerialPortContract, ReadTimeOutGivesEmpty) {
    EXPECT_EQ(this->port.read(20), "");  // not open
    this->openPort();
    EXPECT_EQ(this->port.read(30), "");
    EXPECT_EQ(this->port.read(0), "");
    EXPECT_FALSE(this->port.brokenPort());
}

TYPED_TEST_P(SerialPortContract, OpenAndPurgeDiscardWaitingInput) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(this->device.send("stale"));
    std::this_thread::sleep_for(20ms);
    this->openPort();
    EXPECT_EQ(this->port.read(50), "");

    ASSERT_TRUE(this->device.send("old"));
    std::this_thread::sleep_for(20ms);
    this->port.purge();
    EXPECT_EQ(this->port.read(50), "");
    ASSERT_TRUE(this->device.send("new"));
    EXPECT_EQ(readAtLeast(this->port, 3), "new");
}

TYPED_TEST_P(SerialPortContract, OpenWhileOpenIsIgnored) {
    this->openPort();
    const int handle = this->port.handle();
    TypeParam second;
    this->port.open(second.portName());
    EXPECT_EQ(this->port.handle(), handle);
    ASSERT_TRUE(this->device.send("x"));
    EXPECT_EQ(readAtLeast(this->port, 1), "x");
}

// Every part of a line reaches the driver as set, and the line still carries bytes after it.
TYPED_TEST_P(SerialPortContract, LineSettingsReachTheDriver) {
    using tolv::FlowControl;
    using tolv::Parity;
    using tolv::StopBits;
    this->openPort();
    const struct {
        tolv::LineSettings line;
        LineSeen seen;
    } cases[] = {
        {{}, {9600, false, false, false}},
        {{19200, 8, Parity::Even, StopBits::Two}, {19200, true, false, false}},
        {{115200, 8, Parity::Even, StopBits::OnePointFive, FlowControl::XonXoff},
         {115200, true, true, false}},
        {{1200, 7, Parity::Odd, StopBits::One, FlowControl::XonXoff}, {1200, false, true, false}},
        {{2400, 5, Parity::None, StopBits::One, FlowControl::RtsCts}, {2400, false, false, true}},
        {{57600, 6, Parity::Even, StopBits::Two}, {57600, true, false, false}},
        {{4000000, 8, Parity::Even, StopBits::One}, {4000000, false, false, false}},
        {{}, {9600, false, false, false}},  // and back: no part of another line stays behind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tolv::lineSettingsText(c.line));
        const std::error_code err = this->port.setLine(c.line);
        EXPECT_FALSE(err) << err.value();
        EXPECT_EQ(TypeParam::lineOf(this->port), c.seen);
    }
    ASSERT_TRUE(this->device.send("8E1"));
    EXPECT_EQ(readAtLeast(this->port, 3), "8E1");
}

// What a profile file asks of the line is what the driver runs.
TYPED_TEST_P(SerialPortContract, AProfilesLineReachesTheDriver) {
    const tolv::ProfileParse profile = tolv::parseProfile(
        "[Profile]\nVersion=1\nName=Soft flow\n"
        "[Line]\nSpeed=19200\nDataBits=8\nParity=None\nStopBits=2\nFlowControl=XonXoff\n"
        "RTS=On\nDTR=On\n"
        "[Poll]\nPeriodMs=500\nReplyEnd=Byte\nEndByte=<LF>\n"
        "[Step1]\nRequest=?<CR>\nReply=!<LF>\n",
        "soft.ini");
    ASSERT_TRUE(profile.profile) << profile.error.message();
    this->openPort();
    EXPECT_FALSE(this->port.setLine(profile.profile->line));
    EXPECT_EQ(TypeParam::lineOf(this->port), (LineSeen{19200, true, true, false}));
}

// Settings no line can have are refused with the OS's error for them, and the line runs on.
TYPED_TEST_P(SerialPortContract, SettingsOutOfRangeAreRefusedAndTheLineKept) {
    this->openPort();
    const tolv::LineSettings kept{19200};
    ASSERT_FALSE(this->port.setLine(kept));
    const auto with = [&](auto change) {
        tolv::LineSettings line = kept;
        change(line);
        return line;
    };
    const tolv::LineSettings bad[] = {
        with([](auto& l) { l.speed = 0; }),
        with([](auto& l) { l.dataBits = 9; }),
        with([](auto& l) { l.dataBits = 4; }),
        with([](auto& l) { l.parity = static_cast<tolv::Parity>(7); }),
        with([](auto& l) { l.stopBits = static_cast<tolv::StopBits>(-1); }),
        with([](auto& l) { l.flowControl = static_cast<tolv::FlowControl>(5); }),
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(tolv::lineSettingsText(line));
        const std::error_code err = this->port.setLine(line);
        EXPECT_EQ(err.value(), TypeParam::kRefusedSettings);
        EXPECT_EQ(this->port.lastError(), TypeParam::kRefusedSettings);
        EXPECT_EQ(TypeParam::lineOf(this->port).speed, 19200);
    }
    ASSERT_TRUE(this->device.send("kept"));
    EXPECT_EQ(readAtLeast(this->port, 4), "kept");
}

// On a closed port every operation returns at once and does nothing, and a setLine() says so.
TYPED_TEST_P(SerialPortContract, AClosedPortDoesNothing) {
    EXPECT_TRUE(this->port.setLine({}));
    EXPECT_EQ(this->port.lastError(), 0);
    this->port.setRts(true);
    this->port.setDtr(true);
    this->port.purge();
    this->port.write("abc");
    EXPECT_EQ(this->port.bytesWritten(), 0u);
    EXPECT_EQ(this->port.read(1), "");
    this->port.close();
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);
}

TYPED_TEST_P(SerialPortContract, CloseWakesAReaderAtOnce) {
    using namespace std::chrono_literals;
    this->openPort();
    this->port.waitForWake(0);  // the open's own wake-up, meant for an idle I/O thread
    const EndedRead r = readEndedBy(this->port, 5000, [&] { this->port.close(); });
    EXPECT_EQ(r.got, "");
    EXPECT_LT(r.took, 2s);  // far below the 5 s the read would otherwise wait
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);

    // The wake-up was consumed: a fresh open waits normally again.
    this->openPort();
    ASSERT_TRUE(this->device.send("ok"));
    EXPECT_EQ(readAtLeast(this->port, 2), "ok");
}

// The I/O thread's waits without time-out end for a wake-up; one that came while nobody waited
// ends the next wait (several count as one), and a wait consumes it.
TYPED_TEST_P(SerialPortContract, WakeEndsWaitsAndIsKeptUntilAWaitTakesIt) {
    using namespace std::chrono_literals;
    this->port.wake();
    EXPECT_TRUE(this->port.waitForWake(5000));  // kept
    EXPECT_FALSE(this->port.waitForWake(0));    // consumed
    this->port.wake();
    this->port.wake();
    EXPECT_TRUE(this->port.waitForWake(5000));
    EXPECT_FALSE(this->port.waitForWake(0));  // coalesced

    this->openPort();
    EXPECT_TRUE(this->port.waitForWake(5000)) << "open() wakes the I/O thread";
    EXPECT_EQ(readEndedBy(this->port, tolv::SerialPort::kNoTimeout, [&] { this->port.wake(); }).got,
              "");

    // Bytes already waiting come before a pending wake-up; the wake-up still ends the next wait.
    ASSERT_TRUE(this->device.send("x"));
    std::this_thread::sleep_for(20ms);
    this->port.wake();
    EXPECT_EQ(this->port.read(tolv::SerialPort::kNoTimeout), "x");
    EXPECT_EQ(this->port.read(tolv::SerialPort::kNoTimeout), "");
    ASSERT_TRUE(this->device.send("y"));
    EXPECT_EQ(this->port.read(tolv::SerialPort::kNoTimeout), "y");

    this->port.close();
    EXPECT_TRUE(this->port.waitForWake(5000)) << "close() wakes the I/O thread";
}

// A reader that waits without time-out must not hold up the controlling thread: each control
// operation gets it out of the OS, and it reads on afterwards.
TYPED_TEST_P(SerialPortContract, ControlOperationsDoNotWaitForAReaderWithoutTimeOut) {
    using namespace std::chrono_literals;
    this->openPort();
    std::atomic<bool> stop{false};
    std::string got;
    std::atomic<std::size_t> gotSize{0};
    std::thread reader([&] {
        while (!stop) {
            got += this->port.read(tolv::SerialPort::kNoTimeout);
            gotSize = got.size();
        }
    });
    controlOperationsReturnWhileReading(this->port, 20ms);
    ASSERT_TRUE(this->device.send("still reading"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && gotSize < 13)
        std::this_thread::sleep_for(5ms);
    stop = true;
    this->port.wake();
    reader.join();
    EXPECT_EQ(got, "still reading");
}

// A lost port is reported as broken; it stays open until closed, and reading it neither spins
// nor touches it again.
TYPED_TEST_P(SerialPortContract, ALostPortIsReportedAndNotSpunOn) {
    using namespace std::chrono_literals;
    this->openPort();
    this->device.hangUp();
    int reads = 0;
    bool allEmpty = true;
    const auto end = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < end) {
        allEmpty = this->port.read(10).empty() && allEmpty;
        ++reads;
    }
    EXPECT_TRUE(this->port.brokenPort());
    EXPECT_TRUE(allEmpty);
    EXPECT_NE(this->port.handle(), tolv::SerialPort::kInvalidHandle);  // open until closed
    EXPECT_LT(reads, 100);                                             // each read waited

    // Without a time-out the reader waits for a wake-up alone, never on the port.
    EXPECT_EQ(readEndedBy(this->port, tolv::SerialPort::kNoTimeout, [&] { this->port.wake(); }).got,
              "");
    this->port.write("lost");  // returns at once, nothing to write to
    this->port.close();
    EXPECT_EQ(this->port.handle(), tolv::SerialPort::kInvalidHandle);
}

TYPED_TEST_P(SerialPortContract, AWriteToALostPortReportsIt) {
    this->openPort();
    this->device.hangUp();
    this->port.write("x");
    EXPECT_TRUE(this->port.brokenPort());
    this->port.close();
}

REGISTER_TYPED_TEST_SUITE_P(SerialPortContract, OpensAndClosesToInvalidHandle, ReopensManyTimes,
                            AllByteValuesBothWays, ReadTimeOutGivesEmpty,
                            OpenAndPurgeDiscardWaitingInput, OpenWhileOpenIsIgnored,
                            LineSettingsReachTheDriver, AProfilesLineReachesTheDriver,
                            SettingsOutOfRangeAreRefusedAndTheLineKept, AClosedPortDoesNothing,
                            CloseWakesAReaderAtOnce, WakeEndsWaitsAndIsKeptUntilAWaitTakesIt,
                            ControlOperationsDoNotWaitForAReaderWithoutTimeOut,
                            ALostPortIsReportedAndNotSpunOn, AWriteToALostPortReportsIt);

}  // namespace testsupport
