// The Win32 serial layer against drivers that misbehave: stand-ins in the table of system calls
// play them in front of the simulated device on TOLV_TEST_PORT (see serialport_win_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "poll/frames.h"
#include "serial/serialcalls_win.h"
#include "serial/serialport.h"
#include "support/serialtest.h"

namespace {

using testsupport::readAtLeast;
using tolv::kFailuresUntilLost;
using tolv::serialCalls;
using tolv::SerialPort;

// What the stand-ins answer; 0 lets the system's call through.
std::atomic<DWORD> fileType{0};
std::atomic<DWORD> setStateError{0};
// How the driver reads back the parity it was last given: kept, dropped, or as the system has it.
enum class Parity { System, Kept, Dropped };
std::atomic<Parity> parityRead{Parity::System};
std::atomic<BYTE> paritySet{NOPARITY};
// When set, SetCommState applies the settings and still answers ERROR_INVALID_PARAMETER.
std::atomic<bool> appliesButRefuses{false};
std::atomic<DWORD> readError{0};
// When set, every read completes at once with nothing, as a driver may answer before its time.
std::atomic<bool> readsNothing{false};
std::atomic<DWORD> writeError{0};
// When set, reads or writes are taken and never given back, not even after a cancel: a driver
// stuck in an unplug. The last request taken is kept.
std::atomic<bool> keepReads{false};
std::atomic<bool> keepWrites{false};
std::atomic<LPOVERLAPPED> keptRequest{nullptr};
std::atomic<char*> keptBuffer{nullptr};
// When set, the driver shows the modem-line controls a previous user left (a terminal program's
// DTR_CONTROL_ENABLE, say) in every line it reads back.
std::atomic<bool> showLeftLines{false};
std::atomic<DWORD> leftDtrControl{DTR_CONTROL_ENABLE};
std::atomic<DWORD> leftRtsControl{RTS_CONTROL_ENABLE};
// When set, the driver takes RTS/CTS handshaking (a pty refuses it): the rest of the line goes
// to the pty, and the handshaking is read back as it was set.
std::atomic<bool> takesHandshaking{false};
std::atomic<DWORD> ctsFlowSet{FALSE};
// Calls that reached the stand-ins.
std::atomic<int> setStateCalls{0};
std::atomic<int> readCalls{0};
std::atomic<int> writeCalls{0};
std::atomic<int> otherCommCalls{0};  // EscapeCommFunction, PurgeComm, SetCommTimeouts
// The lines given to SetCommState, and EscapeCommFunction's calls, in order.
std::mutex recordMutex;
std::vector<DCB> linesSet;
std::vector<DWORD> escapes;
// EscapeCommFunction on RTS while the last line set had RTS handshaking, which the DCB's
// documentation calls an error.
std::atomic<int> rtsEscapesWhileHandshaking{0};
DWORD rtsControlSet = RTS_CONTROL_DISABLE;  // under recordMutex

std::vector<DCB> takeLinesSet() {
    std::lock_guard lock(recordMutex);
    return std::exchange(linesSet, {});
}

std::vector<DWORD> takeEscapes() {
    std::lock_guard lock(recordMutex);
    return std::exchange(escapes, {});
}

DWORD WINAPI givenFileType(HANDLE h) {
    return fileType != 0 ? fileType.load() : ::GetFileType(h);
}

BOOL WINAPI setStateOrFail(HANDLE h, LPDCB dcb) {
    ++setStateCalls;
    paritySet = dcb->Parity;
    {
        std::lock_guard lock(recordMutex);
        linesSet.push_back(*dcb);
        rtsControlSet = dcb->fRtsControl;
    }
    if (appliesButRefuses) {
        ::SetCommState(h, dcb);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (setStateError != 0) {
        ::SetLastError(setStateError);
        return FALSE;
    }
    if (!takesHandshaking)
        return ::SetCommState(h, dcb);
    DCB rest = *dcb;
    rest.fOutxCtsFlow = FALSE;
    if (rest.fRtsControl == RTS_CONTROL_HANDSHAKE)
        rest.fRtsControl = RTS_CONTROL_ENABLE;
    ctsFlowSet = dcb->fOutxCtsFlow;
    return ::SetCommState(h, &rest);
}

BOOL WINAPI getStateWithParity(HANDLE h, LPDCB dcb) {
    if (!::GetCommState(h, dcb))
        return FALSE;
    if (parityRead == Parity::Kept)
        dcb->Parity = paritySet;
    else if (parityRead == Parity::Dropped)
        dcb->Parity = NOPARITY;
    if (takesHandshaking)
        dcb->fOutxCtsFlow = ctsFlowSet;
    if (showLeftLines) {
        dcb->fDtrControl = leftDtrControl;
        dcb->fRtsControl = leftRtsControl;
    }
    return TRUE;
}

BOOL WINAPI recordedEscape(HANDLE h, DWORD function) {
    ++otherCommCalls;
    {
        std::lock_guard lock(recordMutex);
        escapes.push_back(function);
        if ((function == SETRTS || function == CLRRTS) && rtsControlSet == RTS_CONTROL_HANDSHAKE)
            ++rtsEscapesWhileHandshaking;
    }
    return ::EscapeCommFunction(h, function);
}

BOOL WINAPI countedPurge(HANDLE h, DWORD flags) {
    ++otherCommCalls;
    return ::PurgeComm(h, flags);
}

BOOL WINAPI countedTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
    ++otherCommCalls;
    return ::SetCommTimeouts(h, t);
}

BOOL WINAPI readOrFail(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
    ++readCalls;
    if (keepReads) {
        keptRequest = ov;
        keptBuffer = static_cast<char*>(buffer);
        ov->Internal = STATUS_PENDING;  // as a driver marks a request it has taken
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (readsNothing) {
        ov->Internal = 0;
        ov->InternalHigh = 0;
        ::SetEvent(ov->hEvent);
        return TRUE;
    }
    if (readError == 0)
        return ::ReadFile(h, buffer, size, got, ov);
    ::SetLastError(readError);
    return FALSE;
}

BOOL WINAPI writeOrFail(HANDLE h, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED ov) {
    ++writeCalls;
    if (keepWrites) {
        keptRequest = ov;
        keptBuffer = static_cast<char*>(const_cast<LPVOID>(data));
        ov->Internal = STATUS_PENDING;  // as a driver marks a request it has taken
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (writeError == 0)
        return ::WriteFile(h, data, size, wrote, ov);
    ::SetLastError(writeError);
    return FALSE;
}

class SerialDriverWin : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* value = std::getenv("TOLV_TEST_PORT");
        name = value != nullptr ? value : "";
        ASSERT_FALSE(name.empty()) << "run through tools/windows/test.sh";
        fileType = setStateError = readError = writeError = 0;
        readsNothing = false;
        parityRead = Parity::System;
        appliesButRefuses = false;
        keepReads = keepWrites = false;
        keptRequest = nullptr;
        keptBuffer = nullptr;
        setStateCalls = readCalls = writeCalls = otherCommCalls = 0;
        showLeftLines = false;
        takesHandshaking = false;
        ctsFlowSet = FALSE;
        rtsEscapesWhileHandshaking = 0;
        takeLinesSet();
        takeEscapes();
        serialCalls.getFileType = givenFileType;
        serialCalls.escapeCommFunction = recordedEscape;
        serialCalls.purgeComm = countedPurge;
        serialCalls.setCommTimeouts = countedTimeouts;
        serialCalls.setCommState = setStateOrFail;
        serialCalls.getCommState = getStateWithParity;
        serialCalls.readFile = readOrFail;
        serialCalls.writeFile = writeOrFail;
    }
    void TearDown() override { serialCalls = tolv::SerialCalls{}; }
    std::string name;
};

// Only what is surely no port is refused by its file type; SetCommState judges the rest.
TEST_F(SerialDriverWin, FileTypeRefusesOnlyDisksAndPipes) {
    const struct {
        DWORD type;
        DWORD setStateError;
        DWORD openError;  // 0: opens
        int setStateCalls;
    } cases[] = {
        {FILE_TYPE_CHAR, 0, 0, 1},
        {FILE_TYPE_UNKNOWN, 0, 0, 1},
        {FILE_TYPE_REMOTE, 0, 0, 1},
        {FILE_TYPE_UNKNOWN, ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION, 1},
        {FILE_TYPE_DISK, 0, ERROR_NOT_SUPPORTED, 0},
        {FILE_TYPE_PIPE, 0, ERROR_NOT_SUPPORTED, 0},
    };
    for (const auto& c : cases) {
        fileType = c.type;
        setStateError = c.setStateError;
        setStateCalls = 0;
        SerialPort port;
        port.open(name);
        EXPECT_EQ(port.openError(), static_cast<int>(c.openError)) << c.type;
        EXPECT_EQ(setStateCalls, c.setStateCalls) << c.type;
        if (c.openError != 0) {
            EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle) << c.type;
            continue;
        }
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << c.type;
        port.write(tolv::kRequest1);
        EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1) << c.type;
    }
}

// A line the driver refuses is reported, and the port runs on with the line it had.
TEST_F(SerialDriverWin, ARefusedLineIsReportedAndTheLineKept) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    ASSERT_FALSE(port.setLine({19200, 8, tolv::Parity::Even, tolv::StopBits::Two}));
    const auto line = [&] {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(::GetCommState(::LongToHandle(port.handle()), &dcb));
        return dcb;
    };
    const struct {
        const char* name;
        DWORD error;
        bool lost;
    } cases[] = {
        {"settings it cannot do", ERROR_INVALID_PARAMETER, false},
        {"a function it does not have", ERROR_INVALID_FUNCTION, false},
        {"an unplugged adapter", ERROR_GEN_FAILURE, true},
    };
    for (const auto& c : cases) {
        setStateError = c.error;
        EXPECT_TRUE(port.setLine(
            {115200, 7, tolv::Parity::Odd, tolv::StopBits::One, tolv::FlowControl::RtsCts}))
            << c.name;
        EXPECT_EQ(port.lastError(), static_cast<int>(c.error)) << c.name;
        EXPECT_EQ(port.brokenPort(), c.lost) << c.name;
        setStateError = 0;
        if (c.lost)
            break;
        const DCB kept = line();
        EXPECT_EQ(kept.BaudRate, 19200u) << c.name;
        EXPECT_EQ(kept.StopBits, TWOSTOPBITS) << c.name;
        EXPECT_EQ(kept.ByteSize, 8) << c.name;
        port.write(tolv::kRequest1);
        EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1) << c.name;
    }
}

// A driver that takes the line but not its parity (or says it refused the settings while it
// applied all but the parity) serves the port without parity, and the port says so.
TEST_F(SerialDriverWin, AParityTheDriverDropsIsReported) {
    const struct {
        const char* name;
        Parity read;
        bool refuses;  // SetCommState answers ERROR_INVALID_PARAMETER after applying
        std::optional<tolv::Parity> lineParity;  // of a setLine() after the open
        bool dropped;
    } cases[] = {
        {"kept", Parity::Kept, false, std::nullopt, false},
        {"dropped", Parity::Dropped, false, std::nullopt, true},
        {"dropped, and the driver says so", Parity::Dropped, true, std::nullopt, true},
        {"kept, then none asked for", Parity::Kept, false, tolv::Parity::None, false},
        {"dropped, then none asked for", Parity::Dropped, false, tolv::Parity::None, false},
        {"kept, then odd parity", Parity::Kept, false, tolv::Parity::Odd, false},
        {"dropped, then odd parity", Parity::Dropped, true, tolv::Parity::Odd, true},
    };
    for (const auto& c : cases) {
        parityRead = c.read;
        appliesButRefuses = c.refuses;
        SerialPort port;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << c.name;
        EXPECT_EQ(port.parityDropped(), c.read == Parity::Dropped) << c.name;
        if (c.lineParity)
            (void)port.setLine({9600, 8, *c.lineParity});
        EXPECT_EQ(port.parityDropped(), c.dropped) << c.name;
        port.write(tolv::kRequest1);
        EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1) << c.name;
        port.close();
        // A port that does not open drops nothing.
        appliesButRefuses = false;
        setStateError = ERROR_GEN_FAILURE;
        port.open(name);
        EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle) << c.name;
        EXPECT_FALSE(port.parityDropped()) << c.name;
        setStateError = 0;
    }
}

// An error that means an unplug marks the port lost at once; any other does when the reads or
// writes keep failing. From then on the handle is left alone.
TEST_F(SerialDriverWin, FailingReadsAndWritesMarkThePortLost) {
    const struct {
        bool write;
        DWORD error;
        int callsUntilLost;
    } cases[] = {
        {false, ERROR_ACCESS_DENIED, 1},
        {false, ERROR_BAD_COMMAND, 1},
        {false, ERROR_GEN_FAILURE, 1},
        {false, ERROR_INVALID_HANDLE, 1},
        {false, ERROR_FILE_NOT_FOUND, 1},
        {false, ERROR_DEVICE_NOT_CONNECTED, 1},
        {false, ERROR_DEVICE_REMOVED, 1},
        {false, 433, 1},  // ERROR_NO_SUCH_DEVICE
        {false, ERROR_BROKEN_PIPE, 1},
        {false, ERROR_OPERATION_ABORTED, kFailuresUntilLost},
        {false, ERROR_IO_DEVICE, kFailuresUntilLost},
        {false, ERROR_SEM_TIMEOUT, kFailuresUntilLost},
        {true, ERROR_DEVICE_NOT_CONNECTED, 1},
        {true, ERROR_OPERATION_ABORTED, kFailuresUntilLost},
        {true, ERROR_IO_DEVICE, kFailuresUntilLost},
    };
    for (const auto& c : cases) {
        SerialPort port;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
        (c.write ? writeError : readError) = c.error;
        readCalls = writeCalls = 0;
        const std::atomic<int>& calls = c.write ? writeCalls : readCalls;
        const auto attempt = [&] {
            if (c.write)
                port.write(tolv::kRequest1);
            else
                EXPECT_EQ(port.read(0), "") << c.error;
        };
        for (int i = 0; i < 2 * kFailuresUntilLost && !port.brokenPort(); ++i)
            attempt();
        EXPECT_TRUE(port.brokenPort()) << c.error;
        EXPECT_EQ(calls, c.callsUntilLost) << c.error;
        EXPECT_EQ(port.lastError(), static_cast<int>(c.error));
        for (int i = 0; i < 5; ++i)
            attempt();
        EXPECT_EQ(calls, c.callsUntilLost) << c.error << ": asked again after it was lost";
        readError = writeError = 0;
    }
}

// A reader without time-out does not keep asking a driver that fails every read while
// ClearCommError succeeds: it returns once the port counts as lost.
TEST_F(SerialDriverWin, ReaderWithoutTimeOutGivesUpOnAFailingDriver) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    port.waitForWake(0);  // the open's own wake-up
    readError = ERROR_IO_DEVICE;
    EXPECT_EQ(port.read(SerialPort::kNoTimeout), "");
    EXPECT_TRUE(port.brokenPort());
    EXPECT_EQ(readCalls, kFailuresUntilLost);
}

// Failures that a successful request interrupts are no run.
TEST_F(SerialDriverWin, ASuccessEndsTheRun) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    for (int round = 0; round < 3; ++round) {
        readError = ERROR_IO_DEVICE;
        for (int i = 1; i < kFailuresUntilLost; ++i)
            EXPECT_EQ(port.read(0), "");
        readError = 0;
        port.write(tolv::kRequest2);
        EXPECT_EQ(readAtLeast(port, tolv::kReply2.size()), tolv::kReply2);
        EXPECT_FALSE(port.brokenPort()) << round;
    }
}

// A request the driver keeps after its cancel does not hold the caller: the wait for the cancel
// is bounded, the port counts as lost and is not asked again. The driver may still complete the
// request later into memory that stays the port's, and the port opens and works again.
TEST_F(SerialDriverWin, ADriverThatKeepsACancelledRequestLosesThePort) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        SerialPort port;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
        (write ? keepWrites : keepReads) = true;
        readCalls = writeCalls = 0;
        if (write) {
            // Only a control operation ends the wait of a write before its long time-out.
            std::thread control([&] {
                while (writeCalls == 0)
                    std::this_thread::yield();
                port.purge();
            });
            port.write(tolv::kRequest1);
            control.join();
        } else {
            EXPECT_EQ(port.read(50), "");
        }
        EXPECT_TRUE(port.brokenPort());
        port.write(tolv::kRequest1);
        EXPECT_EQ(port.read(0), "");
        EXPECT_EQ(readCalls + writeCalls, 1) << "asked again after it was lost";

        port.close();
        keepReads = keepWrites = false;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
        EXPECT_FALSE(port.brokenPort());
        // The kept request completes now, late.
        LPOVERLAPPED late = keptRequest;
        ASSERT_NE(late, nullptr);
        keptBuffer.load()[0] = 'X';
        late->InternalHigh = 1;
        late->Internal = 0;
        ::SetEvent(late->hEvent);
        port.write(tolv::kRequest1);
        EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1);
    }
}

// More than one stop bit is what the DCB allows with the data bits: one and a half with 5, two
// with 6 to 8 (any other pair makes the driver refuse the whole line).
TEST_F(SerialDriverWin, StopBitsFitTheDataBits) {
    const struct {
        int bits;
        tolv::StopBits stop;
        BYTE want;
    } cases[] = {
        {5, tolv::StopBits::One, ONESTOPBIT},
        {5, tolv::StopBits::OnePointFive, ONE5STOPBITS},
        {5, tolv::StopBits::Two, ONE5STOPBITS},
        {6, tolv::StopBits::Two, TWOSTOPBITS},
        {7, tolv::StopBits::OnePointFive, TWOSTOPBITS},
        {8, tolv::StopBits::Two, TWOSTOPBITS},
        {8, tolv::StopBits::One, ONESTOPBIT},
    };
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    // Refused, so that the pty, which has no character frame, never judges the line.
    setStateError = ERROR_INVALID_PARAMETER;
    for (const auto& c : cases) {
        takeLinesSet();
        const tolv::LineSettings line{9600, c.bits, tolv::Parity::None, c.stop};
        SCOPED_TRACE(tolv::lineSettingsText(line));
        (void)port.setLine(line);
        const std::vector<DCB> lines = takeLinesSet();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().ByteSize, c.bits);
        EXPECT_EQ(lines.front().StopBits, c.want);
    }
}

// Close puts back the line the port was found with, but with RTS and DTR held low: a previous
// user's DTR_CONTROL_ENABLE would raise both lines again just after they were lowered. While
// RTS/CTS handshaking owns RTS, no EscapeCommFunction touches RTS, at open, at close, or when
// RTS is set.
TEST_F(SerialDriverWin, CloseKeepsTheModemLinesLowAndLeavesHandshakingRtsAlone) {
    const struct {
        const char* name;
        DWORD dtrLeft;
        DWORD rtsLeft;
        bool hardFlow;
    } cases[] = {
        {"left raised", DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, false},
        {"left raised, RTS/CTS", DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, true},
        {"left handshaking", DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, false},
        {"left handshaking, RTS/CTS", DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, true},
        {"left low, RTS/CTS", DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, true},
        {"left toggling", DTR_CONTROL_ENABLE, RTS_CONTROL_TOGGLE, false},
    };
    for (const auto& c : cases) {
        showLeftLines = true;
        leftDtrControl = c.dtrLeft;
        leftRtsControl = c.rtsLeft;
        takesHandshaking = true;
        ctsFlowSet = FALSE;
        rtsEscapesWhileHandshaking = 0;
        SerialPort port;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle) << c.name;
        if (c.hardFlow) {
            ASSERT_FALSE(port.setLine(
                {9600, 8, tolv::Parity::Even, tolv::StopBits::One, tolv::FlowControl::RtsCts}))
                << c.name;
        }
        port.setRts(false);
        port.setRts(true);
        port.setDtr(true);
        port.write(tolv::kRequest1);
        EXPECT_EQ(readAtLeast(port, tolv::kReply1.size()), tolv::kReply1) << c.name;
        takeLinesSet();
        takeEscapes();
        port.close();
        const std::vector<DCB> lines = takeLinesSet();
        ASSERT_FALSE(lines.empty()) << c.name;
        for (const DCB& line : lines) {
            EXPECT_EQ(line.fDtrControl, DTR_CONTROL_DISABLE) << c.name;
            EXPECT_EQ(line.fRtsControl, RTS_CONTROL_DISABLE) << c.name;
        }
        for (const DWORD f : takeEscapes())
            EXPECT_TRUE(f == CLRDTR || f == CLRRTS) << c.name << ": escape " << f;
        EXPECT_EQ(rtsEscapesWhileHandshaking, 0) << c.name;
    }
}

// A port lost to a request its driver kept is closed with CloseHandle alone: each of the usual
// calls at close (purge, modem lines, line and time-outs put back) may wait on that driver for
// good. The port says why it was lost, and opens as usual again.
TEST_F(SerialDriverWin, APortWhoseDriverKeptARequestIsOnlyClosed) {
    SerialPort port;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_FALSE(port.requestKept());
    keepReads = true;
    EXPECT_EQ(port.read(50), "");
    ASSERT_TRUE(port.brokenPort());
    EXPECT_TRUE(port.requestKept());
    setStateCalls = otherCommCalls = 0;
    port.close();
    EXPECT_EQ(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_EQ(setStateCalls, 0);
    EXPECT_EQ(otherCommCalls, 0);

    keepReads = false;
    port.open(name);
    ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
    EXPECT_FALSE(port.requestKept());
    setStateCalls = otherCommCalls = 0;
    port.close();
    EXPECT_GT(setStateCalls + otherCommCalls, 0) << "an ordinary close puts the line back";
}

// Each direction counts its failures apart, and only a request that moved bytes ends a run: a
// driver whose writes keep failing is not kept alive by reads that return nothing, nor one whose
// reads keep failing by writes that succeed. Failed writes are counted with their error.
TEST_F(SerialDriverWin, EachDirectionCountsItsOwnFailures) {
    for (const bool writesFail : {true, false}) {
        SCOPED_TRACE(writesFail ? "writes fail" : "reads fail");
        SerialPort port;
        port.open(name);
        ASSERT_NE(port.handle(), SerialPort::kInvalidHandle);
        (writesFail ? writeError : readError) = ERROR_IO_DEVICE;
        readsNothing = writesFail;
        int rounds = 0;
        for (; rounds < 3 * kFailuresUntilLost && !port.brokenPort(); ++rounds) {
            port.write(tolv::kRequest1);
            port.read(20);
        }
        EXPECT_TRUE(port.brokenPort());
        EXPECT_LE(rounds, kFailuresUntilLost);
        EXPECT_EQ(port.writeErrors(), writesFail ? static_cast<std::uint64_t>(rounds) : 0u);
        EXPECT_EQ(port.lastWriteError(), writesFail ? ERROR_IO_DEVICE : 0);
        readError = writeError = 0;
        readsNothing = false;
    }
}

}  // namespace
