// The program's one window: controls, status bar and event log, a view of the poll session.
// The logic lives in the core library (PollSession, PortMenu, IniStore); this class wires the
// controls to it and owns the start-up and shut-down order.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poll/pollcycle.h"
#include "serial/link.h"
#include "serial/worker.h"
#include "session/pollsession.h"
#include "ui/logpane.h"
#include "ui/portmenu.h"
#include "ui/statusbar.h"

namespace tolv {

// What the window takes from its surroundings. Tests replace the pieces that would otherwise
// reach the real machine: the executable's path (and so the settings file), the port list,
// the worker, the screen, the clock of the shut-down wait and the folder of the session log.
struct MainWindowEnv {
    std::optional<std::string> exePath;              // unset: the running executable
    std::optional<std::filesystem::path> logFolder;  // unset: defaultLogFolder()
    std::function<std::vector<std::string>()> listPorts;
    std::function<TThreadSer*(std::shared_ptr<SerialLink>)> createWorker;
    std::optional<QSize> screenSize;  // unset: the primary display
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds shutdownWait{3000};
};

class TfrmMain : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmMain(MainWindowEnv env = {});
    ~TfrmMain() override;

    // Handlers.
    void AddLog(const std::string& Msg);
    // The entry of a wrong reply, with what it was compared with kept beside it.
    void AddLog(const std::string& Msg, const WrongReply& reply);
    // The run summary as the request-count panel's tooltip and the log's "Run summary" show it.
    std::string runSummaryText() const;
    void showRunSummary();
    void spSSClick();
    void popSS1Click(std::size_t index);
    void spProgClick();
    void spCancalClick();
    void SetPortOpen(bool Open);
    void tmrTimer();
    void ReceiveLine(const std::string& Line);

    // Shut-down: stop the worker, save the settings, wait for the worker (bounded), release the
    // port. Runs once; the destructor runs it if nobody did. Returns true when the worker has
    // ended (or never existed), false when the wait ran out.
    bool FormDestroy();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Tests, benchmarks and the screenshot tool see the controls and the run's state through
    // WindowProbe (ui/windowprobe.h); the program itself goes through the handlers above.
    friend struct WindowProbe;

    // Controls, named as the rest of the program knows them.
    QLabel* lbFile = nullptr;
    LogPane* memFile = nullptr;
    QAction* MenuItem1 = nullptr;
    QWidget* panMain = nullptr;
    QMenu* popSS = nullptr;
    QToolButton* spCancal = nullptr;
    QToolButton* spSS = nullptr;
    QToolButton* spProg = nullptr;
    StatusBar* stBar = nullptr;

    // The run: port control, poll timer and poll cycle. The names below are the session's own.
    PollSession session;
    QTimer* const tmr;
    std::string& FPort;
    std::int32_t& FBaud;
    PollCycle& poll;  // FState, FCount, FTimedOut

    QPoint popupScreenPoint() const;
    std::string settingsFile() const;

    void buildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void restoreSettings(class IniStore& ini);
    void saveSettings();
    void rebuildPopup();
    void syncPopupChecks();
    void showRun(bool running);
    void showStepAndCount();
    void setBusyCursor(bool busy);
    void addLogEntry(const std::string& Msg, const WrongReply* reply);

    MainWindowEnv env_;
    PortMenu portMenu_;
    bool shown_ = false;
    bool destroyed_ = false;
    bool busyCursor_ = false;
};

// The main window, set while it is created.
extern TfrmMain* frmMain;

}  // namespace tolv
