#include "ui/portmenu.h"

#include <algorithm>

namespace tolv {

void PortMenu::addPortItem(const std::string& caption, MenuItem::Kind kind) {
    items_.push_back(MenuItem{caption, kind, false});
}

void PortMenu::build(std::vector<std::string> ports, const ReadSettingFn& readSetting,
                     const LogFn& addLog, std::string& FPort, std::int32_t& FBaud) {
    ports = offeredPorts(std::move(ports));
    items_.clear();
    if (ports.empty()) {
        addLog(kNoPortMessage);
        return;
    }
    for (const auto& name : ports)
        addPortItem(name);
    addPortItem(kSeparator, MenuItem::Kind::Separator);
    addPortItem(std::to_string(kBaud), MenuItem::Kind::Speed);

    const std::string stored = readSetting("Port", "Seriell", ports.front());
    FBaud = kBaud;
    // Device names are case-sensitive: a stored name that matches a listed one only when letter
    // case is ignored would fail to open, so the listed spelling is taken.
    auto listed = std::find(ports.begin(), ports.end(), stored);
    if (listed == ports.end()) {
        listed = std::find_if(ports.begin(), ports.end(),
                              [&](const std::string& p) { return sameName(p, stored); });
    }
    if (listed != ports.end()) {
        FPort = *listed;
    } else {
        FPort = ports.front();
        if (!stored.empty()) {  // empty: nothing was stored, so nothing to name
            addLog("Stored port \"" + stored + "\" not present, using \"" + FPort + "\"");
        }
    }

    for (auto& item : items_) {
        item.checked = item.kind == MenuItem::Kind::Speed ||
                       (item.kind == MenuItem::Kind::Port && item.caption == FPort);
    }
}

bool PortMenu::click(std::size_t index, const LogFn& addLog, std::string& FPort,
                     std::int32_t& FBaud) {
    if (index >= items_.size() || isSeparator(items_[index]))
        return false;
    const MenuItem clicked = items_[index];
    if (clicked.kind == MenuItem::Kind::Port) {
        for (auto& item : items_) {
            if (isSeparator(item))
                break;
            item.checked = false;
        }
        FPort = clicked.caption;
    } else {
        bool afterSeparator = false;
        for (auto& item : items_) {
            if (afterSeparator)
                item.checked = false;
            if (isSeparator(item))
                afterSeparator = true;
        }
        FBaud = kBaud;
    }
    items_[index].checked = true;
    addLog("SS-Parameter: " + FPort + " / " + std::to_string(FBaud));
    return true;
}

}  // namespace tolv
