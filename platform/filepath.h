// File names between Qt and the file layer, per OS (filepath_posix.cpp, filepath_win.cpp). A
// QString holds a name as Unicode text; a std::filesystem::path holds it as the system takes it:
// bytes in the file system's encoding on POSIX, UTF-16 on Windows. On Windows every narrow form
// loses names: QFile::encodeName() gives the ANSI code page, and a path made from a std::string
// takes its bytes one by one, so "Jürgen" or "Ω" must cross as wide text.
#pragma once

#include <QString>
#include <filesystem>

namespace tolv {

std::filesystem::path toFilePath(const QString& name);
QString fromFilePath(const std::filesystem::path& path);

}  // namespace tolv
