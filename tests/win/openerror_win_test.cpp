// The event log's words for a port that did not open, with Windows' error codes: the system's
// own words, trimmed as on Linux, and the same advice for the same causes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/errortext.h"
#include "serial/openerror.h"
#include "serial/serialport.h"
#include "win/wine.h"

namespace {

using tolv::OpenRefusal;

constexpr const char* kBusy = " - another program holds the port; close it";
constexpr const char* kNoDevice = " - no such device; plug the adapter in, or choose another port";
constexpr const char* kNotSerial = " - not a serial port";
constexpr const char* kNoAnswer = " - the device does not answer; check the adapter and its driver";
constexpr const char* kDeviceFault =
    " - the adapter does not work; plug it in again, or reinstall its driver";

TEST(OpenErrorTextWin, SystemWordsAndWhatToDo) {
    const bool wine = testsupport::runningUnderWine();
    const struct {
        DWORD error;
        const char* windowsWords;
        const char* advice;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Access is denied", kBusy},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process", kBusy},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified", kNoDevice},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified", kNoDevice},
        {ERROR_INVALID_FUNCTION, "Incorrect function", kNotSerial},
        {ERROR_NOT_SUPPORTED, "The request is not supported", kNotSerial},
        {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired", kNoAnswer},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning", kDeviceFault},
        {ERROR_CRC, "Data error (cyclic redundancy check)", ""},
    };
    for (const auto& c : cases) {
        const std::string words = tolv::systemErrorText(static_cast<int>(c.error));
        // Wine has words of its own; Windows' English ones are known.
        if (!wine) {
            EXPECT_EQ(words, c.windowsWords) << c.error;
        }
        EXPECT_FALSE(words.empty()) << c.error;
        EXPECT_EQ(words.find("error "), std::string::npos) << "no system words for " << c.error;
        for (const char end : {'\r', '\n', '.', ' '})
            EXPECT_NE(words.back(), end) << c.error << ": " << words;
        EXPECT_EQ(tolv::openErrorText("COM3", static_cast<int>(c.error)),
                  "Error on open \"COM3\" Port: " + words + c.advice);
    }
    EXPECT_EQ(tolv::openRefusalText("COM3", ERROR_FILE_NOT_FOUND),
              tolv::systemErrorText(ERROR_FILE_NOT_FOUND) + kNoDevice);
}

// What a real failed open records, so that the window and the runner give the right advice.
TEST(OpenErrorTextWin, AFailedOpenRecordsWhy) {
    const struct {
        const char* port;
        OpenRefusal cause;
    } cases[] = {
        {"", OpenRefusal::NoDevice},
        {"COM250", OpenRefusal::NoDevice},
        {"\\\\.\\NUL", OpenRefusal::NotSerial},
    };
    for (const auto& c : cases) {
        tolv::SerialPort port;
        port.open(c.port);
        ASSERT_EQ(port.handle(), tolv::SerialPort::kInvalidHandle) << c.port;
        EXPECT_EQ(tolv::openRefusal(port.openError()), c.cause)
            << c.port << ": " << tolv::openErrorText(c.port, port.openError());
    }
}

}  // namespace
