/*
 * Builds the menu's item list and turns clicks on it into a port name and a speed. build() refills
 * items_, picks the first port and marks the choice; addPort(), updateUses() and setSpeed() then
 * adjust that list in place, and click() moves the marks. FPort and FBaud belong to the caller and
 * are written through references, so no copy of the choice is kept here beyond the marks. The
 * separator splits the list into two groups with a mark each, which is why ports go before it and
 * the speed item after it. speed_ outlives a rebuild.
 */
#include "ui/portmenu.h"

#include <algorithm>
#include <utility>

namespace tolv {

// At most one suffix is added, and the order of the tests decides which: a port that is this
// program's terminal and also in use is shown only as the former.
std::string itemText(const MenuItem& item) {
    if (item.kind != MenuItem::Kind::Port)
        return item.caption;
    if (item.use.ownTerminal)
        return item.caption + " (this program's terminal)";
    if (item.use.console)
        return item.caption + " (console)";
    if (item.use.inUse)
        return item.caption + " (in use)";
    return item.caption;
}

std::string itemToolTip(const MenuItem& item) {
    if (item.kind != MenuItem::Kind::Port)
        return {};
    std::string tip = item.use.description;
    if (item.use.bluetooth)
        tip += std::string(tip.empty() ? "" : "\n") +
               "Bluetooth: chosen only by hand, its open may take seconds";
    return tip;
}

void PortMenu::addPortItem(const std::string& caption, MenuItem::Kind kind, PortUse use) {
    items_.push_back(MenuItem{caption, kind, false, std::move(use)});
}

// The last case does not look at inUse: it words whatever the first two tests let through as in
// use. Ask only about a port already found not free.
std::string notTaken(const PortUse& use) {
    if (use.ownTerminal)
        return "is the terminal this program runs in";
    if (use.console)
        return "is the system console";
    return use.holder.empty() ? "is in use" : "is in use by " + use.holder;
}

PortChoice PortMenu::build(std::vector<std::string> ports, const ReadSettingFn& readSetting,
                           const LogFn& addLog, std::string& FPort, std::int32_t& FBaud,
                           const PortMenuOptions& options) {
    // Filtering comes before the test for empty, so a list whose names are all dropped counts as
    // having no ports.
    ports = offeredPorts(std::move(ports));
    items_.clear();
    if (ports.empty()) {
        addLog(kNoPortMessage);
        return PortChoice::None;
    }
    const auto useOf = [&](const std::string& name) {
        return options.useOf ? options.useOf(name) : PortUse{};
    };
    for (const auto& name : ports)
        addPortItem(name, MenuItem::Kind::Port, useOf(name));
    addSpeedItem();

    // The port that may be taken without asking: a free preferred one, else the first free one.
    // A Bluetooth port is taken when it is stored, never on its own: its open may hang.
    const auto useOfItem = [&](const std::string& name) -> const PortUse* {
        // A name the menu does not list gives a null pointer and so counts as not free; a
        // preferred port that is absent is skipped this way.
        const auto item = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& i) {
            return i.kind == MenuItem::Kind::Port && i.caption == name;
        });
        return item != items_.end() ? &item->use : nullptr;
    };
    const auto isFree = [&](const std::string& name) {
        const PortUse* use = useOfItem(name);
        return use != nullptr && use->free();
    };
    const auto isFreeWired = [&](const std::string& name) {
        const PortUse* use = useOfItem(name);
        return use != nullptr && use->free() && !use->bluetooth;
    };
    const auto freePreferred =
        std::find_if(options.preferred.begin(), options.preferred.end(), isFreeWired);
    std::string firstFree;
    if (freePreferred != options.preferred.end()) {
        firstFree = *freePreferred;
    } else if (const auto free = std::find_if(ports.begin(), ports.end(), isFreeWired);
               free != ports.end()) {
        firstFree = *free;
    }

    // Read only after the uses are known, since the first free port is the default. With nothing
    // stored, ttyS0 in use and ttyUSB0 free, this yields "ttyUSB0", which then passes as the
    // stored port.
    const std::string stored = readSetting("Port", "Seriell", firstFree);
    FBaud = speed_;
    // Device names are case-sensitive: a stored name that matches a listed one only when letter
    // case is ignored would fail to open, so the listed spelling is taken.
    auto listed = std::find(ports.begin(), ports.end(), stored);
    if (listed == ports.end()) {
        listed = std::find_if(ports.begin(), ports.end(),
                              [&](const std::string& p) { return sameName(p, stored); });
    }
    // With ttyUSB1 preferred and free and ttyUSB0 stored, this is true: ttyUSB1 is taken and the
    // choice is Fallback, even if ttyUSB0 is free.
    const bool preferredWins =
        freePreferred != options.preferred.end() &&
        std::none_of(options.preferred.begin(), options.preferred.end(),
                     [&](const std::string& p) { return sameName(p, stored); });
    PortChoice choice = PortChoice::Stored;
    // Tests isFree, not isFreeWired, so that a stored Bluetooth port is accepted.
    if (listed != ports.end() && isFree(*listed) && !preferredWins) {
        FPort = *listed;
    } else if (stored.empty()) {  // nothing stored: nothing to name
        FPort = firstFree;
        if (FPort.empty())
            choice = PortChoice::None;
    } else {
        // The test for a missing port must stay first: the last branch dereferences listed.
        const std::string why = listed == ports.end() ? "not present"
                                : preferredWins       ? "not among the ports given"
                                                      : notTaken(useOf(*listed));
        FPort = firstFree;
        choice = PortChoice::Fallback;
        if (FPort.empty()) {
            addLog("Stored port \"" + stored + "\" " + why);
        } else {
            addLog("Stored port \"" + stored + "\" " + why + ", using \"" + FPort + "\"");
        }
    }

    // Without a port Start has nothing to open: each port passed over is named with the reason.
    if (FPort.empty()) {
        for (const auto& name : ports) {
            // The stored port is left out because the message above has already named it with its
            // reason.
            if (!isFree(name) && !sameName(name, stored))
                addLog("Port \"" + name + "\" " + notTaken(useOf(name)) + ", not taken");
        }
    }

    for (auto& item : items_) {
        item.checked = item.kind == MenuItem::Kind::Speed ||
                       (item.kind == MenuItem::Kind::Port && item.caption == FPort);
    }
    return choice;
}

// Captions and marks stay as they are, so a chosen port remains marked when it becomes used. useOf
// must be set if there are port items, as it is called without a test.
void PortMenu::updateUses(const PortUseFn& useOf) {
    for (auto& item : items_) {
        if (item.kind == MenuItem::Kind::Port)
            item.use = useOf(item.caption);
    }
}

std::size_t PortMenu::addPort(const std::string& name, const PortUse& use) {
    const auto isSame = [&](const MenuItem& i) {
        return i.kind == MenuItem::Kind::Port && i.caption == name;
    };
    if (const auto it = std::find_if(items_.begin(), items_.end(), isSame); it != items_.end()) {
        it->use = use;
        return static_cast<std::size_t>(it - items_.begin());
    }
    // Without a separator this is end(), and the insert below appends. With ports A and B listed,
    // a new C gets index 2 and the separator moves from 2 to 3.
    const auto separator = std::find_if(items_.begin(), items_.end(), isSeparator);
    const bool speedless = separator == items_.end();
    const auto added = items_.insert(separator, MenuItem{name, MenuItem::Kind::Port, false, use});
    // Taken before addSpeedItem(), whose push_back may reallocate the vector and invalidate the
    // iterator.
    const auto index = static_cast<std::size_t>(added - items_.begin());
    // The first port of a menu that had none brings the speed item, chosen as a build chooses it.
    if (speedless) {
        addSpeedItem();
        items_.back().checked = true;
    }
    return index;
}

void PortMenu::addSpeedItem() {
    addPortItem(kSeparator, MenuItem::Kind::Separator);
    addPortItem(std::to_string(speed_), MenuItem::Kind::Speed);
}

// FBaud is not changed here; the caller acts on the result. Without a speed item the value still
// waits in speed_ for the next one.
bool PortMenu::setSpeed(std::int32_t speed) {
    speed_ = speed;
    bool shown = false;
    for (auto& item : items_) {
        if (item.kind == MenuItem::Kind::Speed) {
            item.caption = std::to_string(speed);
            shown = true;
        }
    }
    return shown;
}

// A port's use is not consulted: one that build() would pass over can still be chosen by hand.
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
        // A menu that had no port chose no speed: its first port takes the speed item's.
        if (FBaud <= 0)
            FBaud = speed_;
    } else {
        bool afterSeparator = false;
        for (auto& item : items_) {
            // Tested before the flag is set, so clearing starts with the item after the separator
            // and the port's mark survives.
            if (afterSeparator)
                item.checked = false;
            if (isSeparator(item))
                afterSeparator = true;
        }
        FBaud = speed_;
    }
    items_[index].checked = true;
    addLog("SS-Parameter: " + FPort + " / " + std::to_string(FBaud));
    return true;
}

// Only the exact text "0" means off; "00" or "false" counts as on. reconnectSettingText() must
// keep writing that same text for off.
bool reconnectFromSetting(const std::string& stored) {
    return stored != "0";
}

std::string reconnectSettingText(bool on) {
    return on ? std::string() : std::string("0");
}

}  // namespace tolv
