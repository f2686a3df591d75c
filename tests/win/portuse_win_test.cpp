// What the registry tells of each port: a tree of our own in the layout of the system's keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "serial/portuse.h"

namespace {

using tolv::PortUse;

constexpr const wchar_t* kRoot = L"Software\\TolvarochTest";

// RegCreateKeyExW creates the missing keys along the path and opens one that exists, so repeated
// calls with the same key collect their values in it. `key` is relative to kRoot.
void setString(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    HKEY h = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kRoot) + L"\\" + key).c_str(), 0,
                                nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(h);
}

// A device of the Device Manager that serves `port`.
void addDevice(const std::wstring& instance, const std::wstring& friendly,
               const std::wstring& port) {
    // The two values sit on different levels: for ACPI\PNP0501\0 the friendly name goes to
    // Enum\ACPI\PNP0501\0 and the port name to its subkey Device Parameters.
    const std::wstring key = L"Enum\\" + instance;
    // An empty name leaves the value out altogether, which is how COM10 below gets a device
    // without a FriendlyName.
    if (!friendly.empty())
        setString(key, L"FriendlyName", friendly);
    setString(key + L"\\Device Parameters", L"PortName", port);
}

// Fields not set here keep their defaults, so an expected value differs from PortUse{} in these
// two at most.
PortUse use(bool bluetooth, const std::string& description) {
    PortUse u;
    u.bluetooth = bluetooth;
    u.description = description;
    return u;
}

class RegistryPortUses : public ::testing::Test {
  protected:
    void SetUp() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot); }
    // Both paths must stay below kRoot and match the subkeys the tests write, SERIALCOMM and Enum;
    // otherwise portUses() would look past the test's data.
    tolv::SystemPaths paths() const {
        tolv::SystemPaths p;
        p.serialComm = "Software\\TolvarochTest\\SERIALCOMM";
        p.deviceEnum = "Software\\TolvarochTest\\Enum";
        return p;
    }
};

// Bluetooth by its driver's entry or by its device's bus; the Device Manager's name by the
// device whose parameters name the port, letter case ignored.
TEST_F(RegistryPortUses, BluetoothPortsAndTheDeviceManagersNames) {
    setString(L"SERIALCOMM", L"\\Device\\Serial0", L"COM1");
    // COM5 and COM8 have no device under Enum, so the driver's entry alone marks them as
    // Bluetooth, in either spelling, and their description stays empty.
    setString(L"SERIALCOMM", L"\\Device\\BthModem0", L"COM5");
    setString(L"SERIALCOMM", L"\\Device\\BTHMODEM1", L"COM8");
    setString(L"SERIALCOMM", L"\\Device\\VCP0", L"COM7");
    addDevice(L"ACPI\\PNP0501\\0", L"Communications Port (COM1)", L"COM1");
    // COM6 is the opposite case: it has no SERIALCOMM entry, and only the BTHENUM bus in its
    // device's path tells that it is Bluetooth.
    addDevice(L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1&0",
              L"Standard Serial over Bluetooth link (COM6)", L"COM6");
    addDevice(L"FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000", L"USB Serial Port (COM7)", L"COM7");
    addDevice(L"USB\\VID_067B&PID_2303\\5&1&2", L"", L"COM10");
    // This device has no PortName, so its friendly name must not turn up at any port.
    setString(L"Enum\\USB\\VID_046D&PID_C52B\\6&2&0", L"FriendlyName", L"Receiver");
    // "com7" finds the device registered for COM7. COM10 must not pick up the description of COM1,
    // whose name it begins with, and COM9 is registered nowhere.
    const struct {
        std::string port;
        PortUse want;
    } cases[] = {
        {"COM1", use(false, "Communications Port (COM1)")},
        {"COM5", use(true, "")},
        {"COM6", use(true, "Standard Serial over Bluetooth link (COM6)")},
        {"com7", use(false, "USB Serial Port (COM7)")},
        {"COM8", use(true, "")},
        {"COM10", use(false, "")},
        {"COM9", use(false, "")},
    };
    std::vector<std::string> ports;
    for (const auto& c : cases)
        ports.push_back(c.port);
    const std::vector<PortUse> uses = tolv::portUses(ports, paths());
    // The results are matched to the ports by index, so a wrong count has to stop the test before
    // the loop reads past the end.
    ASSERT_EQ(uses.size(), ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(uses[i], cases[i].want) << ports[i] << ": " << uses[i].description;
        EXPECT_FALSE(uses[i].console || uses[i].inUse) << ports[i];
    }
}

// Missing keys are no error and do not shorten the result: two ports asked for still give two
// entries, both with default values.
TEST_F(RegistryPortUses, NoKeysTellNothing) {
    const std::vector<PortUse> uses = tolv::portUses({"COM1", "COM2"}, paths());
    EXPECT_EQ(uses, std::vector<PortUse>(2));
}

}  // namespace
