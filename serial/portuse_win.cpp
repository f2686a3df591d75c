// Port use on Windows: no console and no holder to mark, but the registry tells which ports are
// Bluetooth links and what the Device Manager calls them (see serial/portuse.h).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwctype>
#include <optional>

#include "platform/wintext_win.h"
#include "serial/portlist.h"
#include "serial/portuse.h"

#include "common/asciicase.h"

namespace tolv {

namespace {

// A key opened for reading, closed with its scope.
class Key {
  public:
    Key(HKEY parent, const std::wstring& sub) {
        if (parent == nullptr ||
            ::RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_ != nullptr)
            ::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

    // The names of its subkeys.
    std::vector<std::wstring> subKeys() const {
        std::vector<std::wstring> names;
        for (DWORD i = 0; key_ != nullptr; ++i) {
            wchar_t name[256];  // the longest key name the registry allows is 255
            DWORD length = 256;
            const LSTATUS r =
                ::RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_SUCCESS)
                names.emplace_back(name, length);
            else if (r != ERROR_MORE_DATA)
                break;  // the end, or a key that went away meanwhile
        }
        return names;
    }

    // A string value, up to its first NUL; nullopt when there is none.
    std::optional<std::wstring> text(const wchar_t* name) const {
        if (key_ == nullptr)
            return std::nullopt;
        DWORD bytes = 0;
        if (::RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS)
            return std::nullopt;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
            ERROR_SUCCESS)
            return std::nullopt;
        value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
        return value;
    }

  private:
    HKEY key_ = nullptr;
};

bool startsWithFolded(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i]))
            return false;
    }
    return true;
}

// The index in `ports` of the port named `name` (letter case ignored), or nullopt.
std::optional<std::size_t> indexOf(const std::vector<std::string>& ports, const std::string& name) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (sameName(ports[i], name))
            return i;
    }
    return std::nullopt;
}

}  // namespace

std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths& paths) {
    std::vector<PortUse> uses(ports.size());
    if (ports.empty())
        return uses;
    try {
        // The drivers' entries: "\Device\BthModem0" = "COM5".
        const Key serialComm(HKEY_LOCAL_MACHINE, toWide(paths.serialComm));
        for (DWORD i = 0; serialComm.get() != nullptr; ++i) {
            wchar_t name[512];
            DWORD nameLength = 512;
            wchar_t data[256];
            DWORD dataBytes = sizeof data;
            DWORD type = 0;
            const LSTATUS r = ::RegEnumValueW(serialComm.get(), i, name, &nameLength, nullptr,
                                              &type, reinterpret_cast<BYTE*>(data), &dataBytes);
            if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
                break;  // the end, or a key that went away meanwhile
            if (r != ERROR_SUCCESS || type != REG_SZ)
                continue;
            std::wstring_view port(data, dataBytes / sizeof(wchar_t));
            port = port.substr(0, port.find(L'\0'));
            if (const auto at = indexOf(ports, toUtf8(port));
                at && startsWithFolded({name, nameLength}, L"\\Device\\BthModem"))
                uses[*at].bluetooth = true;
        }
        // The devices' keys, three levels down: enumerator, device, instance.
        const Key devices(HKEY_LOCAL_MACHINE, toWide(paths.deviceEnum));
        for (const std::wstring& enumerator : devices.subKeys()) {
            const Key bus(devices.get(), enumerator);
            for (const std::wstring& device : bus.subKeys()) {
                const Key kind(bus.get(), device);
                for (const std::wstring& instance : kind.subKeys()) {
                    const Key parameters(kind.get(), instance + L"\\Device Parameters");
                    const std::optional<std::wstring> portName = parameters.text(L"PortName");
                    if (!portName)
                        continue;
                    const auto at = indexOf(ports, toUtf8(*portName));
                    if (!at)
                        continue;
                    if (_wcsicmp(enumerator.c_str(), L"BTHENUM") == 0)
                        uses[*at].bluetooth = true;
                    const Key own(kind.get(), instance);
                    if (const auto friendly = own.text(L"FriendlyName"))
                        uses[*at].description = toUtf8(*friendly);
                }
            }
        }
    } catch (...) {  // out of memory: what was found so far
    }
    return uses;
}

bool isControllingTerminalName(const std::string& port, const SystemPaths&) {
    const std::string_view name =
        port.rfind(R"(\\.\)", 0) == 0 ? std::string_view(port).substr(4) : std::string_view(port);
    return sameAsciiCaseBlind(name, "CON") || sameAsciiCaseBlind(name, "CONIN$") ||
           sameAsciiCaseBlind(name, "CONOUT$");
}

bool isConsolePort(const std::string&, const SystemPaths&) {
    return false;
}

bool isOwnTerminal(const std::string&, const SystemPaths&) {
    return false;
}

std::string portLinkName(const std::string&, const SystemPaths&) {
    return {};
}

}  // namespace tolv
