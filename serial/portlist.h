// The serial ports present on this machine, their order, and the comma-separated text that
// carries a list of names. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

#ifdef _WIN32
// Names ("COM3") of the serial ports present now, in collation order (nameLess): the string
// values under HKEY_LOCAL_MACHINE\`subKey`, which the port drivers fill as ports come and go.
// Empty and non-string values are skipped. Names are UTF-8. When the key cannot be read the
// result is empty.
std::vector<std::string> listSerialPorts(
    const std::wstring& subKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
#else
// Short names ("ttyUSB0", "ttyACM0") of the serial ports present now, in collation order
// (nameLess). Found from sysfs alone, so listing never opens a device and never toggles the
// modem lines of a port someone else is using:
//   - an entry of `sysClassTty` whose link target lies under a "/virtual/" directory (consoles,
//     ptmx, vt's) is no serial port;
//   - an entry without `device` has no hardware behind it;
//   - an entry with a `type` of 0 is a serial-core placeholder with no UART (the unused
//     ttyS1..ttyS31); a `type` that cannot be read is treated the same way;
//   - the node `devDir`/NAME must exist, since that is where the port gets opened.
// When `sysClassTty` cannot be read the result is empty.
std::vector<std::string> listSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                         const std::string& devDir = "/dev");
#endif

// Where the folders of stable port links are: udev's names by adapter and by socket.
std::vector<std::string> stableLinkFolders();

// The name to open `port` by again after it was lost, so that an adapter that comes back as
// another device (ttyUSB0 gone, ttyUSB1 new) is still found. Linux: `port` itself when it is a
// link already (a by-id path given); else the first link in `linkFolders` (in their order, then
// by name) that points to the device `port` opens (a bare name means /dev/<name>); else `port`.
// Windows: a COM name stays the port's name whatever the adapter does, so always `port`.
std::string stablePortPath(const std::string& port,
                           const std::vector<std::string>& linkFolders = stableLinkFolders());

// Names separated by commas. A name holding a blank, a comma or a double quote is enclosed in
// double quotes with inner quotes doubled; an empty name is written as "" so that every list
// survives the round trip. An empty list gives an empty text.
std::string joinPortNames(const std::vector<std::string>& names);

// The inverse of joinPortNames: splitPortNames(joinPortNames(v)) == v for every v. An empty
// text is an empty list. Text after a closing quote up to the next comma is kept literally, and
// a quote left open runs to the end of the text.
std::vector<std::string> splitPortNames(std::string_view text);

// Collation of port names, the same under every process locale: character by character after
// folding letters to lower case, so digits come before letters and COM1 < COM10 < COM2. Valid
// UTF-8 is compared by code point (Latin-1 capitals folded as well); stray bytes sort after all
// characters. Returns <0, 0 or >0; 0 means equal when letter case is ignored.
int compareNames(std::string_view a, std::string_view b);

// Equal when letter case is ignored (compareNames == 0).
inline bool sameName(std::string_view a, std::string_view b) {
    return compareNames(a, b) == 0;
}

// Strict total order for sorting: compareNames, and names equal but for letter case by their
// bytes, so a sort gives the same result whatever the input order.
bool nameLess(std::string_view a, std::string_view b);

// Sorts names in place by nameLess.
void sortNames(std::vector<std::string>& names);

// The ports offered to choose from, in their order: sorted by nameLess, with the leading names
// that contain "AVM" dropped.
std::vector<std::string> offeredPorts(std::vector<std::string> ports);

// The one speed offered.
inline constexpr std::int32_t kPortBaud = 9600;
// Said when no port is offered at all.
inline constexpr const char* kNoPortMessage = "Error: No COM Port aviable";

}  // namespace tolv
