// The port list from the registry: a key of our own for the rules, the system's key for the
// ports that tools/windows/test.sh maps.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/portlist.h"

namespace {

using tolv::listSerialPorts;

// The key lies under HKEY_LOCAL_MACHINE, so on Windows the tests need administrator rights to
// create it. portuse_win_test.cpp fills and deletes the same Software\TolvarochTest tree, so the
// two must not run at the same time.
constexpr const wchar_t* kTestKey = L"Software\\TolvarochTest\\SERIALCOMM";

class RegistryPorts : public ::testing::Test {
  protected:
    // The tree is deleted first because a run that ended before TearDown leaves its values behind,
    // and they would show up in the exact lists compared below.
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\TolvarochTest");
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        ::RegCloseKey(key);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\TolvarochTest");
    }
    // The registry takes the size in bytes, with the ending NUL: "COM3" is stored as (4 + 1) * 2 =
    // 10 bytes.
    void setString(const wchar_t* name, const std::wstring& data, DWORD type = REG_SZ) {
        ASSERT_EQ(::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    HKEY key = nullptr;
};

// The order is neither numeric, as COM10 comes before com2, nor by character code, which would put
// the lower-case com2 last. Empty data and a REG_DWORD value give no port, while REG_EXPAND_SZ
// counts like REG_SZ.
TEST_F(RegistryPorts, ValuesAreThePortsInCollationOrder) {
    setString(L"\\Device\\Serial2", L"COM3");
    setString(L"\\Device\\Serial0", L"COM10");
    setString(L"\\Device\\Serial1", L"COM1");
    setString(L"\\Device\\ProlificSerial0", L"com2");
    setString(L"\\Device\\Empty", L"");
    setString(L"\\Device\\Expand", L"COM4", REG_EXPAND_SZ);
    const DWORD number = 5;
    ASSERT_EQ(::RegSetValueExW(key, L"\\Device\\Number", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(listSerialPorts(kTestKey),
              (std::vector<std::string>{"COM1", "COM10", "com2", "COM3", "COM4"}));
}

TEST_F(RegistryPorts, DataWithoutEndingNulAndLongNames) {
    const std::wstring name = L"COM7";
    // Only the 8 bytes of the four letters are stored, so the reader has to take the end of the
    // string from the data's size.
    ASSERT_EQ(::RegSetValueExW(key, L"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                               static_cast<DWORD>(name.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // The 200-character value name must not cost the entry its place in the list. Its data comes
    // back as UTF-8: U+00C4 becomes C3 84 and U+00E9 becomes C3 A9.
    const std::wstring longValueName(200, L'x');
    setString(longValueName.c_str(), L"COM\u00C4\u00E9");
    EXPECT_EQ(listSerialPorts(kTestKey), (std::vector<std::string>{"COM7", "COM\xC3\x84\xC3\xA9"}));
}

TEST(RegistryPortsMissing, NoKeyGivesAnEmptyList) {
    EXPECT_TRUE(listSerialPorts(L"Software\\TolvarochTest\\NoSuchKey").empty());
}

// The ports Wine registered for the mapped pseudo-terminals are listed, like real ones.
TEST(RegistryPortsSystem, MappedPortsAreListed) {
    const char* port = std::getenv("TOLV_TEST_PORT");
    // This has to end the test when the variable is unset, since the std::string built from port
    // below must not get a null pointer.
    ASSERT_NE(port, nullptr) << "run through tools/windows/test.sh";
    const std::vector<std::string> ports = listSerialPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), std::string(port)), ports.end());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(),
                               [](const auto& a, const auto& b) { return tolv::nameLess(a, b); }));
}

}  // namespace
