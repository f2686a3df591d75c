// Who else depends on a port: the system console, or another program that holds it open. Such a
// port is offered but never taken without the user's word. Plain C++, no Qt.
#pragma once

#include <string>
#include <vector>

namespace tolv {

struct PortUse {
    bool console = false;  // the kernel writes its console messages there (a login may wait there)
    bool inUse = false;    // another process holds it open or locked
    bool ownTerminal = false;  // the terminal this program runs in (isOwnTerminal): never polled
    std::string holder{};  // who holds a port in use, where it can be seen: "PID 1234 (minicom)"
    // Windows: a serial port over Bluetooth, whose open may wait seconds for the far device:
    // offered and taken when chosen, but never chosen on its own.
    bool bluetooth = false;
    // Windows: the port's name in the Device Manager ("USB Serial Port (COM3)"); may be empty.
    std::string description{};

    // None of them: a port that may be chosen without asking.
    bool free() const { return !console && !inUse && !ownTerminal; }
    friend bool operator==(const PortUse&, const PortUse&) = default;
};

// Where the system shows what it does with its terminals. Tests point these at a fake tree.
struct SystemPaths {
    std::string sysClassTty = "/sys/class/tty";
    std::string devDir = "/dev";
    std::string proc = "/proc";
    std::string serialById = "/dev/serial/by-id";  // udev's stable names of serial devices
    // Windows: keys under HKEY_LOCAL_MACHINE, the ports' drivers and the devices' own keys.
    std::string serialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    std::string deviceEnum = "SYSTEM\\CurrentControlSet\\Enum";
};

// The use of each port (a short name opened under devDir, or an absolute path), in the order
// given. Reads, opens nothing, so no port's modem lines move:
//   - console: the name is listed in sysClassTty/console/active ("tty0 ttyS0"), or the port's
//     device number is that of a listed console (sysClassTty/NAME/dev) or of /dev/console itself
//     (sysClassTty/console/dev), which catches links and other names of the same device;
//   - in use: an open file of another process (proc/PID/fd/N) links to the port's device node,
//     or proc/locks shows another process's lock on it. Only the processes this user may look
//     into show their open files; others are seen when they lock the port as this program and
//     most serial tools do (flock). A process that holds a pseudo-terminal's master side is the
//     far end of that terminal, not a user of it: its own handle on the terminal does not count.
//   - own terminal: isOwnTerminal().
// A port in use names its holder when the process was seen: its PID and command name.
// On Windows neither console, use nor own terminal is marked: the system has no serial console,
// and a port another program holds is refused when it is opened. Read from the registry instead,
// for each port:
//   - bluetooth: its driver's entry in serialComm is a Bluetooth modem ("\Device\BthModem0"),
//     or its device lies under deviceEnum's BTHENUM;
//   - description: the FriendlyName of the device key (deviceEnum\ENUMERATOR\DEVICE\INSTANCE)
//     whose "Device Parameters" name the port (PortName).
std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths& paths = {});

// Whether `port` (a short name opened under devDir, or a path) is the controlling terminal's own
// name, devDir/tty, or another name or link of that device: it stands for the terminal of
// whichever process opens it, never for a serial line. Looked at, never opened. On Windows the
// console's names (CON, CONIN$, CONOUT$).
bool isControllingTerminalName(const std::string& port, const SystemPaths& paths = {});

// The port is a console as portUses() tells it (PortUse::console), without looking into the other
// processes. Reads, opens nothing. False on Windows.
bool isConsolePort(const std::string& port, const SystemPaths& paths = {});

// The port (a short name opened under devDir, or a path) is the terminal this program runs in:
// /dev/tty (the controlling terminal of whoever opens it), this process's controlling terminal,
// or a terminal on standard input, output or error. Polling it would write requests into the
// user's session and leave it in raw mode. The port itself is not opened; /dev/tty is, for
// TIOCGDEV only, unless the port is /dev/tty itself. Always false on Windows.
bool isOwnTerminal(const std::string& port, const SystemPaths& paths = {});

// The stable name of a port (a short name opened under devDir, or a path): the name of the link
// in serialById that leads to the same device ("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"),
// the first by name when several do. Empty when none does, and on Windows, whose port names
// are stable already.
std::string portLinkName(const std::string& port, const SystemPaths& paths = {});

}  // namespace tolv
