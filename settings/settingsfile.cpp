/*
 * Derives the settings file's name from the executable's path and moves window geometry and single
 * settings between the program and an IniStore. The geometry functions touch the store's memory
 * only, so their caller has to save. readSetting() differs: it saves by itself whenever it had to
 * write a default.
 */
#include "settings/settingsfile.h"

#include <algorithm>

namespace tolv {

std::string settingsFileName(std::string_view exePath, bool withFallback) {
    if (exePath.empty())
        return withFallback ? std::string(kFallbackBaseName) + ".ini" : std::string(".ini");
    const auto separator = exePath.find_last_of("\\/:");
    const auto dot = exePath.rfind('.');
    // A dot inside a folder name is not an extension: "C:\app.d\tool" has its last dot ahead of
    // the last separator, so it becomes "C:\app.d\tool.ini".
    if (dot != exePath.npos && (separator == exePath.npos || dot > separator))
        exePath = exePath.substr(0, dot);
    return std::string(exePath) + ".ini";
}

Geometry clampToScreen(Geometry g, int screenWidth, int screenHeight) {
    if (g.left < 0)
        g.left = 0;
    if (g.top < 0)
        g.top = 0;
    // Sizes are cut before the edges are tested, so the last two steps cannot push a position
    // below zero. On a screen 1920 wide, left 1800 with width 400 ends at left 1520.
    if (g.width > screenWidth)
        g.width = screenWidth;
    if (g.height > screenHeight)
        g.height = screenHeight;
    // When left + width exceeds the screen, screen - width is below left and so fits an int.
    if (std::int64_t{g.left} + g.width > screenWidth)
        g.left = static_cast<int>(std::int64_t{screenWidth} - g.width);
    if (std::int64_t{g.top} + g.height > screenHeight)
        g.top = static_cast<int>(std::int64_t{screenHeight} - g.height);
    return g;
}

Geometry readGeometry(const IniStore& store, Geometry current) {
    current.left = store.readInteger(kSectionForm, kKeyLeft, current.left);
    current.top = store.readInteger(kSectionForm, kKeyTop, current.top);
    current.width = store.readInteger(kSectionForm, kKeyWidth, current.width);
    current.height = store.readInteger(kSectionForm, kKeyHeight, current.height);
    return current;
}

void writeGeometry(IniStore& store, Geometry g) {
    store.writeInteger(kSectionForm, kKeyLeft, g.left);
    store.writeInteger(kSectionForm, kKeyTop, g.top);
    store.writeInteger(kSectionForm, kKeyWidth, g.width);
    store.writeInteger(kSectionForm, kKeyHeight, g.height);
}

std::string readSetting(IniStore& store, std::string_view section, std::string_view ident,
                        std::string_view def, std::string* error) {
    std::string value = store.readString(section, ident, {});
    if (!value.empty())
        return value;
    store.writeString(section, ident, def.empty() ? std::string_view(" ") : def);
    std::string saveError;
    if (!store.save(&saveError) && error != nullptr && !saveError.empty())
        *error = std::move(saveError);
    return std::string(def);
}

}  // namespace tolv
