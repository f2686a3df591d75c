// Shared pieces of the tests that run the real window: one QApplication per test program,
// a scratch folder for the settings file, and waiting on a condition while events are served.
#pragma once

#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/fMain.h"

namespace testsupport {

QApplication& app();

// Serves events until cond() holds or timeoutMs pass; returns cond(). The bound only keeps a
// broken test from hanging; tests assert what happened, not how fast.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// Serves events for about ms milliseconds.
void serveFor(int ms);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A window whose settings file lives in `dir` and whose port list is `ports`, on a screen big
// enough for the design geometry.
tolv::TfrmMainEnv windowEnv(const TempDir& dir, std::vector<std::string> ports = {});

// The log pane's lines, newest first, without their time stamps ("HH:mm:ss ").
std::vector<std::string> logMessages(const tolv::TfrmMain& w);

std::string readFile(const std::string& name);
void writeFile(const std::string& name, const std::string& bytes);

}  // namespace testsupport
