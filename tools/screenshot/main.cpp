// Renders the README's picture: the real window during a run against the simulated device.
// Usage: screenshot OUT.png [DETAILS.png [RUNVIEW.png]]  (run under Xvfb by tools/screenshot.sh,
// or offscreen)
// DETAILS.png: the comparison shown for the newest wrong reply of the run.
// RUNVIEW.png: the run view of a second run of half an hour, its clock sped up thirtyfold so that
// it takes a minute, with a few bad minutes in it.
#include <QApplication>
#include <QDialog>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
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
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUT.png [DETAILS.png [RUNVIEW.png]]\n", argv[0]);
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
    // The window's clock: real time at first, thirty times as fast for the run view's run (a
    // reply still comes well within the period as the clock sees it).
    // The session's thread reads it too.
    using Clock = std::chrono::steady_clock;
    std::mutex clockLock;
    int speed = 1;
    Clock::time_point real = Clock::now();
    Clock::time_point shown = real;
    const auto now = [&] {
        const std::lock_guard lock(clockLock);
        const Clock::time_point at = Clock::now();
        shown += (at - real) * speed;
        real = at;
        return shown;
    };
    const auto setSpeed = [&](int factor) {
        now();
        const std::lock_guard lock(clockLock);
        speed = factor;
    };
    tolv::MainWindowEnv env;
    env.now = now;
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
    if (argc >= 3) {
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
    if (argc == 4) {
        // 30 minutes at six requests a second of real time, a minute in two seconds: right on
        // the whole, wrong replies in minutes 8 and 25, time-outs in minute 19.
        devsim::PtyPair runPty;
        devsim::Options runOptions;
        runOptions.replyPlan = [](int /*step*/, int request) {
            devsim::ReplyAction action;
            action.corrupt = (request >= 100 && request < 103) || request == 300;
            action.silent = request >= 230 && request < 232;
            return action;
        };
        devsim::Device runDevice(runPty, runOptions);
        runDevice.start();
        WindowProbe(window).session.setPort(runPty.slavePath());
        setSpeed(30);
        window.spProgClick();
        harness::serveFor(60000);
        window.spCancalClick();
        setSpeed(1);
        runDevice.stop();
        window.showRunSummary();
        harness::serveFor(300);
        QWidget* view = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible())
                view = w;
        }
        if (view == nullptr) {
            saved = false;
        } else {
            view->resize(760, 520);
            harness::serveFor(300);
            saved = view->grab().save(QString::fromLocal8Bit(argv[3])) && saved;
            view->close();
        }
    }
    window.FormDestroy();
    std::filesystem::remove_all(dir);
    return saved ? 0 : 1;
}
