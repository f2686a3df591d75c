#include "support/app.h"

#include <cstdlib>

#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace testsupport {

QApplication& app() {
    static int argc = 1;
    static char name[] = "tolvaroch-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

tolv::MainWindowEnv windowEnv(const TempDir& dir, std::vector<std::string> ports) {
    app();
    tolv::MainWindowEnv env;
    env.exePath = dir.file("tolvaroch");
    env.logFolder = dir.path() / "log";
    env.profileFolders = std::vector<std::filesystem::path>{dir.path() / "profiles"};
    env.listPorts = [ports] { return ports; };
    // Every port free, and no dialog that would wait for a user: tests that ask set their own.
    env.portUses = [](const std::vector<std::string>& names) {
        return std::vector<tolv::PortUse>(names.size());
    };
    env.askPortPath = [](const QString&) { return QString(); };
    env.askYesNo = [](const QString&) { return false; };
    env.askCloseRun = [] { return true; };  // closing during a run closes
    env.askLimits = [](const tolv::VerdictLimits&) { return std::optional<tolv::VerdictLimits>(); };
    env.screenSize = QSize(1920, 1080);
    // The tests tick and feed lines by hand; a session on its own thread would tick beside them.
    env.engineThread = tolv::EngineThread::Caller;
    return env;
}

std::vector<std::string> logMessages(const tolv::TfrmMain& w) {
    std::vector<std::string> out;
    const auto& store = WindowProbe(w).memFile->store();
    for (std::size_t i = 0; i < store.lineCount(); ++i) {
        std::string line(store.line(i));
        // Entries carry "HH:mm:ss "; continuation lines of a multi-line entry do not.
        if (line.size() >= 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ')
            line.erase(0, 9);
        out.push_back(line);
    }
    return out;
}

}  // namespace testsupport
