// The settings file beside the executable: its name, the keys the window keeps there, the fit
// of a restored geometry to the screen, and reading a setting that writes its default back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/inistore.h"

namespace tolv {

inline constexpr std::string_view kSectionProgramm = "Programm";
inline constexpr std::string_view kKeyVersion = "Version";
inline constexpr std::string_view kSectionForm = "Form";
inline constexpr std::string_view kKeyLeft = "Left";
inline constexpr std::string_view kKeyTop = "Top";
inline constexpr std::string_view kKeyWidth = "Width";
inline constexpr std::string_view kKeyHeight = "Height";
// "1": closing the window during a run asks first. Read only, so only a user writes it.
inline constexpr std::string_view kKeyAskOnClose = "AskOnClose";
inline constexpr std::string_view kSectionPort = "Port";
inline constexpr std::string_view kKeySeriell = "Seriell";
// The session files' retention (SessionRetention); read only, and written by no start, so a
// file holds them only once the user has put them there.
inline constexpr std::string_view kSectionLog = "Log";
inline constexpr std::string_view kKeyKeepDays = "KeepDays";
inline constexpr std::string_view kKeyKeepSize = "KeepSize";
// Written only while reconnecting is off ("0"), so a first start's file holds no such line.
inline constexpr std::string_view kKeyReconnect = "Reconnect";
// The device profile the window polls with, by name or file; written only while it is not the
// built-in one.
inline constexpr std::string_view kKeyProfile = "Profile";
// The limits a run in the window is judged by (VerdictLimits), written only once the user has
// set them, so a first start's file holds no such section. A limit not set has no key; the
// outage in whole seconds, stopping on error as "1" or "0".
inline constexpr std::string_view kSectionVerdict = "Verdict";
inline constexpr std::string_view kKeyMaxWrong = "MaxWrong";
inline constexpr std::string_view kKeyMaxTimeouts = "MaxTimeouts";
inline constexpr std::string_view kKeyMaxErrorRate = "MaxErrorRate";
inline constexpr std::string_view kKeyStopOnError = "StopOnError";
inline constexpr std::string_view kKeyMaxOutage = "MaxOutage";

// The base name used at start-up when the executable's own path is unknown.
inline constexpr std::string_view kFallbackBaseName = "Brisolvander";

// exePath with its extension replaced by ".ini": cut from the last "." that follows the last
// "\", "/" or ":", then ".ini" appended (also when there was no such "."). An empty exePath
// gives "Brisolvander.ini" with withFallback (creation) and ".ini" without (destruction).
std::string settingsFileName(std::string_view exePath, bool withFallback);

struct Geometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// The six clamp steps in their fixed order, each working on the result of the one before.
// The edge sums are formed in 64 bits, so no stored value can overflow them; every result
// still fits an int.
Geometry clampToScreen(Geometry g, int screenWidth, int screenHeight);

// Form/Left, Top, Width, Height, each falling back to the current value when missing or not
// an integer. Each read is independent of the others, so reading all four before applying
// any gives what applying each before reading the next gives.
Geometry readGeometry(const IniStore& store, Geometry current);
// Form/Left, Top, Width, Height in that order.
void writeGeometry(IniStore& store, Geometry g);

// The stored text of Section/Ident when it is not empty. Otherwise Default (a single blank
// when Default is empty, since an empty value would remove the key) is written and the store
// saved at once, and Default is returned even if the save fails; the failure text then goes to
// *error, which is left alone on success and when the store has told that failure already.
std::string readSetting(IniStore& store, std::string_view section, std::string_view ident,
                        std::string_view def, std::string* error = nullptr);

}  // namespace tolv
