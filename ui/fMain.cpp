#include "ui/fMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "common/latin1.h"
#include "log/sessionlog.h"
#include "platform/errortext.h"
#include "platform/fileio.h"
#include "platform/filepath.h"
#include "platform/folders.h"
#include "serial/portlist.h"
#include "session/profilelibrary.h"
#include "settings/inistore.h"
#include "settings/settingsfile.h"
#include "settings/version.h"
#include "ui/criteriadialog.h"
#include "ui/glyphs.h"
#include "ui/replyview.h"
#include "ui/runview.h"
#include "ui/timelinechart.h"

namespace tolv {

TfrmMain* frmMain = nullptr;

namespace {

QToolButton* speedButton(QWidget* parent, QRect geometry, const char* hint, Glyph glyph) {
    auto* button = new QToolButton(parent);
    button->setGeometry(geometry);
    button->setToolTip(QString::fromUtf8(hint));
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(kGlyphWidth, kGlyphHeight));
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);  // speed buttons take no focus
    return button;
}

// A menu item showing `text` as it is: a lone "&" would mark the next letter as the item's
// shortcut and vanish from the caption.
QString menuCaption(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

PollSessionEnv sessionEnv(const MainWindowEnv& env) {
    PollSessionEnv session;
    session.createWorker = env.createWorker;
    session.now = env.now;
    session.shutdownWait = env.shutdownWait;
    session.createTimer = env.createPollTimer;
    session.logFolder = env.logFolder;
    session.engineThread = env.engineThread;
    return session;
}

// Section/Key into `target` as `parse` reads it, while the key holds a value; a value that
// `parse` refuses is told in `problems` ("... is not <rule>; <otherwise>") and `target` left as
// it was.
template <typename Parse, typename Target>
void readChecked(const IniStore& ini, std::string_view section, std::string_view key,
                 const Parse& parse, Target& target, const char* rule, const char* otherwise,
                 std::vector<std::string>* problems) {
    const std::string text = ini.readString(section, key, {});
    if (text.empty())
        return;
    if (const auto value = parse(text)) {
        target = *value;
    } else {
        problems->push_back("Error: [" + std::string(section) + "] " + std::string(key) + "=" +
                            text + " is not " + rule + "; " + otherwise);
    }
}

// The retention the settings file sets, each limit left at its default while its key is
// missing; a value that is no limit is told in `problems` and left at the default too.
SessionRetention retentionSettings(const IniStore& ini, std::vector<std::string>* problems) {
    SessionRetention keep;
    const auto read = [&](std::string_view key, const auto& parse, auto& target, const char* rule) {
        readChecked(ini, kSectionLog, key, parse, target, rule, "the default is used", problems);
    };
    read(kKeyKeepDays, parseKeepDays, keep.maxAge, "a whole number of days from 1 up");
    read(kKeyKeepSize, parseKeepSize, keep.maxBytes,
         "a whole number from 1 up, of bytes or with K, M or G");
    return keep;
}

// The limits the settings file sets: none while the section is missing, as a first start has
// it; a value that is no limit is told in `problems` and the limit left unset.
VerdictLimits verdictSettings(const IniStore& ini, std::vector<std::string>* problems) {
    VerdictLimits limits;
    const auto read = [&](std::string_view key, const auto& parse, auto& target, const char* rule) {
        readChecked(ini, kSectionVerdict, key, parse, target, rule, "the criterion is not set",
                    problems);
    };
    read(kKeyMaxWrong, parseLimitCount, limits.maxWrong, "a whole number from 0 up");
    read(kKeyMaxTimeouts, parseLimitCount, limits.maxTimeOuts, "a whole number from 0 up");
    read(kKeyMaxErrorRate, parsePercent, limits.maxErrorRate,
         "a percentage from 0 to 100 with at most 3 decimals");
    read(
        kKeyStopOnError,
        [](std::string_view text) {
            return text == "1" || text == "0" ? std::optional<bool>(text == "1") : std::nullopt;
        },
        limits.stopOnError, "1 or 0");
    read(
        kKeyMaxOutage,
        [](std::string_view text) -> std::optional<std::chrono::milliseconds> {
            const auto seconds = parseLimitCount(text);
            if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            return std::chrono::seconds(*seconds);
        },
        limits.maxOutage, "a whole number of seconds from 1 up");
    return limits;
}

void writeVerdictSettings(IniStore& ini, const VerdictLimits& limits) {
    // An empty value removes the key: a limit not set has none.
    const auto count = [](const std::optional<std::int64_t>& n) {
        return n ? std::to_string(*n) : std::string();
    };
    ini.writeString(kSectionVerdict, kKeyMaxWrong, count(limits.maxWrong));
    ini.writeString(kSectionVerdict, kKeyMaxTimeouts, count(limits.maxTimeOuts));
    ini.writeString(kSectionVerdict, kKeyMaxErrorRate,
                    limits.maxErrorRate ? percentText(*limits.maxErrorRate) : std::string());
    ini.writeString(kSectionVerdict, kKeyStopOnError, limits.stopOnError ? "1" : "0");
    ini.writeString(
        kSectionVerdict, kKeyMaxOutage,
        count(limits.maxOutage
                  ? std::optional<std::int64_t>(
                        std::chrono::duration_cast<std::chrono::seconds>(*limits.maxOutage).count())
                  : std::nullopt));
}

}  // namespace

TfrmMain::TfrmMain(MainWindowEnv env) : session(sessionEnv(env)), env_(std::move(env)) {
    if (!env_.listPorts)
        env_.listPorts = [] { return listSerialPorts(); };
    if (!env_.askSavePath) {
        env_.askSavePath = [this](const QString& suggested) {
            return QFileDialog::getSaveFileName(this, QStringLiteral("Log speichern unter"),
                                                suggested,
                                                QStringLiteral("Log (*.log);;Alle Dateien (*)"));
        };
    }
    if (!env_.askReportPath) {
        env_.askReportPath = [this](const QString& suggested) {
            return QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), suggested,
                                                QStringLiteral("HTML (*.html);;Alle Dateien (*)"));
        };
    }
    if (!env_.openUrl)
        env_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!env_.portUses)
        env_.portUses = [](const std::vector<std::string>& ports) { return portUses(ports); };
    if (!env_.askPortPath) {
        env_.askPortPath = [this](const QString& current) {
            return QInputDialog::getText(this, QStringLiteral("Other port"),
                                         QStringLiteral("Port name or path:"), QLineEdit::Normal,
                                         current);
        };
    }
    if (!env_.askYesNo) {
        env_.askYesNo = [this](const QString& question) {
            return QMessageBox::question(this, QStringLiteral("Tolvaroch"), question) ==
                   QMessageBox::Yes;
        };
    }
    if (!env_.askLimits) {
        env_.askLimits = [this](const VerdictLimits& current) {
            return askCriteria(this, current);
        };
    }
    if (!env_.askCloseRun) {
        env_.askCloseRun = [this] {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Tolvaroch"),
                            QStringLiteral("A run is going on. Close the window and end it?"),
                            QMessageBox::NoButton, this);
            const QAbstractButton* close =
                box.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
            box.setDefaultButton(
                box.addButton(QStringLiteral("Keep running"), QMessageBox::RejectRole));
            box.exec();
            return box.clickedButton() == close;
        };
    }
    // Direct: the session signals on this thread, each report with the state it left; the log,
    // panels and buttons follow it before the next report is signalled.
    connect(
        &session, &PollSession::logged, this, [this](const std::string& m) { showLogged(m); },
        Qt::DirectConnection);
    connect(
        &session, &PollSession::polled, this,
        [this] {
            showStepAndCount();
            showMark();
        },
        Qt::DirectConnection);
    connect(
        &session, &PollSession::runEvent, this, [this](const RunEvent&) { showMark(); },
        Qt::DirectConnection);
    connect(
        &session, &PollSession::runChanged, this, [this](bool running) { showRun(running); },
        Qt::DirectConnection);
    connect(
        &session, &PollSession::busyChanged, this,
        [this](bool busy) {
            spCancal->setEnabled(busy);
            setBusyCursor(busy);
        },
        Qt::DirectConnection);
    buildControls();
    FormCreate();
    // A logoff or shut-down of the system may end the process as soon as the application has
    // said it is about to quit, before the code after the event loop ever runs: the settings
    // are saved and the port released right then.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { FormDestroy(); });
    // Nobody is there to answer a question then.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { closeUnasked_ = true; });
}

TfrmMain::~TfrmMain() {
    FormDestroy();
    // The pane reads the session's log, which goes with the session before the widgets do.
    delete memFile;
    memFile = nullptr;
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::buildControls() {
    setWindowTitle(QStringLiteral("Tolvaroch"));
    setWindowIcon(tolv::windowIcon());  // unqualified, this would be QWidget's own getter
    setMinimumSize(346, 152);
    resize(438, 353);
    move(705, 241);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    panMain = new QWidget(this);
    panMain->setFixedHeight(69);
    panMain->setAutoFillBackground(true);
    spSS = speedButton(panMain, {9, 9, 32, 32}, "Schnittstelle Parametrierung", Glyph::Connector);
    spProg = speedButton(panMain, {51, 9, 30, 32}, "Programmiere Flash", Glyph::Chip);
    spCancal = speedButton(panMain, {96, 9, 30, 32}, "Abbruch", Glyph::Cross);
    lbFile = new QLabel(QStringLiteral("..."), panMain);
    QFont labelFont = lbFile->font();
    labelFont.setPixelSize(13);
    lbFile->setFont(labelFont);
    QPalette labelPalette = lbFile->palette();
    labelPalette.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    lbFile->setPalette(labelPalette);
    lbFile->move(9, 48);
    lbFile->adjustSize();

    memFile = new LogPane(session.log(), this);
    memFile->setFont(LogPane::defaultFont());
    memFile->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memFile->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    showWrongReplies(*memFile, [this](std::size_t entry) { return session.profileOfEntry(entry); });

    stBar = new StatusBar(this);

    layout->addWidget(panMain);
    layout->addWidget(memFile, 1);
    layout->addWidget(stBar);
    setTabOrder(panMain, memFile);
    memFile->setFocus();

    popSS = new QMenu(this);
    popSS->setToolTipsVisible(true);  // a port's name in the Device Manager
    // A profile file saved while the program runs brings the profile submenu.
    connect(popSS, &QMenu::aboutToShow, this, [this] {
        if (!profileMenuShown_ && !findProfiles(profileFolders()).empty())
            rebuildPopup();
    });
    MenuItem1 = popSS->addAction(QStringLiteral("New Item1"));

    connect(spSS, &QToolButton::clicked, this, [this] { spSSClick(); });
    connect(spProg, &QToolButton::clicked, this, [this] { spProgClick(); });
    connect(spCancal, &QToolButton::clicked, this, [this] { spCancalClick(); });
    // Saving the log and opening its folder, in the pane's menu after its own entries; the key
    // works while the pane has the focus.
    saveLogAction_ = new QAction(QStringLiteral("Log &speichern unter\u2026"), this);
    saveLogAction_->setShortcuts(QKeySequence::keyBindings(QKeySequence::Save));
    saveLogAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(saveLogAction_, &QAction::triggered, this, [this] { saveLogAs(); });
    openLogFolderAction_ = new QAction(QStringLiteral("Log-&Ordner \u00f6ffnen"), this);
    connect(openLogFolderAction_, &QAction::triggered, this, [this] { openLogFolder(); });
    memFile->addAction(saveLogAction_);
    memFile->addAction(openLogFolderAction_);
    auto* runViewKey = new QAction(this);
    runViewKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    runViewKey->setShortcutContext(Qt::WindowShortcut);
    connect(runViewKey, &QAction::triggered, this, [this] { showRunSummary(); });
    addAction(runViewKey);

    connect(memFile, &LogPane::message, this, [this](const std::string& m) { AddLog(m); });
    connect(memFile, &LogPane::fileTrouble, this, [this] { session.checkLogFile(); });
    connect(memFile, &LogPane::contextMenuAboutToShow, this, [this](QMenu* menu, std::size_t) {
        updateLogFileActions();
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Run summary")), &QAction::triggered, this,
                [this] { showRunSummary(); });
        connect(menu->addAction(QStringLiteral("Criteria\u2026")), &QAction::triggered, this,
                [this] { chooseCriteria(); });
        connect(menu->addAction(QStringLiteral("Save report\u2026")), &QAction::triggered, this,
                [this] { saveReport(); });
    });
    stBar->panel(StatusBar::kCountPanel)->installEventFilter(this);

    // Keys for the buttons, which take no focus: they act like a click, so a disabled button
    // ignores its key.
    const std::pair<QToolButton*, QKeySequence> keys[] = {
        {spSS, QKeySequence(Qt::Key_F4)},
        {spProg, QKeySequence(Qt::Key_F5)},
        {spCancal, QKeySequence(Qt::SHIFT | Qt::Key_F5)},
    };
    for (const auto& [button, key] : keys) {
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(key);
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, button, &QToolButton::click);
        addAction(shortcut);
    }
}

// ---------------------------------------------------------------------------------------------
// Event log

void TfrmMain::AddLog(const std::string& Msg) {
    session.addLog(Msg);
}

std::string TfrmMain::runSummaryText() const {
    return summaryText(session.summary()) + session.verdictLines();
}

void TfrmMain::chooseCriteria() {
    const std::optional<VerdictLimits> chosen = env_.askLimits(session.limits());
    if (!chosen)
        return;
    session.setLimits(*chosen);
    limitsChosen_ = true;
    showMark();
}

void TfrmMain::showRunSummary() {
    if (runView_) {
        runView_->raise();
        runView_->activateWindow();
        return;
    }
    showCopyableDialog(
        this, QStringLiteral("Run summary"),
        [this](QWidget* dialog) {
            runView_ = dialog;
            auto* box = new QWidget(dialog);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* text = new QPlainTextEdit(box);
            text->setReadOnly(true);
            text->setFont(memFile->font());
            text->setMinimumSize(420, 190);
            auto* chart = new TimelineChart(box);
            chart->setObjectName(QStringLiteral("timeline"));
            layout->addWidget(text);
            layout->addWidget(chart, 1);
            const auto refresh = [this, text, chart] {
                const RunSummary summary = session.summary();
                const QString now = QString::fromStdString(runSummaryText());
                if (text->toPlainText() != now)
                    text->setPlainText(now);
                QDateTime start;
                if (summary.started) {
                    start = QDateTime::fromMSecsSinceEpoch(
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            summary.started->time_since_epoch())
                            .count());
                }
                chart->setTimeline(session.timeline().minutes(), start);
            };
            refresh();
            auto* every = new QTimer(box);
            connect(every, &QTimer::timeout, box, refresh);
            every->start(1000);
            return box;
        },
        [this] { return QString::fromStdString(runSummaryText()); });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // The request-count panel explains its count: the whole run so far, read when asked.
    if (watched == stBar->panel(StatusBar::kCountPanel) && event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           QString::fromStdString(runSummaryText()).trimmed(),
                           stBar->panel(StatusBar::kCountPanel));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::saveLogAs() {
    const std::filesystem::path& current = memFile->store().filePath();
    const QString name =
        current.empty() ? QStringLiteral("tolvaroch.log") : fromFilePath(current.filename());
    const QString path = env_.askSavePath(QDir::home().filePath(name));
    if (!path.isEmpty())
        memFile->saveLog(path);
}

void TfrmMain::saveReport() {
    const RunReport report = session.report();
    QString name = QStringLiteral("tolvaroch-report.html");
    if (report.summary.started) {
        name = QStringLiteral("tolvaroch-report-%1.html")
                   .arg(wallDateTime(*report.summary.started)
                            .toString(QStringLiteral("yyyyMMdd-HHmmss")));
    }
    const QString path = env_.askReportPath(QDir::home().filePath(name));
    if (path.isEmpty())
        return;
    const std::string file = pathText(toFilePath(path));
    std::string reason;
    if (replaceFile(path.toStdString(), runReportHtml(report), {}, &reason))
        AddLog("Report saved: " + file);
    else
        AddLog("Error: Report not saved: " + reason);
}

void TfrmMain::openLogFolder() {
    const std::filesystem::path& current = memFile->store().filePath();
    if (current.empty())
        return;
    if (!env_.openUrl(QUrl::fromLocalFile(fromFilePath(current.parent_path()))))
        AddLog("Error: cannot open the log folder " + pathText(current.parent_path()));
}

void TfrmMain::updateLogFileActions() {
    openLogFolderAction_->setEnabled(!memFile->store().filePath().empty());
}

void TfrmMain::showLogged(const std::string& Msg) {
    if (memFile == nullptr || stBar == nullptr)
        return;  // shut-down has taken the pane
    memFile->showNewEntries();
    stBar->setPanelText(StatusBar::kMessagePanel, Msg);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void TfrmMain::FormCreate() {
    frmMain = this;
    title_ = windowTitle() + QStringLiteral("  -  V") + latin1(kVersion);
    setWindowTitle(title_);
    spCancal->setEnabled(false);
    // The settings are read before the session file is opened, which applies their retention;
    // what they have to tell follows the banner.
    IniStore ini;
    std::string error;
    const bool loaded = ini.load(settingsFile(), &error);
    std::vector<std::string> keepProblems;
    session.setRetention(retentionSettings(ini, &keepProblems));
    const std::string logProblem = session.openLog();
    updateLogFileActions();
    AddLog("Tolvaroch V" + std::string(kVersion) + " gestartet");
    if (!logProblem.empty())
        AddLog(logProblem);
    if (!loaded)
        AddLog("Error: " + error);
    for (const std::string& problem : keepProblems)
        AddLog(problem);
    try {
        restoreSettings(ini);
    } catch (...) {
        AddLog("Error: " + errorText(std::current_exception()));
    }
    // The store goes back to the file even when restoring failed half-way.
    if (!ini.save(&error) && !error.empty())
        AddLog("Error: " + error);
    spProg->setEnabled(true);
}

void TfrmMain::restoreSettings(IniStore& ini) {
    ini.writeString(kSectionProgramm, kKeyVersion, kVersion);
    const Geometry stored = readGeometry(ini, {x(), y(), width(), height()});
    move(stored.left, stored.top);
    resize(stored.width, stored.height);  // the minimum size still applies

    const QSize screen = env_.screenSize ? *env_.screenSize
                         : QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->geometry().size()
                             : QSize(width(), height());
    const Geometry fitted =
        clampToScreen({x(), y(), width(), height()}, screen.width(), screen.height());
    move(fitted.left, fitted.top);
    resize(fitted.width, fitted.height);

    std::string error;
    const auto readSetting = [&](const std::string& section, const std::string& ident,
                                 const std::string& def) {
        // No port may be taken on its own: nothing is stored in its place.
        if (def.empty())
            return ini.readString(section, ident, {});
        std::string value = ReadSetting(ini, section, ident, def, &error);
        if (!error.empty())
            AddLog("Error: " + error);
        return value;
    };
    std::vector<std::string> ports = env_.listPorts();
    // A path chosen by hand (a /dev/serial/by-id/ link, a pty) is in no port list: while it
    // leads somewhere it is offered with the others.
    const std::string storedPort = ini.readString(kSectionPort, kKeySeriell, {});
    reconnect_ = reconnectFromSetting(ini.readString(kSectionPort, kKeyReconnect, {}));
    askOnClose_ = ini.readString(kSectionForm, kKeyAskOnClose, {}) == "1";
    session.setReconnect(reconnect_);
    const std::string storedProfile = ini.readString(kSectionPort, kKeyProfile, {});
    std::vector<std::string> limitProblems;
    session.setLimits(verdictSettings(ini, &limitProblems));
    for (const std::string& problem : limitProblems)
        AddLog(problem);
    std::error_code ec;
    if (!storedPort.empty() && storedPort.front() == '/' &&
        std::find(ports.begin(), ports.end(), storedPort) == ports.end() &&
        std::filesystem::exists(storedPort, ec))
        ports.push_back(storedPort);
    const PortMenuOptions options{scanPortUses(ports), env_.preferredPorts};
    PortChoice chosen = PortChoice::None;
    choosePort([&](std::string& port, std::int32_t& baud) {
        chosen = portMenu_.build(
            ports, readSetting, [this](const std::string& m) { AddLog(m); }, port, baud, options);
        return true;
    });
    if (chosen == PortChoice::Fallback) {
        keptPort_ = storedPort;
        fallbackPort_ = FPort();
    }
    // Without a port to choose, shut-down drops the stored one; the log keeps its name.
    if (portMenu_.items().empty() && !storedPort.empty())
        AddLog("Stored port \"" + storedPort + "\" not present");
    if (!storedProfile.empty() && !chooseProfile(storedProfile, false))
        keptProfile_ = storedProfile;
    rebuildPopup();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    stBar->setPanelText(StatusBar::kPortPanel, FPort());
    stBar->setPanelText(StatusBar::kBaudPanel, std::to_string(FBaud()));
    showStepAndCount();
    session.startWorker();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (askOnClose_ && session.running() && !closeUnasked_ && !destroyed_ && !env_.askCloseRun()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfrmMain::closeUnasked() {
    closeUnasked_ = true;
    close();
}

void TfrmMain::FormClose() {
    // Decided: the quit that follows closes the window again, and that asks nothing.
    closeUnasked_ = true;
    hide();
    // A hidden window polls no more; the run itself is left to shut-down, which follows once
    // the event loop has ended.
    session.stopTicks();
    QCoreApplication::quit();
}

bool TfrmMain::FormDestroy() {
    if (destroyed_)
        return session.workerDone();
    destroyed_ = true;
    const PollSession::ShutDown result = session.shutDown([this] { saveSettings(); });
    setBusyCursor(false);
    if (result.inTime)
        QCoreApplication::quit();
    return result.workerEnded;
}

void TfrmMain::saveSettings() {
    // Shut-down carries on whatever happens here; the log is about to go, so stderr is told.
    try {
        IniStore ini;
        std::string error;
        if (!ini.load(settingsFile(), &error))
            std::fprintf(stderr, "tolvaroch: %s\n", error.c_str());
        writeGeometry(ini, {x(), y(), width(), height()});
        ini.writeString(kSectionPort, kKeySeriell, portToStore());
        ini.writeString(kSectionPort, kKeyReconnect, reconnectSettingText(reconnect_));
        ini.writeString(kSectionPort, kKeyProfile, keptProfile_ ? *keptProfile_ : profileName_);
        if (limitsChosen_)
            writeVerdictSettings(ini, session.limits());
        if (!ini.save(&error))
            std::fprintf(stderr, "tolvaroch: %s\n", error.c_str());
    } catch (...) {
        std::fprintf(stderr, "tolvaroch: saving the settings failed: %s\n",
                     errorText(std::current_exception()).c_str());
    }
}

std::string TfrmMain::portToStore() const {
    if (keptPort_ && FPort() == fallbackPort_)
        return *keptPort_;
    return FPort();
}

std::string TfrmMain::settingsFile() const {
    if (env_.exePath)
        return settingsFileName(*env_.exePath, !destroyed_);
    return settingsFileName(executablePath(), !destroyed_);
}

// ---------------------------------------------------------------------------------------------
// Port and speed menu

void TfrmMain::rebuildPopup() {
    popSS->clear();  // also drops the placeholder item
    MenuItem1 = nullptr;
    otherPortAction_ = nullptr;
    reconnectAction_ = nullptr;
    profileMenuShown_ = false;
    const auto& items = portMenu_.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (PortMenu::isSeparator(items[i])) {
            popSS->addSeparator();
            continue;
        }
        popSS->addAction(portAction(i));
    }
    // Without any port the menu has no port and no speed item, as the log says; what it adds
    // is offered all the same, so a port can still be given by hand.
    reconnectAction_ = popSS->addAction(QString::fromLatin1(kReconnectCaption));
    reconnectAction_->setCheckable(true);
    reconnectAction_->setChecked(reconnect_);
    connect(reconnectAction_, &QAction::toggled, this, [this](bool on) {
        reconnect_ = on;
        session.setReconnect(on);
    });
    popSS->addSeparator();
    otherPortAction_ = popSS->addAction(QStringLiteral("Other port\u2026"));
    connect(otherPortAction_, &QAction::triggered, this, [this] { chooseOtherPort(); });
    addProfileMenu();
    syncPopupChecks();
}

// ---------------------------------------------------------------------------------------------
// Device profiles

std::vector<std::filesystem::path> TfrmMain::profileFolders() const {
    if (env_.profileFolders)
        return *env_.profileFolders;
    if (env_.exePath)
        return tolv::profileFolders(utf8Path(*env_.exePath), defaultConfigFolder());
    return tolv::profileFolders();
}

void TfrmMain::addProfileMenu() {
    // Only once there is a choice: without profile files the menu stays as it always was.
    if (profileName_.empty() && !keptProfile_ && findProfiles(profileFolders()).empty())
        return;
    profileMenuShown_ = true;
    popSS->addSeparator();
    QMenu* menu = popSS->addMenu(QStringLiteral("Profile"));
    // Looked for again when the menu opens, so a profile saved meanwhile is offered.
    const auto fill = [this, menu] {
        menu->clear();
        const auto add = [this, menu](const QString& text, const std::string& name) {
            QAction* action = menu->addAction(text);
            action->setCheckable(true);
            action->setChecked(!keptProfile_ && name == profileName_);
            connect(action, &QAction::triggered, this, [this, name] { chooseProfile(name, true); });
            return action;
        };
        add(QString::fromStdString(builtinProfile().name), {});
        for (const FoundProfile& found : findProfiles(profileFolders())) {
            QAction* action = add(menuCaption(QString::fromStdString(found.name)), found.name);
            if (found.error) {
                action->setEnabled(false);
                action->setToolTip(QString::fromStdString(found.error->message()));
            }
        }
    };
    connect(menu, &QMenu::aboutToShow, this, fill);
    fill();
}

bool TfrmMain::chooseProfile(const std::string& name, bool byUser) {
    ProfileParse parsed = loadProfile(name, profileFolders());
    if (!parsed.profile) {
        AddLog("Error: " + parsed.error.message());
        return false;
    }
    keptProfile_.reset();
    profileName_ = name;
    auto profile = std::make_shared<const DeviceProfile>(std::move(*parsed.profile));
    // The speed item offers the profile's speed; without a port no speed is chosen yet.
    if (portMenu_.setSpeed(profile->line.speed))
        session.setBaud(profile->line.speed);
    session.setProfile(profile);
    if (stBar != nullptr)
        stBar->setPanelText(StatusBar::kBaudPanel, std::to_string(FBaud()));
    showProfile();
    syncPopupChecks();
    if (byUser || !name.empty()) {
        AddLog("Profile: " + session.profile().name + " (" + lineSettingsText(session.line()) +
               ", every " + std::to_string(session.profile().periodMs) + " ms, " +
               std::to_string(session.profile().steps.size()) + " steps)");
    }
    return true;
}

void TfrmMain::showProfile() {
    setWindowTitle(profileName_.empty() ? title_
                                        : title_ + QStringLiteral("  -  ") +
                                              QString::fromStdString(session.profile().name));
}

QAction* TfrmMain::portAction(std::size_t index) {
    auto* action = new QAction(menuCaption(latin1(itemText(portMenu_.items()[index]))), popSS);
    action->setToolTip(QString::fromStdString(itemToolTip(portMenu_.items()[index])));
    action->setCheckable(true);
    // Items may be added before it later on: its index is looked up when it is clicked.
    connect(action, &QAction::triggered, this, [this, action] {
        popSS1Click(static_cast<std::size_t>(popSS->actions().indexOf(action)));
    });
    return action;
}

void TfrmMain::syncPopupChecks() {
    const auto& items = portMenu_.items();
    const auto actions = popSS->actions();
    for (qsizetype i = 0; i < actions.size() && static_cast<std::size_t>(i) < items.size(); ++i) {
        if (actions[i]->isSeparator())
            continue;
        const MenuItem& item = items[static_cast<std::size_t>(i)];
        actions[i]->setText(menuCaption(latin1(itemText(item))));
        actions[i]->setToolTip(QString::fromStdString(itemToolTip(item)));
        actions[i]->setChecked(item.checked);
        actions[i]->setEnabled(!item.use.ownTerminal);
    }
}

PortUseFn TfrmMain::scanPortUses(const std::vector<std::string>& ports) const {
    const std::vector<PortUse> uses = env_.portUses(ports);
    std::map<std::string, PortUse> byName;
    for (std::size_t i = 0; i < ports.size() && i < uses.size(); ++i)
        byName[ports[i]] = uses[i];
    return [byName = std::move(byName)](const std::string& port) {
        const auto it = byName.find(port);
        return it == byName.end() ? PortUse{} : it->second;
    };
}

bool TfrmMain::confirmPort(const std::string& port, const PortUse& use) {
    const std::string question =
        use.console ? "Port \"" + port + "\" is the system console. Poll it all the same?"
                    : "Port \"" + port + "\" is in use by another program. Take it all the same?";
    return env_.askYesNo(QString::fromStdString(question));
}

bool TfrmMain::refusedPort(const std::string& port, const PortUse& use) {
    if (!use.ownTerminal)
        return false;
    AddLog("Error: Port \"" + port + "\" " + notTaken(use) + ", not a serial line to poll");
    return true;
}

void TfrmMain::popSS1Click(std::size_t index) {
    const auto& items = portMenu_.items();
    if (index < items.size() && items[index].kind == MenuItem::Kind::Port &&
        (refusedPort(items[index].caption, items[index].use) ||
         (!items[index].use.free() && !confirmPort(items[index].caption, items[index].use)))) {
        syncPopupChecks();  // the action checked itself
        return;
    }
    takePortItem(index);
}

void TfrmMain::takePortItem(std::size_t index) {
    const bool chosen = choosePort([&](std::string& port, std::int32_t& baud) {
        return portMenu_.click(
            index, [this](const std::string& m) { AddLog(m); }, port, baud);
    });
    if (chosen) {
        if (portMenu_.items()[index].kind == MenuItem::Kind::Port)
            keptPort_.reset();  // the user's choice is stored from now on
        stBar->setPanelText(StatusBar::kPortPanel, FPort());
        stBar->setPanelText(StatusBar::kBaudPanel, std::to_string(FBaud()));
    }
    syncPopupChecks();
}

void TfrmMain::chooseOtherPort() {
    const QString answer = env_.askPortPath(QString::fromStdString(FPort())).trimmed();
    if (answer.isEmpty())
        return;
    const std::string port = QFile::encodeName(answer).toStdString();
    // Opened as given when absolute, else under /dev: "pts/3" would depend on where it starts.
    if (port.front() != '/' && port.find('/') != std::string::npos) {
        AddLog("Error: \"" + port + "\" is neither a port name nor an absolute path");
        return;
    }
    const PortUse use = scanPortUses({port})(port);
    if (refusedPort(port, use) || (!use.free() && !confirmPort(port, use)))
        return;
    const std::size_t count = portMenu_.items().size();
    const std::size_t index = portMenu_.addPort(port, use);
    // The new items (in a menu without ports the separator and speed item too) go in at their
    // places; the items after them stay.
    for (std::size_t i = index; i < index + portMenu_.items().size() - count; ++i) {
        QAction* before = popSS->actions().at(static_cast<qsizetype>(i));
        if (PortMenu::isSeparator(portMenu_.items()[i])) {
            popSS->insertSeparator(before);
        } else {
            popSS->insertAction(before, portAction(i));
        }
    }
    takePortItem(index);
}

bool TfrmMain::choosePort(
    const std::function<bool(std::string& port, std::int32_t& baud)>& choose) {
    std::string port = FPort();
    std::int32_t baud = FBaud();
    const bool chosen = choose(port, baud);
    session.setPort(std::move(port));
    session.setBaud(baud);
    return chosen;
}

QPoint TfrmMain::popupScreenPoint() const {
    const MenuPoint p = popupPoint(spSS->x(), spSS->y(), spSS->height());
    return mapToGlobal(QPoint(p.x, p.y));
}

void TfrmMain::spSSClick() {
    // Ports are taken and released while the program runs: the marks are those of now.
    std::vector<std::string> ports;
    for (const MenuItem& item : portMenu_.items()) {
        if (item.kind == MenuItem::Kind::Port)
            ports.push_back(item.caption);
    }
    portMenu_.updateUses(scanPortUses(ports));
    syncPopupChecks();
    popSS->popup(popupScreenPoint());
}

// ---------------------------------------------------------------------------------------------
// Port control and poll cycle: the session's, shown here

void TfrmMain::spProgClick() {
    session.start();
}

void TfrmMain::spCancalClick() {
    session.cancel();
}

void TfrmMain::SetPortOpen(bool Open) {
    session.setPortOpen(Open);
}

void TfrmMain::tmrTimer() {
    session.tick();
}

void TfrmMain::ReceiveLine(const std::string& Line) {
    session.receiveLine(Line);
}

void TfrmMain::showRun(bool running) {
    spProg->setEnabled(!running);
    spCancal->setEnabled(running);
    spSS->setEnabled(!running);
    showMark();
}

void TfrmMain::showMark() {
    stBar->setMark(runMark(session.verdict(), session.running(), session.summary().started));
}

void TfrmMain::setBusyCursor(bool busy) {
    if (busy == busyCursor_)
        return;
    busyCursor_ = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void TfrmMain::showStepAndCount() {
    stBar->setPanelText(StatusBar::kStepPanel, std::to_string(FState()));
    stBar->setPanelText(StatusBar::kCountPanel, std::to_string(FCount()));
}

}  // namespace tolv
