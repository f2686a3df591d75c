// The window's settings file: what it reads at start-up and writes at shut-down besides the
// port menu's keys (settings/settingsfile.h names the sections and keys). TfrmMain's
// restoreSettings() and saveSettings() are defined beside these, in windowsettings.cpp.
#pragma once

#include <string>
#include <vector>

#include "log/sessionlog.h"
#include "session/verdict.h"

namespace tolv {

class IniStore;

// The retention the settings file sets, each limit left at its default while its key is
// missing; a value that is no limit is told in `problems` and left at the default too.
SessionRetention retentionSettings(const IniStore& ini, std::vector<std::string>* problems);

// The limits the settings file sets: none while the section is missing, as a first start has
// it; a value that is no limit is told in `problems` and the limit left unset.
VerdictLimits verdictSettings(const IniStore& ini, std::vector<std::string>* problems);

// The limits into their section, each key emptied while its limit is unset.
void writeVerdictSettings(IniStore& ini, const VerdictLimits& limits);

}  // namespace tolv
