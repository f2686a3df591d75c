// The program's one window: controls, status bar and event log, a view of the poll session.
// The logic lives in the core library (PollSession, PortMenu, IniStore); this class wires the
// controls to it and owns the start-up and shut-down order. Its parts are defined in files of
// their own: the settings file in windowsettings.cpp, the profile menu in profilemenu.cpp, the
// run's status, mark, summary and report in runview.cpp; the rest in fMain.cpp.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/link.h"
#include "serial/worker.h"
#include "session/pollsession.h"
#include "session/verdict.h"
#include "ui/logpane.h"
#include "ui/portmenu.h"
#include "ui/statusbar.h"

namespace tolv {

// What the window takes from its surroundings. Tests replace the pieces that would otherwise
// reach the real machine or the clock: the executable's path (and so the settings file), the
// port list and what uses each port, the worker, the screen, the clock of the shut-down wait, the
// folder of the session log, the poll timer, and what the port menu, saving the log and opening
// its folder ask of the user and the desktop.
struct MainWindowEnv {
    std::optional<std::string> exePath;              // unset: the running executable
    std::optional<std::filesystem::path> logFolder;  // unset: defaultLogFolder()
    std::function<std::vector<std::string>()> listPorts;
    // The use of each port (the console, held by another program). Unset: portUses().
    std::function<std::vector<PortUse>(const std::vector<std::string>& ports)> portUses;
    // Ports given on purpose (the demo's command line): the first free one wins over a stored
    // port that is not among them.
    std::vector<std::string> preferredPorts;
    std::function<SerialWorker*(std::shared_ptr<SerialLink>)> createWorker;
    std::optional<QSize> screenSize;  // unset: the primary display
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds shutdownWait{3000};
    PollTimerFactory createPollTimer;          // unset: the program's 500 ms timer
    std::optional<EngineThread> engineThread;  // see PollSessionEnv::engineThread
    // The name to save the log under, suggested `suggestedPath`; empty when the user cancels.
    // Unset: a file dialog.
    std::function<QString(const QString& suggestedPath)> askSavePath;
    // The same for the run's HTML report. Unset: a file dialog.
    std::function<QString(const QString& suggestedPath)> askReportPath;
    std::function<bool(const QUrl&)> openUrl;  // unset: the desktop's
    // A port name or path for "Other port", `current` suggested; empty when the user cancels.
    // Unset: an input dialog.
    std::function<QString(const QString& current)> askPortPath;
    // Yes or no to `question` (taking a port that is the console or in use). Unset: a message box.
    std::function<bool(const QString& question)> askYesNo;
    // The window is closed while a run goes on and the settings file asks for it
    // ([Form] AskOnClose=1): "Close" (true) or "Keep running" (false). Unset: a message box.
    std::function<bool()> askCloseRun;
    // The limits runs are judged by, `current` shown; none when the user cancels. Unset: the
    // criteria dialog (askCriteria).
    std::function<std::optional<VerdictLimits>(const VerdictLimits& current)> askLimits;
    // Where device profiles are looked for. Unset: profileFolders().
    std::optional<std::vector<std::filesystem::path>> profileFolders;
};

// The window's handlers and what they reach, as the session does them:
//   spProgClick()       session.start()
//   spCancalClick()     session.cancel()
//   SetPortOpen(Open)   session.setPortOpen(open)
//   tmrTimer()          session.tick(); the timer tmr is session.pollTimer() on the session's
//                       thread, stopped by FormClose through session.stopTicks()
//   ReceiveLine(Line)   session.receiveLine(line); the worker's lines go to the session's
//                       engine directly, on the worker's thread
//   FPort, FBaud        session.port() / setPort(), session.baud() / setBaud()
//   FState, FCount      session.state(), session.count()
//   FTimedOut           session.timedOut()
//   ThreadSer           session.worker(); ThreadDone: session.workerDone()
//   AddLog(Msg)         session.addLog(msg): the entry goes into session.log(), which memFile
//                       shows; every entry the session logs is shown as it comes
//                       (session.logged)

class TfrmMain : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmMain(MainWindowEnv env = {});
    ~TfrmMain() override;

    // Handlers.
    void AddLog(const std::string& Msg);
    // The run summary as the request-count panel's tooltip and the run view show it.
    std::string runSummaryText() const;
    // The run view (the log's "Run summary", Ctrl+R): the summary above the run's timeline,
    // both kept up to date while it is open; a second call raises the open one.
    void showRunSummary();
    // "Criteria": the limits the run is judged by, as tolvaroch-cli's --max-wrong and the
    // others; kept in the settings file from then on.
    void chooseCriteria();
    // The log pane's "Save as" and "Open the log folder"; their outcome goes to the log.
    void saveLogAs();
    // "Save report…": the current or last run as an HTML page (runReportHtml) under a name the
    // user gives; the outcome goes to the log.
    void saveReport();
    void openLogFolder();
    void spSSClick();
    void popSS1Click(std::size_t index);
    // "Other port": a name or path the user types (a /dev/serial/by-id/ link, a pty) becomes the
    // port, added to the menu.
    void chooseOtherPort();
    void spProgClick();
    void spCancalClick();
    void SetPortOpen(bool Open);
    void tmrTimer();
    void ReceiveLine(const std::string& Line);

    // Shut-down. The settings are saved while the worker winds down, so they reach the disk
    // however long it takes; the wait for it is bounded, so a hung driver cannot keep the
    // program from ending. Runs once; the destructor runs it if nobody did. Returns true when
    // the worker has ended (or never existed), false when the wait ran out.
    bool FormDestroy();
    // Closes the window without asking, even during a run: a terminate signal, the end of the
    // system's session.
    void closeUnasked();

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

    // The run: port control, poll timer and poll cycle.
    PollSession session;
    const std::string& FPort() const { return session.port(); }
    std::int32_t FBaud() const { return session.baud(); }
    std::int32_t FState() const { return session.state(); }
    std::int32_t FCount() const { return session.count(); }
    // The port menu chooses FPort and FBaud in place; the session takes what it chose.
    bool choosePort(const std::function<bool(std::string& port, std::int32_t& baud)>& choose);

    QPoint popupScreenPoint() const;
    std::string settingsFile() const;

    void buildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void restoreSettings(class IniStore& ini);
    void saveSettings();
    void rebuildPopup();
    QAction* portAction(std::size_t index);
    void syncPopupChecks();
    PortUseFn scanPortUses(const std::vector<std::string>& ports) const;
    bool confirmPort(const std::string& port, const PortUse& use);
    // A port never taken, not even by hand (the terminal this program runs in): the log says
    // why.
    bool refusedPort(const std::string& port, const PortUse& use);
    void takePortItem(std::size_t index);
    // What shut-down stores: the port in use, unless that is a fallback start-up chose on its
    // own, which leaves the stored name as it was.
    std::string portToStore() const;
    void showRun(bool running);
    void showStepAndCount();
    // The pass or fail mark beside the request count: the session's verdict (runMark).
    void showMark();
    void setBusyCursor(bool busy);
    // An entry is in the session's log: the pane shows it, the status bar its message.
    void showLogged(const std::string& Msg);
    void updateLogFileActions();

    QAction* saveLogAction_ = nullptr;
    QAction* openLogFolderAction_ = nullptr;
    QPointer<QWidget> runView_;

    MainWindowEnv env_;
    PortMenu portMenu_;
    QAction* otherPortAction_ = nullptr;
    QAction* reconnectAction_ = nullptr;
    // Device profiles, in the port menu's "Profile" submenu. `profileName_` is the chosen one as
    // the settings file names it ("" for the built-in device); a stored one that cannot be read
    // stays stored until another is chosen.
    void addProfileMenu();
    bool chooseProfile(const std::string& name, bool byUser);
    void showProfile();
    std::vector<std::filesystem::path> profileFolders() const;
    std::string profileName_;
    std::optional<std::string> keptProfile_;
    bool profileMenuShown_ = false;
    QString title_;                        // the caption without the profile
    bool reconnect_ = true;                // "Reconnect automatically"
    bool limitsChosen_ = false;            // "Criteria" set in the dialog: shut-down stores them
    std::optional<std::string> keptPort_;  // the stored port a fallback stands in for
    std::string fallbackPort_;
    bool shown_ = false;
    bool destroyed_ = false;
    bool busyCursor_ = false;
    bool closeUnasked_ = false;
    bool askOnClose_ = false;  // [Form] AskOnClose=1: closing during a run asks first
};

// The main window, set while it is created.
extern TfrmMain* frmMain;

}  // namespace tolv
