// The one door into the window for tests, benchmarks and the screenshot tool: its controls and
// the run's state, which the window otherwise keeps to itself. The program never includes this.
#pragma once

#include "ui/fMain.h"

namespace tolv {

struct WindowProbe {
    explicit WindowProbe(TfrmMain& w)
        : window(w),
          lbFile(w.lbFile),
          memFile(w.memFile),
          panMain(w.panMain),
          popSS(w.popSS),
          spCancal(w.spCancal),
          spSS(w.spSS),
          spProg(w.spProg),
          stBar(w.stBar),
          session(w.session),
          tmr(w.session.pollTimer()) {}
    // Checks that only look take the window as const; the probe still hands out what it holds.
    explicit WindowProbe(const TfrmMain& w) : WindowProbe(const_cast<TfrmMain&>(w)) {}

    const std::shared_ptr<SerialLink>& link() const { return window.session.link(); }
    SerialWorker* worker() const { return window.session.worker(); }
    bool threadDone() const { return window.session.workerDone(); }
    const PortMenu& portMenu() const { return window.portMenu_; }
    // Where the port menu opens, in screen coordinates.
    QPoint popupScreenPoint() const { return window.popupScreenPoint(); }
    std::string settingsFile() const { return window.settingsFile(); }
    bool busyCursor() const { return window.busyCursor_; }
    // The log pane's menu entries the window adds.
    QAction* saveLogAction() const { return window.saveLogAction_; }
    QAction* openLogFolderAction() const { return window.openLogFolderAction_; }

    TfrmMain& window;
    QLabel* const lbFile;
    LogPane* const memFile;
    QWidget* const panMain;
    QMenu* const popSS;
    QToolButton* const spCancal;
    QToolButton* const spSS;
    QToolButton* const spProg;
    StatusBar* const stBar;
    // The run: port, speed, step and count are the session's (see the table in ui/fMain.h).
    PollSession& session;
    // Tests tick through the poll timer they give the window (MainWindowEnv::createPollTimer).
    const PollTimer& tmr;
};

}  // namespace tolv
