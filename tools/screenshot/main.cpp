// Renders the README's picture: the real window during a run against the simulated device.
// Usage: screenshot OUT.png [DETAILS.png]  (run under Xvfb by tools/screenshot.sh, or offscreen)
// DETAILS.png: the comparison shown for the newest wrong reply of the run.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "session/replydetail.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "ui/fMain.h"
#include "ui/replyview.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.png [DETAILS.png]\n", argv[0]);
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
    tolv::MainWindowEnv env;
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
    WindowProbe(window).memFile->openFind();
    WindowProbe(window).memFile->setFindText(QStringLiteral("Falsche"));
    WindowProbe(window).stBar->refreshNow();
    harness::serveFor(100);

    bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    if (argc == 3) {
        const tolv::LogStore& store = WindowProbe(window).memFile->store();
        std::optional<tolv::WrongReply> reply;
        // A corrupted reply rather than a noise line: one byte off shows the marks best.
        for (std::size_t i = store.entryCount(); i-- > 0 && !reply;) {
            std::optional<tolv::WrongReply> r =
                tolv::entryReply(WindowProbe(window).session.log(), i);
            if (r && r->comparison().sameLength())
                reply = std::move(r);
        }
        if (!reply) {
            saved = false;
        } else {
            tolv::ReplyDetails details(*reply, WindowProbe(window).memFile->font());
            details.setAutoFillBackground(true);
            details.adjustSize();
            details.show();
            harness::serveFor(100);
            saved = details.grab().save(QString::fromLocal8Bit(argv[2])) && saved;
        }
    }
    window.spCancalClick();
    device.stop();
    window.FormDestroy();
    std::filesystem::remove_all(dir);
    return saved ? 0 : 1;
}
