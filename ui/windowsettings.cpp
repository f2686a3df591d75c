#include "ui/windowsettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/errortext.h"
#include "platform/folders.h"
#include "settings/inistore.h"
#include "settings/settingsfile.h"
#include "settings/version.h"
#include "ui/fMain.h"

namespace tolv {

namespace {

// Section/Key into `target` as `parse` reads it, while the key holds a value; a value that
// `parse` refuses is told in `problems` ("... is not <rule>; <otherwise>") and `target` left as
// it was.
template <typename Parse, typename Target>
void readChecked(const IniStore& ini, std::string_view section, std::string_view key,
                 const Parse& parse, Target& target, const char* rule, const char* otherwise,
                 std::vector<std::string>* problems) {
    // A missing key and an empty one both read as empty here, so neither counts as a problem.
    const std::string text = ini.readString(section, key, {});
    if (text.empty())
        return;
    // `parse` returns an optional. The target may be a plain value or an optional itself: a limit
    // becomes set by this assignment, and stays unset without it.
    if (const auto value = parse(text)) {
        target = *value;
    } else {
        // `problems` is used without a null check, so callers must pass a list. Messages are
        // appended, which lets several reads share one.
        problems->push_back("Error: [" + std::string(section) + "] " + std::string(key) + "=" +
                            text + " is not " + rule + "; " + otherwise);
    }
}

}  // namespace

SessionRetention retentionSettings(const IniStore& ini, std::vector<std::string>* problems) {
    SessionRetention keep;
    // Fixes the section and the closing words, so each line below names only key, parser, target
    // and rule.
    const auto read = [&](std::string_view key, const auto& parse, auto& target, const char* rule) {
        readChecked(ini, kSectionLog, key, parse, target, rule, "the default is used", problems);
    };
    read(kKeyKeepDays, parseKeepDays, keep.maxAge, "a whole number of days from 1 up");
    read(kKeyKeepSize, parseKeepSize, keep.maxBytes,
         "a whole number from 1 up, of bytes or with K, M or G");
    return keep;
}

VerdictLimits verdictSettings(const IniStore& ini, std::vector<std::string>* problems) {
    VerdictLimits limits;
    const auto read = [&](std::string_view key, const auto& parse, auto& target, const char* rule) {
        readChecked(ini, kSectionVerdict, key, parse, target, rule, "the criterion is not set",
                    problems);
    };
    read(kKeyMaxWrong, parseLimitCount, limits.maxWrong, "a whole number from 0 up");
    read(kKeyMaxTimeouts, parseLimitCount, limits.maxTimeOuts, "a whole number from 0 up");
    read(kKeyMaxErrorRate, parsePercent, limits.maxErrorRate,
         "a percentage from 0 to 100 with at most 3 decimals");
    read(
        kKeyStopOnError,
        [](std::string_view text) {
            // Just these two spellings count: "true" or "yes" gives nullopt and is reported, while
            // "0" is a valid value that sets false.
            return text == "1" || text == "0" ? std::optional<bool>(text == "1") : std::nullopt;
        },
        limits.stopOnError, "1 or 0");
    read(
        kKeyMaxOutage,
        [](std::string_view text) -> std::optional<std::chrono::milliseconds> {
            const auto seconds = parseLimitCount(text);
            // Zero is a valid count for the limits above but not for an outage. The upper bound
            // keeps the conversion to milliseconds far from overflow: 2147483647 s is about 2.1e12
            // ms.
            if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            // The return type converts seconds to milliseconds, so "30" becomes 30000 ms.
            return std::chrono::seconds(*seconds);
        },
        limits.maxOutage, "a whole number of seconds from 1 up");
    return limits;
}

void writeVerdictSettings(IniStore& ini, const VerdictLimits& limits) {
    // An empty value removes the key: a limit not set has none.
    const auto count = [](const std::optional<std::int64_t>& n) {
        return n ? std::to_string(*n) : std::string();
    };
    ini.writeString(kSectionVerdict, kKeyMaxWrong, count(limits.maxWrong));
    ini.writeString(kSectionVerdict, kKeyMaxTimeouts, count(limits.maxTimeOuts));
    ini.writeString(kSectionVerdict, kKeyMaxErrorRate,
                    limits.maxErrorRate ? percentText(*limits.maxErrorRate) : std::string());
    ini.writeString(kSectionVerdict, kKeyStopOnError, limits.stopOnError ? "1" : "0");
    // Stored in whole seconds, the unit verdictSettings() reads: 90000 ms is written as 90.
    ini.writeString(
        kSectionVerdict, kKeyMaxOutage,
        count(limits.maxOutage
                  ? std::optional<std::int64_t>(
                        std::chrono::duration_cast<std::chrono::seconds>(*limits.maxOutage).count())
                  : std::nullopt));
}

void TfrmMain::restoreSettings(IniStore& ini) {
    ini.writeString(kSectionProgramm, kKeyVersion, kVersion);
    // The window's present geometry serves as the default for the stored one.
    const Geometry stored = readGeometry(ini, {x(), y(), width(), height()});
    move(stored.left, stored.top);
    resize(stored.width, stored.height);  // the minimum size still applies

    const QSize screen = env_.screenSize ? *env_.screenSize
                         : QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->geometry().size()
                             : QSize(width(), height());
    // Clamps what the window really has after the resize, not the stored numbers: the minimum size
    // may have made it larger than the file asked.
    const Geometry fitted =
        clampToScreen({x(), y(), width(), height()}, screen.width(), screen.height());
    move(fitted.left, fitted.top);
    resize(fitted.width, fitted.height);

    std::string error;
    const auto readSetting = [&](const std::string& section, const std::string& ident,
                                 const std::string& def) {
        // No port may be taken on its own: nothing is stored in its place.
        if (def.empty())
            return ini.readString(section, ident, {});
        // The qualification is needed: inside the lambda the bare name would mean the lambda
        // itself.
        std::string value = tolv::readSetting(ini, section, ident, def, &error);
        if (!error.empty())
            AddLog("Error: " + error);
        return value;
    };
    std::vector<std::string> ports = env_.listPorts();
    // A path chosen by hand (a /dev/serial/by-id/ link, a pty) is in no port list: while it
    // leads somewhere it is offered with the others.
    const std::string storedPort = ini.readString(kSectionPort, kKeySeriell, {});
    reconnect_ = reconnectFromSetting(ini.readString(kSectionPort, kKeyReconnect, {}));
    // Anything but "1", a missing key included, leaves the question off.
    askOnClose_ = ini.readString(kSectionForm, kKeyAskOnClose, {}) == "1";
    session.setReconnect(reconnect_);
    const std::string storedProfile = ini.readString(kSectionPort, kKeyProfile, {});
    std::vector<std::string> limitProblems;
    session.setLimits(verdictSettings(ini, &limitProblems));
    for (const std::string& problem : limitProblems)
        AddLog(problem);
    std::error_code ec;
    // Only absolute paths are tried, so a plain port name is not looked up as a relative file. The
    // search prevents a duplicate entry, and the error_code overload makes a failed lookup count
    // as absent instead of throwing.
    if (!storedPort.empty() && storedPort.front() == '/' &&
        std::find(ports.begin(), ports.end(), storedPort) == ports.end() &&
        std::filesystem::exists(storedPort, ec))
        ports.push_back(storedPort);
    // Scanned after the stored path was added, so that its use is looked up too.
    const PortMenuOptions options{scanPortUses(ports), env_.preferredPorts};
    PortChoice chosen = PortChoice::None;
    // The menu fills in port and speed through the references choosePort() hands out; `chosen`
    // carries the outcome to the checks below.
    choosePort([&](std::string& port, std::int32_t& baud) {
        chosen = portMenu_.build(
            ports, readSetting, [this](const std::string& m) { AddLog(m); }, port, baud, options);
        return true;
    });
    // Remembers both names for portToStore(). With /dev/ttyUSB0 stored but /dev/ttyS0 taken
    // instead, shut-down still stores /dev/ttyUSB0 while the port remains /dev/ttyS0.
    if (chosen == PortChoice::Fallback) {
        keptPort_ = storedPort;
        fallbackPort_ = FPort();
    }
    // Without a port to choose, shut-down drops the stored one; the log keeps its name.
    if (portMenu_.items().empty() && !storedPort.empty())
        AddLog("Stored port \"" + storedPort + "\" not present");
    // A profile that cannot be chosen keeps its name here, and saveSettings() writes that name in
    // place of the current one.
    if (!storedProfile.empty() && !chooseProfile(storedProfile, false))
        keptProfile_ = storedProfile;
    rebuildPopup();
}

void TfrmMain::saveSettings() {
    // Shut-down carries on whatever happens here; the log is about to go, so stderr is told.
    try {
        IniStore ini;
        std::string error;
        // Loading first keeps the keys that are not set below. A failed load is reported, and the
        // saving goes on.
        if (!ini.load(settingsFile(), &error))
            std::fprintf(stderr, "tolvaroch: %s\n", error.c_str());
        writeGeometry(ini, {x(), y(), width(), height()});
        ini.writeString(kSectionPort, kKeySeriell, portToStore());
        ini.writeString(kSectionPort, kKeyReconnect, reconnectSettingText(reconnect_));
        ini.writeString(kSectionPort, kKeyProfile, keptProfile_ ? *keptProfile_ : profileName_);
        // Unless limits were chosen, their section stays as loaded, so a value refused at start-up
        // remains in the file for the user to correct.
        if (limitsChosen_)
            writeVerdictSettings(ini, session.limits());
        if (!ini.save(&error))
            std::fprintf(stderr, "tolvaroch: %s\n", error.c_str());
    } catch (...) {
        std::fprintf(stderr, "tolvaroch: saving the settings failed: %s\n",
                     errorText(std::current_exception()).c_str());
    }
}

std::string TfrmMain::portToStore() const {
    // Once another port is selected the names differ, and the current port is stored instead.
    if (keptPort_ && FPort() == fallbackPort_)
        return *keptPort_;
    return FPort();
}

std::string TfrmMain::settingsFile() const {
    // A path given by the environment takes precedence over the running program's own.
    if (env_.exePath)
        return settingsFileName(*env_.exePath, !destroyed_);
    return settingsFileName(executablePath(), !destroyed_);
}

}  // namespace tolv
