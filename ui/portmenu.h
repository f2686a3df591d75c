// The port and speed menu as plain data: the window mirrors items() into its popup menu and
// forwards clicks by item index. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/portlist.h"

namespace tolv {

struct MenuItem {
    // A port item chooses FPort, the speed item FBaud; the separator chooses nothing.
    enum class Kind { Port, Separator, Speed };
    std::string caption;
    Kind kind = Kind::Port;
    bool checked = false;
};

// readSetting(section, ident, default) -> stored text, or the default (which the settings store
// then writes back).
using ReadSettingFn = std::function<std::string(const std::string& section,
                                                const std::string& ident, const std::string& def)>;
using LogFn = std::function<void(const std::string& message)>;

class PortMenu {
  public:
    static constexpr const char* kSeparator = "-";  // drawn as a separator line, not clickable
    static constexpr std::int32_t kBaud = kPortBaud;
    static constexpr const char* kNoPortMessage = tolv::kNoPortMessage;

    // Replaces all items by the ports (in collation order, leading names containing "AVM"
    // dropped), a separator and the speed item, then chooses the initial port and speed:
    // the listed port that equals the stored one ("Port"/"Seriell", default the first port),
    // exactly or else ignoring letter case, in its listed spelling; else the first port, and
    // the log names both. Speed 9600. Marks the items whose captions equal FPort and the speed.
    // Without ports the menu is left empty, the message kNoPortMessage is logged and FPort and
    // FBaud are not touched.
    void build(std::vector<std::string> ports, const ReadSettingFn& readSetting,
               const LogFn& addLog, std::string& FPort, std::int32_t& FBaud);

    // A click on item `index`: a speed item sets FBaud (marks after the separator cleared), a
    // port item FPort (marks before the separator cleared), whatever its caption reads like;
    // the clicked item is marked and "SS-Parameter: <port> / <baud>" is logged. Returns false,
    // changing nothing, for the separator or an index out of range; on true the caller shows FPort
    // and FBaud in its status bar.
    bool click(std::size_t index, const LogFn& addLog, std::string& FPort, std::int32_t& FBaud);

    // Appends one unchecked item.
    void addPortItem(const std::string& caption, MenuItem::Kind kind = MenuItem::Kind::Port);

    const std::vector<MenuItem>& items() const { return items_; }
    static bool isSeparator(const MenuItem& item) { return item.kind == MenuItem::Kind::Separator; }

  private:
    std::vector<MenuItem> items_;
};

// The menu opens at the button's lower-left corner (client coordinates of the window).
struct MenuPoint {
    int x;
    int y;
};
inline MenuPoint popupPoint(int buttonLeft, int buttonTop, int buttonHeight) {
    return {buttonLeft, buttonTop + buttonHeight};
}

}  // namespace tolv
