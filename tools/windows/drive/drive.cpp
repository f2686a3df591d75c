// Drives the program's window from outside, as a user would, for the end-to-end run under Wine:
//   tolvaroch-drive wait SECONDS       waits until the main window is shown
//   tolvaroch-drive click X Y          a left click at client point X, Y
//   tolvaroch-drive copylog FILE       Ctrl+A, Ctrl+C in the log pane; the clipboard text to FILE
//   tolvaroch-drive shot FILE.bmp      the window's client area as a bitmap
//   tolvaroch-drive close              asks the window to close (WM_CLOSE)
//   tolvaroch-drive gone SECONDS       waits until the window has gone
// Plain Win32; exit code 0 on success, 1 on failure, with a message on stderr.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

BOOL CALLBACK findMain(HWND hwnd, LPARAM out) {
    wchar_t title[256] = {};
    ::GetWindowTextW(hwnd, title, 255);
    if (::IsWindowVisible(hwnd) && std::wcsncmp(title, L"Tolvaroch", 9) == 0) {
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND mainWindow() {
    HWND found = nullptr;
    ::EnumWindows(findMain, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND waitFor(bool present, double seconds) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        HWND w = mainWindow();
        if ((w != nullptr) == present)
            return present ? w : reinterpret_cast<HWND>(1);
        if (::GetTickCount64() >= end)
            return nullptr;
        ::Sleep(50);
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "tolvaroch-drive: %s (error %lu)\n", what, ::GetLastError());
    return 1;
}

void key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &in, sizeof in);
}

void chord(WORD letter) {
    key(VK_CONTROL, false);
    key(letter, false);
    key(letter, true);
    key(VK_CONTROL, true);
    ::Sleep(300);
}

int copyLog(HWND w, const char* file) {
    // Keys go to the window with the focus: share its input state, then bring it forward.
    const DWORD target = ::GetWindowThreadProcessId(w, nullptr);
    const bool attached = ::AttachThreadInput(::GetCurrentThreadId(), target, TRUE);
    ::SetForegroundWindow(w);
    ::SetActiveWindow(w);
    ::Sleep(300);
    chord('A');
    chord('C');
    if (attached)
        ::AttachThreadInput(::GetCurrentThreadId(), target, FALSE);
    std::wstring text;
    for (int attempt = 0; attempt < 20 && text.empty(); ++attempt) {
        if (::OpenClipboard(nullptr)) {
            if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
                    text = p;
                    ::GlobalUnlock(data);
                }
            }
            ::CloseClipboard();
        }
        if (text.empty())
            ::Sleep(100);
    }
    if (text.empty())
        return fail("the clipboard stayed empty");
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                          nullptr, nullptr);
    FILE* f = std::fopen(file, "wb");
    if (f == nullptr)
        return fail("cannot write the log file");
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fclose(f);
    return 0;
}

int shot(HWND w, const char* file) {
    RECT r{};
    ::GetClientRect(w, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC windowDc = ::GetDC(w);
    HDC memory = ::CreateCompatibleDC(windowDc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a .bmp file keeps it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageBytes = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    FILE* f = std::fopen(file, "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fwrite(&header, sizeof header, 1, f) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, 1, imageBytes, f) == imageBytes;
        ok = std::fclose(f) == 0 && ok;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(w, windowDc);
    return ok ? 0 : fail("cannot write the picture");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return fail("usage: tolvaroch-drive wait|click|copylog|shot|close|gone ...");
    const std::string command = argv[1];
    if (command == "wait")
        return waitFor(true, argc > 2 ? std::atof(argv[2]) : 30) ? 0 : fail("no window");
    if (command == "gone")
        return waitFor(false, argc > 2 ? std::atof(argv[2]) : 30) ? 0 : fail("window still there");
    HWND w = mainWindow();
    if (w == nullptr)
        return fail("no window");
    if (command == "click" && argc == 4) {
        const LPARAM at = MAKELPARAM(std::atoi(argv[2]), std::atoi(argv[3]));
        ::PostMessageW(w, WM_MOUSEMOVE, 0, at);
        ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(w, WM_LBUTTONUP, 0, at);
        return 0;
    }
    if (command == "copylog" && argc == 3)
        return copyLog(w, argv[2]);
    if (command == "shot" && argc == 3)
        return shot(w, argv[2]);
    if (command == "close")
        return ::PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : fail("cannot post WM_CLOSE");
    return fail("unknown command");
}
