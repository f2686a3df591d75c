// Shared pieces of the tests that run the real window: one QApplication per test program,
// a scratch folder for the settings file, and waiting on a condition while events are served.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "support/files.h"
#include "tools/harness/harness.h"
#include "ui/fMain.h"

namespace testsupport {

QApplication& app();

// Waits bound only a broken test; tests assert what happened, not how fast.
using harness::serveFor;
using harness::TempDir;
using harness::waitUntil;

// A window whose settings file and session log live in `dir` and whose port list is `ports`, all
// of them free, on a screen big enough for the design geometry; its questions are answered no.
tolv::MainWindowEnv windowEnv(const TempDir& dir, std::vector<std::string> ports = {});

// The log pane's lines, newest first, without their time stamps ("HH:mm:ss ").
std::vector<std::string> logMessages(const tolv::TfrmMain& w);

}  // namespace testsupport
