// Where the program's own files are, per OS (folders_linux.cpp, folders_win.cpp): the running
// executable, beside which the settings file is kept, the folder of the event log's session
// files and the folder of the user's own configuration (device profiles).
#pragma once

#include <filesystem>
#include <string>

namespace tolv {

// The full path of the running executable, or "" when the system cannot tell.
std::string executablePath();

// $XDG_STATE_HOME/tolvaroch, else ~/.local/state/tolvaroch; on Windows tolvaroch in the local
// application data folder. Empty when none is known.
std::filesystem::path defaultLogFolder();

// Why defaultLogFolder() is empty.
extern const char* const kNoLogFolder;

// $XDG_CONFIG_HOME/tolvaroch, else ~/.config/tolvaroch; on Windows the same folder as
// defaultLogFolder(). Empty when none is known.
std::filesystem::path defaultConfigFolder();

}  // namespace tolv
