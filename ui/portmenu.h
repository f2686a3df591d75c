// The port and speed menu as plain data: the window mirrors items() into its popup menu and
// forwards clicks by item index. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/portlist.h"
#include "serial/portuse.h"

namespace tolv {

struct MenuItem {
    // A port item chooses FPort, the speed item FBaud; the separator chooses nothing.
    enum class Kind { Port, Separator, Speed };
    std::string caption;
    Kind kind = Kind::Port;
    bool checked = false;
    PortUse use;  // a port's: shown after its name, and asked about before it is taken
};

// What the menu shows for an item: its caption, for a port followed by " (console)",
// " (in use)" or " (this program's terminal)".
std::string itemText(const MenuItem& item);
// What the menu tells on hovering a port item: the port's name in the Device Manager, and that a
// Bluetooth port is chosen only by hand. Empty when there is nothing to tell.
std::string itemToolTip(const MenuItem& item);

// Why a port is not taken on its own, as the log says it after the port's name: "is the system
// console", "is in use by PID 1234 (minicom)" (the holder where it is known).
std::string notTaken(const PortUse& use);

// readSetting(section, ident, default) -> stored text, or the default (which the settings store
// then writes back; an empty default is only read).
using ReadSettingFn = std::function<std::string(const std::string& section,
                                                const std::string& ident, const std::string& def)>;
using LogFn = std::function<void(const std::string& message)>;
using PortUseFn = std::function<PortUse(const std::string& port)>;

// How build came to FPort.
enum class PortChoice {
    None,      // nothing chosen: no port at all, or none that may be taken without asking
    Stored,    // the stored port, or with nothing stored the first free one (readSetting stored it)
    Fallback,  // the stored port cannot be taken: another one (or none), the stored name kept
};

struct PortMenuOptions {
    PortUseFn useOf;  // unset: every port is free
    // Ports given on purpose (a demo's command line): the first free one of them comes before
    // the rest and wins over a stored port that is not among them.
    std::vector<std::string> preferred;
};

class PortMenu {
  public:
    static constexpr const char* kSeparator = "-";  // drawn as a separator line, not clickable
    static constexpr std::int32_t kBaud = kPortBaud;
    static constexpr const char* kNoPortMessage = tolv::kNoPortMessage;

    // Replaces all items by the ports (in collation order, leading names containing "AVM"
    // dropped, each with its use), a separator and the speed item, then chooses the initial
    // port and speed: the listed port that equals the stored one ("Port"/"Seriell", default
    // the first free port), exactly or else ignoring letter case, in its listed spelling, when
    // it is free; else the first free port (a preferred one first), and the log names both and
    // why. A port that is the console or in use, or a Bluetooth port, is never taken on its own
    // (a "free port" here is none of these): without a free port FPort is left empty, and with
    // nothing stored nothing is written (the default is empty). When no port is taken, each port
    // passed over is logged with why ("Port "ttyUSB0" is in use by PID 1234 (minicom), not
    // taken"). The speed is speed() (9600 unless setSpeed() said otherwise). Marks the items
    // whose captions equal FPort and the speed. Without ports the menu is left empty, the message
    // kNoPortMessage is logged and FPort and FBaud are not touched.
    PortChoice build(std::vector<std::string> ports, const ReadSettingFn& readSetting,
                     const LogFn& addLog, std::string& FPort, std::int32_t& FBaud,
                     const PortMenuOptions& options = {});

    // Asks useOf again for every port item, as ports are taken and released while the
    // program runs.
    void updateUses(const PortUseFn& useOf);

    // The port item captioned `name`, added before the separator when there is none; returns
    // its index. In a menu without ports the separator and the speed item (marked) follow it.
    std::size_t addPort(const std::string& name, const PortUse& use);

    // The speed the speed item offers from now on, a device profile's: its caption shows it and
    // a click on it chooses it. Returns whether the menu has a speed item (it has ports), that
    // is whether the speed counts as chosen.
    bool setSpeed(std::int32_t speed);
    std::int32_t speed() const { return speed_; }

    // A click on item `index`: a speed item sets FBaud to speed() (marks after the separator
    // cleared), a port item FPort (marks before the separator cleared, and FBaud set to speed()
    // while it is 0: no speed was chosen), whatever its caption reads like;
    // the clicked item is marked and "SS-Parameter: <port> / <baud>" is logged. Returns false,
    // changing nothing, for the separator or an index out of range; on true the caller shows FPort
    // and FBaud in its status bar.
    bool click(std::size_t index, const LogFn& addLog, std::string& FPort, std::int32_t& FBaud);

    // Appends one unchecked item.
    void addPortItem(const std::string& caption, MenuItem::Kind kind = MenuItem::Kind::Port,
                     PortUse use = {});

    const std::vector<MenuItem>& items() const { return items_; }
    static bool isSeparator(const MenuItem& item) { return item.kind == MenuItem::Kind::Separator; }

  private:
    void addSpeedItem();  // the separator, then the speed item

    std::vector<MenuItem> items_;
    std::int32_t speed_ = kBaud;
};

// The menu's checkable item after the speed: a port lost during a run is opened again while the
// run goes on (PollSession::setReconnect).
inline constexpr const char* kReconnectCaption = "Reconnect automatically";
// Its setting: on unless the stored text is "0". What to store for it: "0" when off, else ""
// (no key at all), so the settings file of a user who never turned it off stays as it was.
bool reconnectFromSetting(const std::string& stored);
std::string reconnectSettingText(bool on);

// The menu opens at the button's lower-left corner (client coordinates of the window).
struct MenuPoint {
    int x;
    int y;
};
inline MenuPoint popupPoint(int buttonLeft, int buttonTop, int buttonHeight) {
    return {buttonLeft, buttonTop + buttonHeight};
}

}  // namespace tolv
