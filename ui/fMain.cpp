#include "ui/fMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "common/latin1.h"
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
#include "ui/profilemenu.h"
#include "ui/replyview.h"
#include "ui/windowsettings.h"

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

void TfrmMain::saveLogAs() {
    const std::filesystem::path& current = memFile->store().filePath();
    const QString name =
        current.empty() ? QStringLiteral("tolvaroch.log") : fromFilePath(current.filename());
    const QString path = env_.askSavePath(QDir::home().filePath(name));
    if (!path.isEmpty())
        memFile->saveLog(path);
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

}  // namespace tolv
