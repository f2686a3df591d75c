// The test program started again in a process of its own, to stand for another program or
// instance (gtest arguments pick what it does).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace testsupport {

// The caller ends it (endProgram) or waits for it.
inline PROCESS_INFORMATION startThisProgram(const std::wstring& arguments) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(path) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process))
        << ::GetLastError();
    return process;
}

// Ends the process as a kill would, if it still runs, and lets go of it.
inline void endProgram(PROCESS_INFORMATION& process) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 60000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    process = {};
}

}  // namespace testsupport
