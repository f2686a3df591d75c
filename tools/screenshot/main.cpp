// Renders the README's picture: the real window during a run against the simulated device.
// Usage: screenshot OUT.png  (run under Xvfb by tools/screenshot.sh, or offscreen)
#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "ui/fMain.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    devsim::PtyPair pty;
    devsim::Options options;
    options.corruptSteps = {2};  // a wrong reply now and then makes the log worth a look
    options.noiseEvery = 7;
    devsim::Device device(pty, options);
    device.start();

    const auto dir = std::filesystem::temp_directory_path() / "tolvaroch-screenshot";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / "tolvaroch.ini");
    tolv::TfrmMainEnv env;
    env.exePath = (dir / "tolvaroch").string();
    env.logFolder = dir / "log";
    env.listPorts = [&pty] { return std::vector<std::string>{pty.slavePath()}; };
    tolv::TfrmMain window(env);
    window.move(40, 40);
    window.show();
    harness::serveFor(300);
    window.spProgClick();
    harness::serveFor(2600);
    // The find bar with its highlights, over wrong replies whose control bytes show as marks.
    window.memFile->openFind();
    window.memFile->setFindText(QStringLiteral("Falsche"));
    window.stBar->refreshNow();
    harness::serveFor(100);

    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    window.spCancalClick();
    device.stop();
    window.FormDestroy();
    std::filesystem::remove_all(dir);
    return saved ? 0 : 1;
}
