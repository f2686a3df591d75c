// The window on its own: fixed layout, the event log, port control and the poll timer, with
// the start-up and shut-down order. Runs offscreen; ports are pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/escape.h"
#include "log/sessionlog.h"
#include "poll/frames.h"
#include "serial/openerror.h"
#include "serial/portuse.h"
#include "session/replydetail.h"
#include "settings/version.h"
#include "support/app.h"
#include "support/portlock.h"
#include "support/profiles.h"
#include "support/stuckworker.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/polltimer.h"
#include "ui/criteriadialog.h"
#include "ui/glyphs.h"
#include "ui/replyview.h"
#include "ui/timelinechart.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using testsupport::logMessages;
using testsupport::TempDir;
using testsupport::windowEnv;
using tolv::TfrmMain;

class WindowTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(WindowTest, FixedLayoutAfterStart) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    EXPECT_EQ(w.windowTitle(),
              QString::fromStdString("Tolvaroch  -  V" + std::string(tolv::kVersion)));
    EXPECT_EQ(w.size(), QSize(438, 353));
    EXPECT_EQ(w.pos(), QPoint(705, 241));
    EXPECT_EQ(w.minimumSize(), QSize(346, 152));
    EXPECT_FALSE(WindowProbe(w).spCancal->isEnabled());
    EXPECT_TRUE(WindowProbe(w).spProg->isEnabled());
    EXPECT_TRUE(WindowProbe(w).spSS->isEnabled());
    const auto* tmr = dynamic_cast<const tolv::QtPollTimer*>(&WindowProbe(w).tmr);
    ASSERT_NE(tmr, nullptr);  // the program's own
    EXPECT_FALSE(tmr->isActive());
    EXPECT_EQ(tmr->timer().interval(), 500);
    EXPECT_EQ(tmr->timer().timerType(), Qt::PreciseTimer);
    EXPECT_EQ(WindowProbe(w).lbFile->text(), QString("..."));
    EXPECT_EQ(WindowProbe(w).spSS->toolTip(), QString("Schnittstelle Parametrierung"));
    EXPECT_EQ(WindowProbe(w).spProg->toolTip(), QString("Programmiere Flash"));
    EXPECT_EQ(WindowProbe(w).spCancal->toolTip(), QString("Abbruch"));
    EXPECT_EQ(WindowProbe(w).spSS->geometry(), QRect(9, 9, 32, 32));
    EXPECT_EQ(WindowProbe(w).spProg->geometry(), QRect(51, 9, 30, 32));
    EXPECT_EQ(WindowProbe(w).spCancal->geometry(), QRect(96, 9, 30, 32));
    EXPECT_TRUE(QFontInfo(WindowProbe(w).memFile->font()).fixedPitch());
    EXPECT_EQ(WindowProbe(w).memFile->font().pixelSize(), 11);

    w.show();
    testsupport::serveFor(20);
    EXPECT_EQ(WindowProbe(w).panMain->geometry(), QRect(0, 0, 438, 69));
    EXPECT_EQ(WindowProbe(w).memFile->geometry(), QRect(0, 69, 438, 261));
    EXPECT_EQ(WindowProbe(w).stBar->geometry(), QRect(0, 330, 438, 23));
    const int widths[] = {50, 60, 40, 80};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WindowProbe(w).stBar->panel(i)->width(), widths[i]) << i;
    // The banner is the first entry; the show fills panels 0 to 3.
    const auto log = logMessages(w);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(std::string(tolv::kVersion)), std::string::npos);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(0), "ttyUSB0");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(1), "9600");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(2), "0");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(3), "0");

    w.resize(100, 100);
    EXPECT_EQ(w.size(), QSize(346, 152));
}

TEST_F(WindowTest, AddLogPutsNewestOnTopAndTheMessageInPanel4) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.AddLog("first");
    w.AddLog("");
    w.AddLog(std::string("Falsche Antwort 1: \x04X\r\n", 23));
    w.AddLog("last");
    const auto& store = WindowProbe(w).memFile->store();
    ASSERT_GE(store.lineCount(), 5u);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(4), "last");
    const auto log = logMessages(w);
    EXPECT_EQ(log[0], "last");
    EXPECT_EQ(log[1], std::string("Falsche Antwort 1: \x04X"));
    EXPECT_EQ(log[2], "");                             // the CR LF at the end leaves an empty line
    EXPECT_EQ(std::string(store.line(3)).size(), 9u);  // time stamp and one blank
    EXPECT_EQ(log[4], "first");
    const std::string stamp(store.line(0).substr(0, 9));
    EXPECT_TRUE(QTime::fromString(QString::fromLatin1(stamp.substr(0, 8)), "HH:mm:ss").isValid())
        << stamp;

    w.AddLog("two\r\nlines");
    // The label follows within a refresh and shows the message as one text row.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return WindowProbe(w).stBar->panel(4)->text() == QString::fromUtf8("two\u00B6lines");
    }));
    EXPECT_EQ(WindowProbe(w).stBar->panelText(4), "two\r\nlines");
}

// The window's own entries and the session's go into the session's one log, in the order they
// came, and from there into the session file; the pane shows that log.
TEST_F(WindowTest, TheWindowsAndTheSessionsEntriesLandInOneLogInOrder) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    WindowProbe(w).session.setPort(dir.file("no-such-port"));
    const tolv::EventLog& log = WindowProbe(w).session.log();
    EXPECT_EQ(&WindowProbe(w).memFile->log(), &log);
    const std::size_t before = log.store().entryCount();
    ASSERT_GE(before, 1u);
    EXPECT_EQ(log.store().entry(0).substr(9),
              "Tolvaroch V" + std::string(tolv::kVersion) + " gestartet");
    w.AddLog("window one");
    w.spProgClick();  // the session logs that the port did not open
    w.AddLog("window two");
    w.spCancalClick();  // the session logs "Abbruch"
    w.AddLog("window three");
    std::vector<std::string> added;
    for (std::size_t i = before; i < log.store().entryCount(); ++i)
        added.push_back(log.store().entry(i).substr(9));
    ASSERT_EQ(added.size(), 5u);
    EXPECT_EQ(added[0], "window one");
    EXPECT_NE(added[1].find("no-such-port"), std::string::npos) << added[1];
    EXPECT_EQ(added[2], "window two");
    EXPECT_EQ(added[3], "Abbruch");
    EXPECT_EQ(added[4], "window three");
    EXPECT_EQ(logMessages(w)[0], "window three");
    EXPECT_EQ(logMessages(w)[1], "Abbruch");

    ASSERT_TRUE(log.store().onDisk());
    EXPECT_EQ(log.store().filePath().parent_path(), dir.path() / "log");
    // One stamped line of text per entry; the run's start and summary have lines of their own.
    std::string all;
    for (std::size_t i = 0; i < log.store().entryCount(); ++i) {
        all += tolv::escapeControls(log.store().entry(i)) + "\n";
        if (log.store().entry(i).find("no-such-port") != std::string::npos)
            all.insert(all.rfind('\n', all.size() - 2) + 1, "Run started\n");
        if (log.store().entry(i).substr(9) == "Abbruch")
            all += "Run summary\n";
    }
    std::string file;
    const std::string written = testsupport::readFile(log.store().filePath().string());
    for (std::size_t at = 0, lf; (lf = written.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string text =
            written.substr(at + tolv::kFileStampSize + 1, lf - at - tolv::kFileStampSize - 1);
        for (const char* own : {"Run started", "Run summary"}) {
            if (text.rfind(own, 0) == 0)
                text = own;
        }
        file += text + "\n";
    }
    EXPECT_EQ(file, all);
}

TEST_F(WindowTest, NoPortAtAll) {
    TfrmMain w(windowEnv(dir, {}));
    w.show();
    testsupport::serveFor(20);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(0), "");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(1), "0");
    const auto log = logMessages(w);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Error: No COM Port aviable");
    EXPECT_TRUE(WindowProbe(w).portMenu().items().empty());
}

TEST_F(WindowTest, StartWithAPortThatCannotOpenRunsAndReportsOneTimeOut) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    WindowProbe(w).session.setPort(dir.file("no-such-port"));
    const auto before = logMessages(w).size() + 1;
    w.spProgClick();
    // One entry says why; the run itself goes on as with a silent device.
    ASSERT_EQ(logMessages(w).size(), before);
    EXPECT_EQ(logMessages(w)[0], "Error on open \"" + WindowProbe(w).session.port() +
                                     "\" Port: No such file or directory - no such device; plug "
                                     "the adapter in, or choose another port");
    EXPECT_EQ(WindowProbe(w).link()->port.handle(), -1);
    EXPECT_TRUE(WindowProbe(w).tmr.isActive());
    EXPECT_FALSE(WindowProbe(w).spProg->isEnabled());
    EXPECT_TRUE(WindowProbe(w).spCancal->isEnabled());
    EXPECT_FALSE(WindowProbe(w).spSS->isEnabled());
    EXPECT_TRUE(WindowProbe(w).busyCursor());
    EXPECT_EQ(WindowProbe(w).stBar->panelText(3), "0");  // not refreshed by Start

    for (int i = 0; i < 4; ++i)
        w.tmrTimer();
    auto log = logMessages(w);
    EXPECT_EQ(log[0], "Timeout Antwort: 1");
    EXPECT_EQ(log.size(), before + 1);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(2), "1");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(3), "4");

    w.spCancalClick();
    log = logMessages(w);
    EXPECT_EQ(log[0], "Abbruch");
    EXPECT_FALSE(WindowProbe(w).tmr.isActive());
    EXPECT_TRUE(WindowProbe(w).spProg->isEnabled());
    EXPECT_FALSE(WindowProbe(w).spCancal->isEnabled());
    EXPECT_TRUE(WindowProbe(w).spSS->isEnabled());
    EXPECT_FALSE(WindowProbe(w).busyCursor());
    EXPECT_EQ(WindowProbe(w).session.state(), 0);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(2), "1");  // panels keep the last values after Cancel
}

TEST_F(WindowTest, EveryStartThatCannotOpenSaysWhyOnce) {
    devsim::PtyPair pty;
    tolv::SerialPort holder;  // another program with the port
    holder.open(pty.slavePath());
    ASSERT_NE(holder.handle(), -1);
    const std::string notATerminal = dir.file("notes.txt");
    testsupport::writeFile(notATerminal, "x");
    struct Case {
        std::string port;
        std::string reason;
    };
    const Case cases[] = {
        {pty.slavePath(),
         "Device or resource busy - another program holds the port; close it "
         "(fuser " +
             pty.slavePath() + " shows which)"},
        {notATerminal, "Inappropriate ioctl for device - not a serial port"},
    };
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    for (const auto& c : cases) {
        WindowProbe(w).session.setPort(c.port);
        for (int run = 0; run < 2; ++run) {
            const auto before = logMessages(w).size();
            w.spProgClick();
            auto log = logMessages(w);
            ASSERT_EQ(log.size(), before + 1) << c.port;
            EXPECT_EQ(log[0], "Error on open \"" + c.port + "\" Port: " + c.reason);
            for (int i = 0; i < 3; ++i)
                w.tmrTimer();
            log = logMessages(w);
            EXPECT_EQ(log.size(), before + 2) << c.port;
            EXPECT_EQ(log[0], "Timeout Antwort: 1");
            w.spCancalClick();
        }
    }
    // The port that opens says nothing.
    holder.close();
    WindowProbe(w).session.setPort(pty.slavePath());
    const auto before = logMessages(w).size();
    w.spProgClick();
    EXPECT_NE(WindowProbe(w).link()->port.handle(), -1);
    EXPECT_EQ(logMessages(w).size(), before);
    w.spCancalClick();
}

TEST_F(WindowTest, StartOpensThePortAndCancelReleasesIt) {
    devsim::PtyPair pty;
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    WindowProbe(w).session.setPort(pty.slavePath());
    w.spProgClick();
    ASSERT_NE(WindowProbe(w).link()->port.handle(), -1);
    EXPECT_FALSE(testsupport::lockableByOthers(pty.slavePath()));  // held while the run lasts

    w.tmrTimer();
    EXPECT_EQ(WindowProbe(w).link()->slot.peek(), tolv::kRequest1);
    w.ReceiveLine(tolv::kReply1);
    EXPECT_EQ(WindowProbe(w).link()->slot.peek(), tolv::kRequest2);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(2), "2");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(3), "2");

    w.spCancalClick();
    EXPECT_EQ(WindowProbe(w).link()->port.handle(), -1);
    EXPECT_TRUE(testsupport::lockableByOthers(pty.slavePath()));
}

// "Save report…" writes the last run as the HTML page under the name the user gives, the device's
// bytes escaped; a cancelled dialog writes nothing.
TEST_F(WindowTest, SaveReportWritesTheLastRunUnderTheNameGiven) {
    devsim::PtyPair pty;
    auto env = windowEnv(dir, {"ttyUSB0"});
    QString answer;
    QString suggested;
    env.askReportPath = [&](const QString& s) {
        suggested = s;
        return answer;
    };
    TfrmMain w(env);
    WindowProbe(w).session.setPort(pty.slavePath());
    w.spProgClick();
    w.tmrTimer();
    w.ReceiveLine("\x04<script>&\r\n");
    w.spCancalClick();

    const std::string file = dir.file("report.html");
    w.saveReport();  // cancelled
    EXPECT_TRUE(suggested.endsWith(".html")) << suggested.toStdString();
    EXPECT_FALSE(std::filesystem::exists(file));
    answer = QString::fromStdString(file);
    w.saveReport();
    EXPECT_EQ(logMessages(w)[0], "Report saved: " + file);
    const std::string html = testsupport::readFile(file);
    QXmlStreamReader xml(QString::fromStdString(html));
    int pres = 0;
    std::string verdict;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("pre"))
            ++pres;
        if (xml.isStartElement() && xml.attributes().value("id") == QStringLiteral("verdict"))
            verdict = xml.readElementText().toStdString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(pres, 1);
    EXPECT_EQ(verdict.rfind("fail: ", 0), 0u) << verdict;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;&lt;script&gt;&amp;"), std::string::npos);
    EXPECT_NE(html.find(pty.slavePath()), std::string::npos);
}

TEST_F(WindowTest, NewRunAfterCancelWhileWaitingLogsNoCarriedTimeOut) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    WindowProbe(w).session.setPort(dir.file("none"));
    w.spProgClick();
    w.tmrTimer();  // waiting for reply 1
    w.spCancalClick();
    w.spProgClick();
    const auto before = logMessages(w).size();
    w.tmrTimer();
    EXPECT_EQ(logMessages(w).size(), before);
    EXPECT_EQ(WindowProbe(w).stBar->panelText(3), "1");
    w.spCancalClick();
}

TEST_F(WindowTest, AnUnusableSettingsFileIsReportedAndStartUpCarriesOn) {
    std::filesystem::create_directory(dir.file("tolvaroch.ini"));  // a folder in its place
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    const auto log = logMessages(w);
    ASSERT_GE(log.size(), 3u);
    const auto mentionsFile = [&](const std::string& line) {
        return line.rfind("Error: ", 0) == 0 && line.find("tolvaroch.ini") != std::string::npos;
    };
    EXPECT_GE(std::count_if(log.begin(), log.end(), mentionsFile), 2);  // read and write
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyUSB0");
    EXPECT_TRUE(WindowProbe(w).spProg->isEnabled());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("tolvaroch.ini")));
}

TEST_F(WindowTest, AForeignFileBehindTheSettingsNameIsNeverWritten) {
    const std::string passwd = "root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/:/sbin/nologin\n";
    const std::string notes = "call Anna\n[Port]\nSeriell=ttyUSB1\n";
    for (const std::string& text : {passwd, notes}) {
        TempDir here;
        testsupport::writeFile(here.file("elsewhere"), text);
        ASSERT_EQ(::symlink("elsewhere", here.file("tolvaroch.ini").c_str()), 0);
        auto w = std::make_unique<TfrmMain>(windowEnv(here, {"ttyUSB0", "ttyUSB1"}));
        w->show();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(w->FormDestroy());
        const std::string err = testing::internal::GetCapturedStderr();
        const auto log = logMessages(*w);
        // Its values are not used, the log says once why, and the program runs on.
        EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB0");
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) {
                                    return l.find("tolvaroch.ini") != std::string::npos;
                                }),
                  1);
        EXPECT_NE(std::find_if(log.begin(), log.end(),
                               [](const std::string& l) {
                                   return l.find("left alone, it is not a settings file") !=
                                          std::string::npos;
                               }),
                  log.end());
        EXPECT_NE(err.find("left alone"), std::string::npos) << err;
        EXPECT_EQ(testsupport::readFile(here.file("elsewhere")), text);
        EXPECT_TRUE(std::filesystem::is_symlink(here.file("tolvaroch.ini")));
    }
}

TEST_F(WindowTest, ALinkToASettingsFileWithAByteOrderMarkIsWrittenThrough) {
    const std::string bom = "\xEF\xBB\xBF";
    testsupport::writeFile(dir.file("real.ini"), bom + "[Port]\r\nSeriell=ttyUSB1\r\n");
    ASSERT_EQ(::symlink("real.ini", dir.file("tolvaroch.ini").c_str()), 0);
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB1");
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("tolvaroch.ini")));
    EXPECT_EQ(testsupport::readFile(dir.file("real.ini")),
              bom + "[Port]\r\nSeriell=ttyUSB1\r\n\r\n[Programm]\r\nVersion=" +
                  std::string(tolv::kVersion) +
                  "\r\n\r\n"
                  "[Form]\r\nLeft=705\r\nTop=241\r\nWidth=438\r\nHeight=353\r\n");
}

TEST_F(WindowTest, TheStoredPortIsTakenInItsListedSpellingOrNamedWhenItIsGone) {
    struct Case {
        std::string stored;
        std::string port;
        std::vector<std::string> log;  // besides the banner
    };
    const Case cases[] = {
        {"TTYUSB1", "ttyUSB1", {}},
        {"ttyUSB7", "ttyUSB0", {"Stored port \"ttyUSB7\" not present, using \"ttyUSB0\""}},
    };
    for (const auto& c : cases) {
        TempDir here;
        testsupport::writeFile(here.file("tolvaroch.ini"), "[Port]\nSeriell=" + c.stored + "\n");
        auto w = std::make_unique<TfrmMain>(windowEnv(here, {"ttyUSB0", "ttyUSB1"}));
        w->show();
        auto log = logMessages(*w);
        log.pop_back();
        EXPECT_EQ(log, c.log) << c.stored;
        EXPECT_EQ(WindowProbe(*w).session.port(), c.port);
        EXPECT_EQ(WindowProbe(*w).stBar->panelText(0), c.port);
        const auto actions = WindowProbe(*w).popSS->actions();
        ASSERT_EQ(actions.size(), 7);
        EXPECT_EQ(actions[0]->isChecked(), c.port == "ttyUSB0");
        EXPECT_EQ(actions[1]->isChecked(), c.port == "ttyUSB1");
        EXPECT_TRUE(w->FormDestroy());
        // A port found in another spelling is stored as listed; one that stands in for a port
        // that is gone is not stored: the stored name stays until the user chooses.
        const std::string stored = c.log.empty() ? c.port : c.stored;
        EXPECT_NE(
            testsupport::readFile(here.file("tolvaroch.ini")).find("Seriell=" + stored + "\r\n"),
            std::string::npos);
    }
}

TEST_F(WindowTest, WithoutPortsTheStoredPortIsNamedAndShutDownDropsIt) {
    testsupport::writeFile(dir.file("tolvaroch.ini"), "[Port]\r\nSeriell=ttyUSB7\r\n");
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {}));
    auto log = logMessages(*w);
    log.pop_back();
    EXPECT_EQ(log, (std::vector<std::string>{"Stored port \"ttyUSB7\" not present",
                                             "Error: No COM Port aviable"}));
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_EQ(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell"), std::string::npos);
}

// ttyS0 is the console and another program holds ttyACM0, or whatever `busy` names.
std::function<std::vector<tolv::PortUse>(const std::vector<std::string>&)> consoleAndBusy(
    const std::set<std::string>& busy) {
    return [&busy](const std::vector<std::string>& ports) {
        std::vector<tolv::PortUse> uses;
        for (const auto& port : ports)
            uses.push_back({port == "ttyS0", busy.count(port) != 0});
        return uses;
    };
}

QStringList popupTexts(const TfrmMain& w) {
    QStringList texts;
    for (QAction* a : WindowProbe(w).popSS->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
}

// Without any port listed the menu has no port and no speed item, but offers what it adds:
// a port given by "Other port" brings the speed item, and the speed is set as a listed port's
// would be (a stored profile's when there is one).
TEST_F(WindowTest, WithoutPortsTheMenuStillOffersOtherPortWhichBringsTheSpeed) {
    const QStringList profileItems = {"-", "Profile"};  // a profile file is there
    const struct {
        const char* name;
        const char* settings;
        std::string speed;
    } cases[] = {
        {"the built-in device", "", "9600"},
        {"a stored profile", "[Port]\r\nProfile=scale\r\n", "19200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        std::filesystem::create_directories(here.path() / "profiles");
        testsupport::writeFile(here.path() / "profiles" / "scale.ini",
                               testsupport::scaleProfileText());
        if (*c.settings != '\0')
            testsupport::writeFile(here.file("tolvaroch.ini"), c.settings);
        devsim::PtyPair pty;
        auto env = windowEnv(here, {});
        env.askPortPath = [&](const QString&) { return QString::fromStdString(pty.slavePath()); };
        TfrmMain w(env);
        w.show();
        WindowProbe(w).stBar->refreshNow();
        EXPECT_EQ(WindowProbe(w).stBar->panelText(0), "");
        EXPECT_EQ(WindowProbe(w).stBar->panelText(1), "0");
        EXPECT_EQ(WindowProbe(w).session.baud(), 0);
        EXPECT_EQ(popupTexts(w),
                  QStringList({"Reconnect automatically", "-", "Other port\u2026"}) + profileItems);
        w.spSSClick();
        EXPECT_TRUE(WindowProbe(w).popSS->isVisible());
        WindowProbe(w).popSS->hide();

        ASSERT_EQ(WindowProbe(w).popSS->actions().size(), 5);
        WindowProbe(w).popSS->actions().at(2)->trigger();  // Other port
        const QString port = QString::fromStdString(pty.slavePath());
        EXPECT_EQ(WindowProbe(w).session.port(), pty.slavePath());
        EXPECT_EQ(WindowProbe(w).session.baud(), std::stoi(c.speed));
        EXPECT_EQ(WindowProbe(w).stBar->panelText(0), pty.slavePath());
        EXPECT_EQ(WindowProbe(w).stBar->panelText(1), c.speed);
        EXPECT_EQ(logMessages(w)[0], "SS-Parameter: " + pty.slavePath() + " / " + c.speed);
        EXPECT_EQ(popupTexts(w), QStringList({port, "-", QString::fromStdString(c.speed),
                                              "Reconnect automatically", "-", "Other port\u2026"}) +
                                     profileItems);
        EXPECT_TRUE(WindowProbe(w).popSS->actions()[0]->isChecked());
        EXPECT_TRUE(WindowProbe(w).popSS->actions()[2]->isChecked());

        w.spProgClick();
        EXPECT_NE(WindowProbe(w).link()->port.handle(), -1);
        w.spCancalClick();
        EXPECT_TRUE(w.FormDestroy());
    }
}

// A port another program holds is never taken on its own: when it was the only one, start-up
// says so with the holder, and Start says that no port is chosen instead of opening "".
TEST_F(WindowTest, WithNoPortTakenStartUpSaysWhyAndStartThatNoneIsChosen) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.portUses = [](const std::vector<std::string>& names) {
        return std::vector<tolv::PortUse>(names.size(),
                                          tolv::PortUse{false, true, false, "PID 1234 (minicom)"});
    };
    TfrmMain w(env);
    w.show();
    EXPECT_EQ(WindowProbe(w).session.port(), "");
    const auto start = logMessages(w);
    EXPECT_NE(std::find(start.begin(), start.end(),
                        "Port \"ttyUSB0\" is in use by PID 1234 (minicom), not taken"),
              start.end());
    for (int run = 0; run < 2; ++run) {
        const auto before = logMessages(w).size();
        w.spProgClick();
        const auto log = logMessages(w);
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log[0], tolv::kNoPortChosenMessage);
        EXPECT_EQ(WindowProbe(w).link()->port.handle(), -1);
        EXPECT_TRUE(WindowProbe(w).tmr.isActive());  // the run goes on as with a silent device
        w.spCancalClick();
    }
}

// The terminal this program runs in (a stored /dev/tty) is never taken, neither at start nor by
// hand, and the log says why; it is not opened to tell.
TEST_F(WindowTest, TheTerminalThisProgramRunsInIsNeverTaken) {
    const struct {
        const char* name;
        std::vector<std::string> ports;
        std::string port;
        std::string says;
    } cases[] = {
        {"another port",
         {"ttyUSB0"},
         "ttyUSB0",
         "Stored port \"/dev/tty\" is the terminal this program runs in, using \"ttyUSB0\""},
        {"no other port", {}, "", "Stored port \"/dev/tty\" is the terminal this program runs in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        testsupport::writeFile(here.file("tolvaroch.ini"), "[Port]\r\nSeriell=/dev/tty\r\n");
        QString typed = "/dev/tty";
        auto env = windowEnv(here, c.ports);
        env.portUses = [](const std::vector<std::string>& names) { return tolv::portUses(names); };
        env.askYesNo = [](const QString&) { return true; };  // would take a port in use
        env.askPortPath = [&](const QString&) { return typed; };
        TfrmMain w(env);
        w.show();
        EXPECT_EQ(WindowProbe(w).session.port(), c.port);
        auto log = logMessages(w);
        EXPECT_NE(std::find(log.begin(), log.end(), c.says), log.end());
        const QList<QAction*> actions = WindowProbe(w).popSS->actions();
        ASSERT_EQ(actions[0]->text(), QString("/dev/tty (this program's terminal)"));
        EXPECT_FALSE(actions[0]->isEnabled());

        const std::string refused =
            "Error: Port \"/dev/tty\" is the terminal this program runs in, not a serial line to "
            "poll";
        w.popSS1Click(0);
        EXPECT_EQ(logMessages(w)[0], refused);
        EXPECT_EQ(WindowProbe(w).session.port(), c.port);
        w.chooseOtherPort();
        EXPECT_EQ(logMessages(w)[1], refused);
        EXPECT_EQ(logMessages(w)[0], refused);
        EXPECT_EQ(WindowProbe(w).session.port(), c.port);
        EXPECT_TRUE(w.FormDestroy());
    }
}

// A device profile's speed is what the speed item offers, and clicking it keeps that speed.
TEST_F(WindowTest, TheSpeedItemShowsAndKeepsTheProfilesSpeed) {
    std::filesystem::create_directories(dir.path() / "profiles");
    testsupport::writeFile(dir.path() / "profiles" / "scale.ini", testsupport::scaleProfileText());
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    QMenu& popup = *WindowProbe(w).popSS;
    QMenu* profiles = nullptr;
    for (QAction* action : popup.actions()) {
        if (action->menu() != nullptr && action->text() == "Profile")
            profiles = action->menu();
    }
    ASSERT_NE(profiles, nullptr);
    emit profiles->aboutToShow();
    ASSERT_EQ(profiles->actions().size(), 2);
    const struct {
        int profile;  // in the Profile menu
        std::string speed;
    } rows[] = {{1, "19200"}, {0, "9600"}, {1, "19200"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.speed);
        profiles->actions()[row.profile]->trigger();
        emit profiles->aboutToShow();
        QAction* speed = popup.actions().at(2);  // ttyUSB0, -, the speed
        EXPECT_EQ(speed->text().toStdString(), row.speed);
        EXPECT_TRUE(speed->isChecked());
        EXPECT_EQ(WindowProbe(w).session.baud(), std::stoi(row.speed));
        speed->trigger();
        EXPECT_EQ(logMessages(w)[0], "SS-Parameter: ttyUSB0 / " + row.speed);
        EXPECT_EQ(WindowProbe(w).session.baud(), std::stoi(row.speed));
        EXPECT_EQ(WindowProbe(w).session.line().speed, std::stoi(row.speed));
        EXPECT_EQ(WindowProbe(w).stBar->panelText(1), row.speed);
        EXPECT_TRUE(speed->isChecked());
    }
}

TEST_F(WindowTest, AStoredPortThatIsGoneFallsBackToAFreePortWhichIsNotStored) {
    const std::set<std::string> busy = {"ttyACM0"};
    testsupport::writeFile(dir.file("tolvaroch.ini"), "[Port]\r\nSeriell=ttyUSB7\r\n");
    auto env = windowEnv(dir, {"ttyS0", "ttyUSB0", "ttyACM0"});
    env.portUses = consoleAndBusy(busy);
    auto w = std::make_unique<TfrmMain>(std::move(env));
    w->show();
    auto log = logMessages(*w);
    log.pop_back();
    EXPECT_EQ(log,
              std::vector<std::string>{"Stored port \"ttyUSB7\" not present, using \"ttyUSB0\""});
    EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB0");
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(0), "ttyUSB0");
    EXPECT_EQ(popupTexts(*w),
              QStringList({"ttyACM0 (in use)", "ttyS0 (console)", "ttyUSB0", "-", "9600",
                           "Reconnect automatically", "-", "Other port\u2026"}));
    EXPECT_TRUE(WindowProbe(*w).popSS->actions()[2]->isChecked());
    EXPECT_TRUE(w->FormDestroy());
    const std::string ini = testsupport::readFile(dir.file("tolvaroch.ini"));
    EXPECT_NE(ini.find("Seriell=ttyUSB7\r\n"), std::string::npos) << ini;

    // Without any free port none is taken, and the stored name still stays.
    TempDir other;
    testsupport::writeFile(other.file("tolvaroch.ini"), "[Port]\r\nSeriell=ttyUSB7\r\n");
    env = windowEnv(other, {"ttyS0", "ttyACM0"});
    env.portUses = consoleAndBusy(busy);
    w = std::make_unique<TfrmMain>(std::move(env));
    log = logMessages(*w);
    log.pop_back();
    // Each port passed over is named with why.
    EXPECT_EQ(log, (std::vector<std::string>{"Port \"ttyS0\" is the system console, not taken",
                                             "Port \"ttyACM0\" is in use, not taken",
                                             "Stored port \"ttyUSB7\" not present"}));
    EXPECT_EQ(WindowProbe(*w).session.port(), "");
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_NE(testsupport::readFile(other.file("tolvaroch.ini")).find("Seriell=ttyUSB7\r\n"),
              std::string::npos);
}

TEST_F(WindowTest, TheConsoleAndPortsInUseAreTakenByHandOnlyWhenTheUserSaysYes) {
    std::set<std::string> busy = {"ttyACM0"};
    std::vector<QString> questions;
    bool answer = false;
    auto env = windowEnv(dir, {"ttyS0", "ttyUSB0", "ttyACM0"});
    env.portUses = consoleAndBusy(busy);
    env.askYesNo = [&](const QString& question) {
        questions.push_back(question);
        return answer;
    };
    env.askPortPath = [](const QString&) { return QString("ttyS0"); };
    TfrmMain w(std::move(env));
    w.show();
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyUSB0");  // the first free port, not the first
    const auto actions = WindowProbe(w).popSS->actions();
    const std::string before = logMessages(w)[0];

    actions[1]->trigger();  // ttyS0, answered no
    EXPECT_EQ(questions,
              std::vector<QString>{"Port \"ttyS0\" is the system console. Poll it all the same?"});
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyUSB0");
    EXPECT_EQ(logMessages(w)[0], before);
    EXPECT_FALSE(actions[1]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());

    answer = true;
    actions[0]->trigger();  // ttyACM0, answered yes
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], "Port \"ttyACM0\" is in use by another program. Take it all the same?");
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyACM0");
    EXPECT_EQ(logMessages(w)[0], "SS-Parameter: ttyACM0 / 9600");
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[2]->isChecked());

    actions[2]->trigger();  // ttyUSB0 is free: no question
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyUSB0");

    // The marks are those of the moment the menu opens.
    busy = {"ttyUSB0"};
    w.move(100, 100);
    w.spSSClick();
    EXPECT_EQ(popupTexts(w),
              QStringList({"ttyACM0", "ttyS0 (console)", "ttyUSB0 (in use)", "-", "9600",
                           "Reconnect automatically", "-", "Other port\u2026"}));
    WindowProbe(w).popSS->hide();

    // A name typed under Other port is asked about alike; no leaves the port as it was.
    answer = false;
    WindowProbe(w).popSS->actions().back()->trigger();
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[2], "Port \"ttyS0\" is the system console. Poll it all the same?");
    EXPECT_EQ(WindowProbe(w).session.port(), "ttyUSB0");
    EXPECT_EQ(WindowProbe(w).popSS->actions().size(), 8);
    EXPECT_TRUE(w.FormDestroy());
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell=ttyUSB0\r\n"),
              std::string::npos);
}

TEST_F(WindowTest, OtherPortTakesAPathWhichIsStoredAsWrittenAndOfferedWhileItLeadsSomewhere) {
    devsim::PtyPair pty;
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0";
    std::vector<QString> suggested;
    QString typed = QString::fromStdString("  " + byId + " ");
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.askPortPath = [&](const QString& current) {
        suggested.push_back(current);
        return typed;
    };
    auto w = std::make_unique<TfrmMain>(std::move(env));
    w->show();
    QAction* other = WindowProbe(*w).popSS->actions().back();
    ASSERT_EQ(other->text(), QString("Other port\u2026"));

    other->trigger();
    EXPECT_EQ(suggested, std::vector<QString>{"ttyUSB0"});
    EXPECT_EQ(WindowProbe(*w).session.port(), byId);
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(0), byId);
    EXPECT_EQ(logMessages(*w)[0], "SS-Parameter: " + byId + " / 9600");
    EXPECT_EQ(popupTexts(*w), QStringList({"ttyUSB0", QString::fromStdString(byId), "-", "9600",
                                           "Reconnect automatically", "-", "Other port\u2026"}));
    EXPECT_TRUE(WindowProbe(*w).popSS->actions()[1]->isChecked());
    EXPECT_FALSE(WindowProbe(*w).popSS->actions()[0]->isChecked());

    typed = "pts/3";  // would depend on where the program starts
    other->trigger();
    EXPECT_EQ(logMessages(*w)[0], "Error: \"pts/3\" is neither a port name nor an absolute path");
    typed = "";  // cancelled
    other->trigger();
    EXPECT_EQ(WindowProbe(*w).session.port(), byId);

    // The item added by hand is a port like the others.
    WindowProbe(*w).popSS->actions()[0]->trigger();
    EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB0");
    WindowProbe(*w).popSS->actions()[1]->trigger();
    EXPECT_EQ(WindowProbe(*w).session.port(), byId);

    typed = QString::fromStdString(pty.slavePath());
    other->trigger();
    EXPECT_EQ(WindowProbe(*w).session.port(), pty.slavePath());
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini"))
                  .find("[Port]\r\nSeriell=" + pty.slavePath() + "\r\n"),
              std::string::npos);

    // The next start offers the stored path, which exists, and takes it.
    w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    EXPECT_EQ(WindowProbe(*w).session.port(), pty.slavePath());
    EXPECT_EQ(popupTexts(*w),
              QStringList({QString::fromStdString(pty.slavePath()), "ttyUSB0", "-", "9600",
                           "Reconnect automatically", "-", "Other port\u2026"}));
    EXPECT_TRUE(WindowProbe(*w).popSS->actions()[0]->isChecked());
    EXPECT_TRUE(w->FormDestroy());

    // A stored path that leads nowhere is not present: another port stands in, the path stays.
    testsupport::writeFile(dir.file("tolvaroch.ini"), "[Port]\r\nSeriell=" + byId + "\r\n");
    w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB0");
    EXPECT_EQ(logMessages(*w)[0], "Stored port \"" + byId + "\" not present, using \"ttyUSB0\"");
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell=" + byId + "\r\n"),
              std::string::npos);
}

// The demo's command line: its ports win over a stored port that is not among them.
TEST_F(WindowTest, GivenPortsWinOverAStoredPortNotAmongThemWhichIsKept) {
    devsim::PtyPair pty;
    testsupport::writeFile(dir.file("tolvaroch.ini"), "[Port]\r\nSeriell=ttyUSB0\r\n");
    auto env = windowEnv(dir, {pty.slavePath(), "ttyUSB0"});
    env.preferredPorts = {pty.slavePath()};
    auto w = std::make_unique<TfrmMain>(std::move(env));
    EXPECT_EQ(WindowProbe(*w).session.port(), pty.slavePath());
    EXPECT_EQ(logMessages(*w)[0], "Stored port \"ttyUSB0\" not among the ports given, using \"" +
                                      pty.slavePath() + "\"");
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell=ttyUSB0\r\n"),
              std::string::npos);
}

TEST_F(WindowTest, ASettingsFileOfCommentsOnlyKeepsThemAndTakesTheSettings) {
    testsupport::writeFile(dir.file("tolvaroch.ini"), "; lab PC\r\n");
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_EQ(testsupport::readFile(dir.file("tolvaroch.ini")),
              "; lab PC\r\n[Programm]\r\nVersion=" + std::string(tolv::kVersion) +
                  "\r\n\r\n[Port]\r\nSeriell=ttyUSB0\r\n\r\n"
                  "[Form]\r\nLeft=705\r\nTop=241\r\nWidth=438\r\nHeight=353\r\n");
}

// The session files' retention takes its limits from the settings file once they are set there;
// a start and a close leave them as they are, and a value that is no limit is told and the
// default taken. A run's file last written two days ago goes only with KeepDays=1.
TEST_F(WindowTest, TheSettingsFileSetsTheRetentionOnceItHoldsIt) {
    const struct {
        const char* log;  // the [Log] section's keys
        bool oldRunKept;
        const char* problem;
    } cases[] = {
        {"", true, nullptr},
        {"KeepDays=1\r\nKeepSize=2G\r\n", false, nullptr},
        {"KeepSize=500M\r\n", true, nullptr},
        {"KeepDays=0\r\n", true, "Error: [Log] KeepDays=0 is not a whole number of days"},
        {"KeepDays=1\r\nKeepSize=1T\r\n", false, "Error: [Log] KeepSize=1T is not"},
    };
    for (const auto& c : cases) {
        TempDir here;
        const std::string ini = std::string("[Log]\r\n") + c.log;
        testsupport::writeFile(here.file("tolvaroch.ini"), ini);
        const std::filesystem::path folder = here.path() / "log";
        std::filesystem::create_directories(folder);
        const auto now = std::filesystem::file_time_type::clock::now();
        for (const auto& [name, age] : {std::pair{"2020-01-01_00-00-00", std::chrono::hours(48)},
                                        std::pair{"2020-01-02_00-00-00", std::chrono::hours(1)}}) {
            const std::filesystem::path file = folder / (std::string(name) + ".log");
            testsupport::writeFile(file, "00:00:00 a run\n");
            testsupport::writeFile(tolv::detailFileOf(file), "");
            std::filesystem::last_write_time(file, now - age);
        }
        auto w = std::make_unique<TfrmMain>(windowEnv(here, {"ttyUSB0"}));
        EXPECT_EQ(std::filesystem::exists(folder / "2020-01-01_00-00-00.log"), c.oldRunKept)
            << c.log;
        EXPECT_TRUE(std::filesystem::exists(folder / "2020-01-02_00-00-00.log")) << c.log;
        const auto log = logMessages(*w);
        const auto told = std::find_if(log.begin(), log.end(), [](const std::string& m) {
            return m.rfind("Error: [Log]", 0) == 0;
        });
        if (c.problem == nullptr) {
            EXPECT_EQ(told, log.end()) << *told;
        } else {
            ASSERT_NE(told, log.end()) << c.log;
            EXPECT_EQ(told->rfind(c.problem, 0), 0u) << *told;
        }
        EXPECT_TRUE(w->FormDestroy());
        EXPECT_EQ(testsupport::readFile(here.file("tolvaroch.ini")).substr(0, ini.size()), ini);
    }
}

// Without a stored port start-up saves at once and again at its end; both fail alike.
TEST_F(WindowTest, AReadOnlySettingsFileIsLeftAsItIsAndToldOnce) {
    const std::string name = dir.file("tolvaroch.ini");
    const std::string text = "; kept as it is\r\n[Programm]\r\nVersion=0.0.1\r\n";
    testsupport::writeFile(name, text);
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    w->show();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w->FormDestroy());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told =
        "Cannot write settings file \"" + name + "\": it is read-only, so it is left as it is";
    auto log = logMessages(*w);
    log.pop_back();
    EXPECT_EQ(log, std::vector<std::string>{"Error: " + told});
    EXPECT_EQ(err, "tolvaroch: " + told + "\n");
    EXPECT_EQ(WindowProbe(*w).session.port(), "ttyUSB0");
    EXPECT_EQ(testsupport::readFile(name), text);
}

TEST_F(WindowTest, TheWindowCarriesTheDrawnIcon) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = tolv::windowIconImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(drawn.size(), QSize(48, 48));
    EXPECT_EQ(icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32), drawn);
}

TEST_F(WindowTest, ClosingDuringARunStopsTheTimerAndShutDownFreesThePort) {
    devsim::PtyPair pty;
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    w->show();
    WindowProbe(*w).session.setPort(pty.slavePath());
    w->spProgClick();
    ASSERT_TRUE(WindowProbe(*w).tmr.isActive());
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(WindowProbe(*w).tmr.isActive());
    EXPECT_NE(WindowProbe(*w).link()->port.handle(), -1);  // a run is not cancelled by closing
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_TRUE(testsupport::lockableByOthers(pty.slavePath()));
    // The port and the geometry went to the settings file.
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell=" + pty.slavePath()),
              std::string::npos);
}

// Closing the window during a run closes it at once, and the session file ends with the run's
// summary. Only when the settings file says [Form] AskOnClose=1 is the user asked first:
// "Keep running" leaves the window and the run as they were, "Close" closes. Without a run
// nothing is asked; a terminate signal and the end of the system's session close unasked. The
// setting is never written.
TEST_F(WindowTest, ClosingDuringARunAsksOnlyWhenTheSettingsSayAskOnClose) {
    struct Case {
        const char* name;
        const char* settings;  // the settings file at start
        bool run;
        bool unasked;
        std::vector<bool> answers;  // "Close" (true) or "Keep running", in turn
    };
    const char* const ask = "[Form]\r\nAskOnClose=1\r\n";
    const Case cases[] = {
        {"by default: closed at once", "", true, false, {}},
        {"asking set to 0: closed at once", "[Form]\r\nAskOnClose=0\r\n", true, false, {}},
        {"by default, no run", "", false, false, {}},
        {"asking: kept running, then closed", ask, true, false, {false, true}},
        {"asking: closed at once", ask, true, false, {true}},
        {"asking, no run", ask, false, false, {}},
        {"asking, a terminate signal", ask, true, true, {}},
    };
    for (const Case& c : cases) {
        TempDir here;
        devsim::PtyPair pty;
        if (*c.settings != '\0')
            testsupport::writeFile(here.file("tolvaroch.ini"), c.settings);
        tolv::MainWindowEnv env = windowEnv(here, {"ttyUSB0"});
        std::size_t asked = 0;
        // An answer not expected keeps the run going, so a question asked shows.
        env.askCloseRun = [&] { return asked < c.answers.size() && c.answers[asked++]; };
        auto w = std::make_unique<TfrmMain>(env);
        w->show();
        WindowProbe(*w).session.setPort(pty.slavePath());
        if (c.run)
            w->spProgClick();
        for (std::size_t i = 0; i + 1 < c.answers.size(); ++i) {
            EXPECT_FALSE(w->close()) << c.name;
            EXPECT_TRUE(w->isVisible()) << c.name;
            EXPECT_TRUE(WindowProbe(*w).tmr.isActive()) << c.name;
            EXPECT_TRUE(WindowProbe(*w).session.running()) << c.name;
        }
        if (c.unasked) {
            w->closeUnasked();
        } else {
            EXPECT_TRUE(w->close()) << c.name;
        }
        EXPECT_EQ(asked, c.answers.size()) << c.name;
        EXPECT_FALSE(w->isVisible()) << c.name;
        EXPECT_TRUE(w->FormDestroy()) << c.name;
        const std::string file =
            testsupport::readFile(WindowProbe(*w).session.log().store().filePath());
        const std::size_t last = file.rfind('\n', file.size() - 2) + 1;
        EXPECT_EQ(file.find("Run summary: ", last) != std::string::npos, c.run)
            << c.name << ": " << file;
        const std::string settings = testsupport::readFile(here.file("tolvaroch.ini"));
        EXPECT_EQ(settings.find("AskOnClose") != std::string::npos, *c.settings != '\0')
            << c.name << ": " << settings;
    }
}

// "Reconnect automatically" is on from the first start, whose settings file has no line for it;
// turned off it is stored, and turned on again the file is as it was.
TEST_F(WindowTest, ReconnectingIsOnUnlessTurnedOffWhichAloneIsStored) {
    const std::string ini = dir.file("tolvaroch.ini");
    const auto reconnectItem = [](const TfrmMain& w) {
        QAction* item = WindowProbe(w).popSS->actions().at(3);  // ttyUSB0, -, 9600, this
        EXPECT_EQ(item->text(), QString("Reconnect automatically"));
        EXPECT_TRUE(item->isCheckable());
        return item;
    };
    {
        TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
        w.show();
        EXPECT_TRUE(reconnectItem(w)->isChecked());
        EXPECT_TRUE(WindowProbe(w).session.reconnect());
        EXPECT_TRUE(w.FormDestroy());
    }
    const std::string first = testsupport::readFile(ini);
    EXPECT_EQ(first.find("Reconnect"), std::string::npos) << first;
    {
        TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
        w.show();
        reconnectItem(w)->trigger();
        EXPECT_FALSE(reconnectItem(w)->isChecked());
        EXPECT_FALSE(WindowProbe(w).session.reconnect());
        EXPECT_TRUE(w.FormDestroy());
    }
    EXPECT_NE(testsupport::readFile(ini).find("[Port]\r\nSeriell=ttyUSB0\r\nReconnect=0\r\n"),
              std::string::npos)
        << testsupport::readFile(ini);
    {
        TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
        w.show();
        EXPECT_FALSE(reconnectItem(w)->isChecked());
        EXPECT_FALSE(WindowProbe(w).session.reconnect());
        reconnectItem(w)->trigger();
        EXPECT_TRUE(WindowProbe(w).session.reconnect());
        EXPECT_TRUE(w.FormDestroy());
    }
    EXPECT_EQ(testsupport::readFile(ini), first);
}

TEST_F(WindowTest, PortMenuClicksAreLoggedAndShown) {
    TfrmMain w(windowEnv(dir, {"COM3", "COM1", "COM10"}));
    w.show();
    testsupport::serveFor(20);
    const auto actions = WindowProbe(w).popSS->actions();
    QStringList captions;
    for (QAction* a : actions)
        captions << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(captions, QStringList({"COM1", "COM10", "COM3", "-", "9600",
                                     "Reconnect automatically", "-", "Other port\u2026"}));
    EXPECT_TRUE(actions[0]->isChecked());  // the first port, stored at start
    EXPECT_TRUE(actions[4]->isChecked());

    actions[2]->trigger();
    EXPECT_EQ(logMessages(w)[0], "SS-Parameter: COM3 / 9600");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(0), "COM3");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(1), "9600");
    EXPECT_EQ(WindowProbe(w).stBar->panelText(4), "SS-Parameter: COM3 / 9600");
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_TRUE(actions[4]->isChecked());

    actions[4]->trigger();  // the speed item keeps its mark and leaves the port's alone
    EXPECT_EQ(logMessages(w)[0], "SS-Parameter: COM3 / 9600");
    EXPECT_EQ(logMessages(w)[1], "SS-Parameter: COM3 / 9600");
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_TRUE(actions[4]->isChecked());

    // The menu opens at the connector button's lower-left corner (the window is moved where
    // the menu fits on the small offscreen screen, which would otherwise push it aside).
    w.move(100, 100);
    EXPECT_EQ(WindowProbe(WindowProbe(w)).popupScreenPoint(), w.mapToGlobal(QPoint(9, 41)));
    w.spSSClick();
    EXPECT_TRUE(WindowProbe(w).popSS->isVisible());
    EXPECT_EQ(WindowProbe(w).popSS->pos(), WindowProbe(w).popupScreenPoint());
    WindowProbe(w).popSS->hide();
}

// The system's logoff or shut-down quits the application without closing the window; the
// process may end right after. The settings are saved and the port released on the way out.
TEST_F(WindowTest, TheApplicationQuittingSavesTheSettingsAndReleasesThePort) {
    devsim::PtyPair pty;
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    w->show();
    WindowProbe(*w).session.setPort(pty.slavePath());
    w->spProgClick();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_TRUE(testsupport::lockableByOthers(pty.slavePath()));
    EXPECT_EQ(WindowProbe(*w).link(), nullptr);
    EXPECT_NE(testsupport::readFile(dir.file("tolvaroch.ini")).find("Seriell=" + pty.slavePath()),
              std::string::npos);
    EXPECT_TRUE(w->FormDestroy());  // once: nothing is left to do
}

TEST_F(WindowTest, AFailedSaveAtShutDownGoesToStandardErrorAndShutDownCompletes) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    std::filesystem::remove(dir.file("tolvaroch.ini"));
    std::filesystem::create_directory(dir.file("tolvaroch.ini"));
    testing::internal::CaptureStderr();
    const bool ended = w.FormDestroy();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(WindowProbe(w).link(), nullptr);
    EXPECT_NE(err.find("tolvaroch.ini"), std::string::npos) << err;
}

using testsupport::StuckWorker;

TEST_F(WindowTest, ShutDownWithAPromptWorker) {
    auto w = std::make_unique<TfrmMain>(windowEnv(dir, {"ttyUSB0"}));
    w->show();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return WindowProbe(*w).worker() && WindowProbe(*w).worker()->isRunning(); }));
    EXPECT_TRUE(w->FormDestroy());
    EXPECT_TRUE(WindowProbe(*w).threadDone());
    EXPECT_EQ(WindowProbe(*w).link(), nullptr);
}

// Either way a worker fails, it is logged, released, and shut-down does not wait for it.
TEST_F(WindowTest, ShutDownWithoutAWorker) {
    QPointer<tolv::SerialWorker> refused;
    using CreateWorker = decltype(tolv::MainWindowEnv::createWorker);
    const CreateWorker failures[] = {
        [](std::shared_ptr<tolv::SerialLink>) -> tolv::SerialWorker* {
            throw std::runtime_error("no threads today");
        },
        // start() does not throw when the system refuses the thread.
        [&refused](std::shared_ptr<tolv::SerialLink> link) {
            auto* worker = new tolv::SerialWorker(std::move(link));
            worker->setStackSize(1);  // below any system's minimum: the thread is never created
            refused = worker;
            return worker;
        },
    };
    for (const auto& createWorker : failures) {
        TempDir here;
        auto env = windowEnv(here, {"ttyUSB0"});
        env.createWorker = createWorker;
        int clockCalls = 0;
        env.now = [&clockCalls] {
            ++clockCalls;
            return std::chrono::steady_clock::time_point{};
        };
        TfrmMain w(std::move(env));
        w.show();
        testsupport::serveFor(10);
        EXPECT_EQ(logMessages(w)[0], "Fehler COM-Thread!");
        EXPECT_EQ(WindowProbe(w).worker(), nullptr);
        EXPECT_TRUE(refused.isNull());  // released, not left behind
        EXPECT_TRUE(w.FormDestroy());
        EXPECT_LE(clockCalls, 3);  // the wait never looped
    }
}

TEST_F(WindowTest, ShutDownEndsAtTheDeadlineWithAWorkerThatDoesNotStop) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    StuckWorker* stuck = nullptr;
    env.createWorker = [&stuck](std::shared_ptr<tolv::SerialLink> link) {
        stuck = new StuckWorker(std::move(link));
        return stuck;
    };
    // A clock that moves one second per look: the three-second wait ends after a few passes.
    auto t = std::chrono::steady_clock::time_point{};
    env.now = [&t] { return t += std::chrono::seconds(1); };
    devsim::PtyPair pty;
    auto w = std::make_unique<TfrmMain>(std::move(env));
    w->show();
    WindowProbe(*w).session.setPort(pty.slavePath());
    w->spProgClick();
    std::weak_ptr<tolv::SerialLink> link = WindowProbe(*w).link();
    EXPECT_FALSE(w->FormDestroy());
    // The worker still holds the port object and the slot; the port itself is closed.
    auto held = link.lock();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->port.handle(), -1);
    held.reset();
    w.reset();
    stuck->release = true;
    EXPECT_TRUE(stuck->wait(5000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return link.expired(); }));
}

// Waiting for a worker that does not end sleeps between looks at the clock instead of
// spinning through the event loop: a busy core for the whole wait was the old cost.
TEST_F(WindowTest, ShutDownWaitsForAStuckWorkerWithoutSpinning) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    StuckWorker* stuck = nullptr;
    env.createWorker = [&stuck](std::shared_ptr<tolv::SerialLink> link) {
        stuck = new StuckWorker(std::move(link));
        return stuck;
    };
    std::atomic<int> clockLooks{0};
    env.now = [&clockLooks] {
        ++clockLooks;
        return std::chrono::steady_clock::now();
    };
    env.shutdownWait = std::chrono::milliseconds(500);
    auto w = std::make_unique<TfrmMain>(std::move(env));
    w->show();
    clockLooks = 0;
    EXPECT_FALSE(w->FormDestroy());
    EXPECT_LT(clockLooks.load(), 200);  // a spinning wait looks many thousand times
    w.reset();
    stuck->release = true;
    EXPECT_TRUE(stuck->wait(5000));
}

// The window never waits for the engine: while the engine's thread is held (a port that takes
// seconds to open or to close), Start, Cancel and the port's open and close return at once and
// the window's thread keeps serving its events; what they did shows once the engine is free.
TEST_F(WindowTest, AHeldEngineThreadLeavesTheWindowAnswering) {
    using namespace std::chrono_literals;
    devsim::PtyPair pty;
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.engineThread = tolv::EngineThread::Own;
    TfrmMain w(std::move(env));
    w.show();
    tolv::PollSession& session = WindowProbe(w).session;
    session.setPort(pty.slavePath());
    ASSERT_NE(WindowProbe(w).worker(), nullptr);
    // Presses while the engine's thread waits on a latch (the worker object lives there): true
    // when the press returned and an event was served before the latch opened. A window that
    // waits for the engine would wait for ever; the latch opens by itself after a while, and
    // the press then counts as failed.
    const auto answersWhileHeld = [&w](const std::function<void()>& press) {
        std::promise<void> latch;
        std::atomic<bool> opened{false};
        const auto open = [&] {
            if (!opened.exchange(true))
                latch.set_value();
        };
        std::atomic<bool> holding{false};
        QMetaObject::invokeMethod(WindowProbe(w).worker(),
                                  [&holding, shut = latch.get_future().share()] {
                                      holding = true;
                                      shut.wait();
                                  });
        std::promise<void> pressed;
        std::atomic<bool> forced{false};
        std::thread watchdog([&, done = pressed.get_future()] {
            if (done.wait_for(10s) == std::future_status::timeout) {
                forced = true;
                open();
            }
        });
        bool answering = testsupport::waitUntil([&] { return holding.load(); });
        press();
        bool served = false;
        QTimer::singleShot(0, [&served] { served = true; });
        answering = answering && testsupport::waitUntil([&] { return served; }) && !forced;
        pressed.set_value();
        watchdog.join();
        open();
        return answering;
    };

    EXPECT_TRUE(answersWhileHeld([&w] { WindowProbe(w).spProg->click(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return WindowProbe(w).spCancal->isEnabled(); }));
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(session.portOpen());
    EXPECT_FALSE(WindowProbe(w).spProg->isEnabled());

    EXPECT_TRUE(answersWhileHeld([&w] { WindowProbe(w).spCancal->click(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return WindowProbe(w).spProg->isEnabled(); }));
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.portOpen());
    EXPECT_EQ(logMessages(w)[0], "Abbruch");

    EXPECT_TRUE(answersWhileHeld([&w] { w.SetPortOpen(true); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return session.portOpen(); }));
    EXPECT_TRUE(answersWhileHeld([&w] { w.SetPortOpen(false); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !session.portOpen(); }));
    EXPECT_TRUE(testsupport::lockableByOthers(pty.slavePath()));
}

// Hands one reply over after the stop request, as a worker caught mid-line would.
class LateLineWorker : public tolv::SerialWorker {
  public:
    using SerialWorker::SerialWorker;

  protected:
    void run() override {
        while (!isInterruptionRequested())
            msleep(1);
        syncCall([this] { onLine(tolv::kReply1); });
        syncCall([this] { onDone(); });
    }
};

TEST_F(WindowTest, ALineHandedOverDuringShutDownStillReachesThePollCycle) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.createWorker = [](std::shared_ptr<tolv::SerialLink> link) {
        return new LateLineWorker(std::move(link));
    };
    TfrmMain w(std::move(env));
    w.show();
    WindowProbe(w).session.setPort(dir.file("none"));
    w.spProgClick();
    w.tmrTimer();
    ASSERT_EQ(WindowProbe(w).session.state(), 1);
    EXPECT_TRUE(w.FormDestroy());
    EXPECT_EQ(WindowProbe(w).session.state(), 2);
    EXPECT_EQ(WindowProbe(w).session.count(), 2);
}

// ---------------------------------------------------------------------------------------------
// The session log and the keys.

TEST_F(WindowTest, EveryEntryGoesToTheSessionFileAsThePaneShowsIt) {
    const std::string folder = dir.file("log");
    {
        TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
        w.AddLog(
            std::string("Falsche Antwort 2: \x02"
                        "AB\x03\r\n",
                        25));
        const auto& store = WindowProbe(w).memFile->store();
        ASSERT_TRUE(store.onDisk());
        EXPECT_EQ(store.filePath().parent_path(), folder);
        // One line of text each, after its stamp, as the pane shows it with its bytes escaped.
        std::string expected;
        for (std::size_t e = 0; e < store.entryCount(); ++e)
            expected += tolv::escapeControls(store.entry(e)) + "\n";
        const std::string content = testsupport::readFile(store.filePath());
        std::string texts;
        for (std::size_t at = 0, lf; (lf = content.find('\n', at)) != std::string::npos;
             at = lf + 1) {
            EXPECT_EQ(content.substr(at + 4, 1) + content.substr(at + 19, 1), "-.");
            texts +=
                content.substr(at + tolv::kFileStampSize + 1, lf - at - tolv::kFileStampSize - 1) +
                "\n";
        }
        EXPECT_EQ(texts, expected);
        // Oldest first: the banner, then the port choice, then the wrong reply.
        const std::string banner = " Tolvaroch V" + std::string(tolv::kVersion) + " gestartet\n";
        EXPECT_EQ(content.substr(tolv::kFileStampSize + 1 + 8, banner.size()), banner);
        EXPECT_NE(content.find(" Falsche Antwort 2: <STX>AB<ETX><CR><LF>\n"), std::string::npos);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(WindowTest, AnUnwritableLogFolderIsReportedOnceAndTheLogWorksInMemory) {
    testsupport::writeFile(dir.file("plainfile"), "x");
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.logFolder = dir.path() / "plainfile" / "tolvaroch";
    TfrmMain w(env);
    w.AddLog("after");
    const auto log = logMessages(w);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back(), "Tolvaroch V" + std::string(tolv::kVersion) + " gestartet");
    const std::string why = log[log.size() - 2];
    EXPECT_EQ(why.rfind("Error: Log is not saved", 0), 0u) << why;
    EXPECT_NE(why.find("plainfile"), std::string::npos) << why;
    EXPECT_EQ(log[0], "after");
    EXPECT_FALSE(WindowProbe(w).memFile->store().onDisk());
    EXPECT_FALSE(WindowProbe(w).openLogFolderAction()->isEnabled());
}

// The window's key for a button, as the user presses it.
QAction* keyFor(TfrmMain& w, const QKeySequence& key) {
    for (QAction* a : w.actions()) {
        if (a->shortcut() == key)
            return a;
    }
    return nullptr;
}

TEST_F(WindowTest, KeysStartAndCancelWhileTheButtonsTakeNoFocus) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    WindowProbe(w).session.setPort(dir.file("no-such-port"));
    for (QToolButton* b : {WindowProbe(w).spSS, WindowProbe(w).spProg, WindowProbe(w).spCancal})
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    QAction* start = keyFor(w, QKeySequence(Qt::Key_F5));
    QAction* cancel = keyFor(w, QKeySequence(Qt::SHIFT | Qt::Key_F5));
    QAction* port = keyFor(w, QKeySequence(Qt::Key_F4));
    ASSERT_TRUE(start && cancel && port);
    EXPECT_EQ(start->shortcutContext(), Qt::WindowShortcut);

    cancel->trigger();  // Cancel is disabled before a run: its key does nothing
    EXPECT_NE(logMessages(w)[0], "Abbruch");
    start->trigger();
    EXPECT_TRUE(WindowProbe(w).tmr.isActive());
    EXPECT_FALSE(WindowProbe(w).spProg->isEnabled());
    port->trigger();  // the port menu is locked during a run
    EXPECT_FALSE(WindowProbe(w).popSS->isVisible());
    cancel->trigger();
    EXPECT_EQ(logMessages(w)[0], "Abbruch");
    EXPECT_FALSE(WindowProbe(w).tmr.isActive());
    port->trigger();
    EXPECT_TRUE(WindowProbe(w).popSS->isVisible());
    WindowProbe(w).popSS->hide();
}

TEST_F(WindowTest, StatusPanelsShowTheirFullTextAsATooltip) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    WindowProbe(w).stBar->setPanelText(0, "ttyUSB_with_a_long_name");
    w.AddLog(std::string(1000, 'm'));
    WindowProbe(w).stBar->refreshNow();
    EXPECT_EQ(WindowProbe(w).stBar->panel(0)->toolTip(), QString("ttyUSB_with_a_long_name"));
    const QString tip = WindowProbe(w).stBar->panel(4)->toolTip();
    EXPECT_TRUE(tip.startsWith(QString(300, 'm')));
    EXPECT_LT(tip.size(), 310);
}

// The port panel is narrow and centred: a name that fits is shown whole, a longer path is cut at
// its left so that its end, which tells one port from another, shows.
TEST_F(WindowTest, ThePortPanelShowsTheEndOfAPathTooLongForIt) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    tolv::StatusBar& bar = *WindowProbe(w).stBar;
    const std::string path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    bar.setPanelText(0, "COM3");
    bar.refreshNow();
    EXPECT_EQ(bar.panel(0)->text(), QString("COM3"));
    bar.setPanelText(0, path);
    bar.refreshNow();
    const QString shown = bar.panel(0)->text();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(QString::fromStdString(path).endsWith(shown.mid(1))) << shown.toStdString();
    EXPECT_GE(shown.size(), 3);
    EXPECT_LE(bar.panel(0)->fontMetrics().horizontalAdvance(shown),
              bar.panel(0)->contentsRect().width());
    EXPECT_EQ(bar.panelText(0), path);
    EXPECT_EQ(bar.panel(0)->toolTip().toStdString(), path);
}

TEST_F(WindowTest, SaveAndFolderProblemsGoToTheLog) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    std::string saveAs = dir.file("saved.log");
    env.askSavePath = [&](const QString&) { return QString::fromStdString(saveAs); };
    QUrl opened;
    env.openUrl = [&](const QUrl& url) {
        opened = url;
        return false;
    };
    TfrmMain w(env);
    WindowProbe(w).saveLogAction()->trigger();
    EXPECT_EQ(logMessages(w)[0], "Log saved: " + dir.file("saved.log"));
    const std::string banner = " Tolvaroch V" + std::string(tolv::kVersion) + " gestartet\n";
    EXPECT_EQ(testsupport::readFile(dir.file("saved.log")).substr(8, banner.size()), banner);
    saveAs = dir.file("Pr\u00FCfung-\u03A9.log");  // UTF-8, as the file system's names
    WindowProbe(w).saveLogAction()->trigger();
    EXPECT_EQ(logMessages(w)[0], "Log saved: " + saveAs);
    EXPECT_EQ(testsupport::readFile(saveAs).substr(8, banner.size()), banner);
    WindowProbe(w).openLogFolderAction()->trigger();
    EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(dir.file("log"))));
    EXPECT_EQ(logMessages(w)[0].rfind("Error: cannot open the log folder", 0), 0u);
}

// Ctrl+S in the log pane asks where to save, suggesting the session file's name in the home
// folder (a log kept in memory: "tolvaroch.log"); a cancelled dialog saves nothing.
TEST_F(WindowTest, SaveKeyInTheLogAsksForTheName) {
    struct Case {
        const char* name;
        bool inMemory;
        bool cancel;
    };
    const Case cases[] = {
        {"session file", false, false}, {"in memory", true, false}, {"cancelled", false, true}};
    for (const Case& c : cases) {
        TempDir caseDir;
        auto env = windowEnv(caseDir, {"ttyUSB0"});
        if (c.inMemory) {
            testsupport::writeFile(caseDir.file("plainfile"), "x");
            env.logFolder = caseDir.path() / "plainfile" / "tolvaroch";
        }
        QString suggested;
        env.askSavePath = [&](const QString& s) {
            suggested = s;
            return c.cancel ? QString() : QString::fromStdString(caseDir.file("out.log"));
        };
        TfrmMain w(env);
        const std::size_t entries = logMessages(w).size();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
        QApplication::sendEvent(WindowProbe(w).memFile, &press);
        const std::filesystem::path& session = WindowProbe(w).memFile->store().filePath();
        const QString name = c.inMemory ? QStringLiteral("tolvaroch.log")
                                        : QString::fromStdString(session.filename().string());
        EXPECT_EQ(suggested, QDir::home().filePath(name)) << c.name;
        if (c.cancel) {
            EXPECT_EQ(logMessages(w).size(), entries) << c.name;
            EXPECT_FALSE(std::filesystem::exists(caseDir.file("out.log"))) << c.name;
        } else {
            EXPECT_EQ(logMessages(w)[0], "Log saved: " + caseDir.file("out.log")) << c.name;
        }
    }
}

// The log's menu in the window: the pane's entries, then saving and the log folder, then the
// run summary.
TEST_F(WindowTest, LogMenuOffersSaveAndTheFolder) {
    auto env = windowEnv(dir, {"ttyUSB0"});
    int askedLimits = 0;
    env.askLimits = [&askedLimits](const tolv::VerdictLimits&) {
        ++askedLimits;
        return std::optional<tolv::VerdictLimits>();
    };
    TfrmMain w(std::move(env));
    w.show();
    tolv::LogPane* pane = WindowProbe(w).memFile;
    // The window's own handler has added its entries when this one, connected later, runs.
    QStringList shown;
    QObject::connect(pane, &tolv::LogPane::contextMenuAboutToShow, [&](QMenu* menu, std::size_t) {
        for (QAction* a : menu->actions()) {
            shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->text() == QStringLiteral("Criteria\u2026"))
                a->trigger();
        }
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    const QPoint at(10, 5);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &menuEvent);
    EXPECT_EQ(shown, (QStringList{"&Kopieren", "Als &Text kopieren", "-", "Alles &markieren", "-",
                                  "&Suchen\u2026", "-", "Log &speichern unter\u2026",
                                  "Log-&Ordner \u00f6ffnen", "-", "Run summary", "Criteria\u2026",
                                  "Save report\u2026"}));
    EXPECT_EQ(askedLimits, 1);
    EXPECT_TRUE(WindowProbe(w).openLogFolderAction()->isEnabled());  // the session file's
    EXPECT_EQ(WindowProbe(w).saveLogAction()->shortcut(), QKeySequence(QKeySequence::Save));
}

}  // namespace

namespace {

// A wrong reply keeps its comparison beside its entry, whose text stays the log's own; the run
// summary counts it.
TEST(WindowWrongReply, EntryKeepsStepAndExpectedReplyAndTheSummaryCountsIt) {
    TempDir dir;
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    WindowProbe(w).session.setPort(dir.file("no-such-port"));
    w.spProgClick();
    w.tmrTimer();
    w.ReceiveLine(tolv::kReply1);
    w.ReceiveLine(tolv::kReply3);  // step 2 gets the reply of step 3: a late reply
    const auto& store = WindowProbe(WindowProbe(w)).memFile->store();
    const std::size_t newest = store.entryCount() - 1;
    EXPECT_EQ(logMessages(w)[0], "Falsche Antwort 2: " + tolv::kReply3.substr(0, 28));
    const std::optional<tolv::WrongReply> reply =
        tolv::entryReply(WindowProbe(w).session.log(), newest);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->step, 2);
    EXPECT_EQ(reply->expected, tolv::kReply2);
    EXPECT_EQ(reply->received, tolv::kReply3);
    EXPECT_EQ(reply->replyOfOtherStep(), 3);
    EXPECT_FALSE(
        tolv::entryReply(WindowProbe(w).session.log(), newest - 1));  // other entries: none

    const tolv::ReplyDetails details(*reply, WindowProbe(w).memFile->font());
    // Thirty bytes side by side, the control bytes as marks three cells wide.
    EXPECT_GT(
        details.view()->sizeHint().width(),
        30 * QFontMetrics(WindowProbe(w).memFile->font()).horizontalAdvance(QLatin1Char('0')));

    const std::string summary = w.runSummaryText();
    EXPECT_NE(summary.find("wrong replies: 1 (step 1: 0, step 2: 1, step 3: 0)"), std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("last error:    none"), std::string::npos) << summary;
    w.spCancalClick();
}

// Ctrl+R opens the run view once: the summary over the run's minutes, the bad minute's numbers
// in its bar's tooltip text.
TEST_F(WindowTest, TheRunViewShowsTheSummaryOverTheRunsTimeline) {
    TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
    w.show();
    WindowProbe(w).session.setPort(dir.file("no-such-port"));
    w.spProgClick();
    w.tmrTimer();
    w.ReceiveLine(tolv::kReply2);  // a wrong reply to step 1

    QAction* key = keyFor(w, QKeySequence(Qt::CTRL | Qt::Key_R));
    ASSERT_TRUE(key);
    key->trigger();
    key->trigger();  // raises the open view, opens no second one
    const auto charts = w.findChildren<tolv::TimelineChart*>(QStringLiteral("timeline"));
    ASSERT_EQ(charts.size(), 1);
    tolv::TimelineChart* chart = charts[0];
    const QString text = chart->window()->findChild<QPlainTextEdit*>()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("wrong replies: 1 (step 1: 1, step 2: 0, step 3: 0)")))
        << text.toStdString();

    chart->resize(600, 150);
    const tolv::TimelineChart::Span span = chart->spanAt(10);
    EXPECT_EQ(span.first, 0);
    EXPECT_EQ(span.end, 1);
    const QString tip = chart->spanText(span);
    EXPECT_TRUE(tip.contains(QStringLiteral("cycles: 1 (0 right)"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("wrong replies: 1 (step 1: 1)\ntime-outs: 0\n")))
        << tip.toStdString();
    EXPECT_EQ(chart->spanAt(590).end, 0);  // no minute under the empty rest of the chart
    chart->window()->close();
    w.spCancalClick();
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using tolv::StatusBar;
using tolv::VerdictLimits;

// Limits as the dialog sets them: wrong replies, time-outs, error rate, stop on error, outage.
VerdictLimits limitsOf(std::optional<std::int64_t> maxWrong,
                       std::optional<std::int64_t> maxTimeOuts, std::optional<double> maxErrorRate,
                       bool stopOnError = false,
                       std::optional<std::chrono::seconds> maxOutage = {}) {
    VerdictLimits limits;
    limits.maxWrong = maxWrong;
    limits.maxTimeOuts = maxTimeOuts;
    limits.maxErrorRate = maxErrorRate;
    limits.stopOnError = stopOnError;
    if (maxOutage)
        limits.maxOutage = *maxOutage;
    return limits;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The window against the simulated device on a pseudo-terminal, the test ticking: how a run is
// judged, at a glance and in its summary.
class WindowVerdict : public ::testing::Test {
  protected:
    void SetUp() override {
        auto env = windowEnv(dir, {"ttyUSB0"});
        env.createPollTimer = timer.factory();
        env.askLimits = [this](const VerdictLimits&) { return answer; };
        w = std::make_unique<TfrmMain>(std::move(env));
        w->show();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return WindowProbe(*w).worker() && WindowProbe(*w).worker()->isRunning(); }));
        devsim::Options options;
        options.replyPlan = [this](int, int index) {
            const std::lock_guard guard(planLock);
            devsim::ReplyAction action;
            action.corrupt = wrongRequests.count(index) > 0;
            return action;
        };
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }
    void TearDown() override {
        device->stop();
        EXPECT_TRUE(w->FormDestroy());
    }

    // The requests the device answers wrongly from here on, counting from 1 three a cycle.
    void wrongAt(const std::set<int>& requests) {
        const std::lock_guard guard(planLock);
        const int before = device->counters().totalRequests();
        wrongRequests.clear();
        for (const int request : requests)
            wrongRequests.insert(before + request);
    }
    void startRun() {
        WindowProbe(*w).session.setPort(pty.slavePath());
        w->spProgClick();
        timer.halt();  // the test ticks
        ASSERT_NE(WindowProbe(*w).link()->port.handle(), -1);
    }
    // A tick and its cycle through to the third reply, or the run's end.
    bool cycle() {
        w->tmrTimer();
        return testsupport::waitUntil([&] {
            return WindowProbe(*w).session.state() == 4 || !WindowProbe(*w).session.running();
        });
    }
    void setLimits(const VerdictLimits& limits) {
        answer = limits;
        w->chooseCriteria();
    }
    std::string mark() const {
        return WindowProbe(*w).stBar->markLabel()->accessibleName().toStdString();
    }
    // The session file's "Run summary" lines, oldest first.
    std::vector<std::string> fileSummaries() const {
        std::vector<std::string> lines;
        const std::string file =
            testsupport::readFile(WindowProbe(*w).session.log().store().filePath());
        for (std::size_t at = file.find("Run summary: "); at != std::string::npos;
             at = file.find("Run summary: ", at + 1))
            lines.push_back(file.substr(at, file.find('\n', at) - at));
        return lines;
    }

    TempDir dir;
    devsim::PtyPair pty;
    std::unique_ptr<devsim::Device> device;
    harness::TestPollTimer timer{harness::TestPollTimer::Ticks::Program};
    std::unique_ptr<TfrmMain> w;
    std::optional<VerdictLimits> answer;
    std::mutex planLock;
    std::set<int> wrongRequests;  // guarded by planLock
};

// The mark stays red after right cycles once a reply was wrong, the count panel keeps its own
// text, and the summary, in the window and in the session file, ends with the verdict.
TEST_F(WindowVerdict, TheMarkIsRedFromTheFirstWrongReplyUntilTheNextStart) {
    EXPECT_EQ(mark(), "none");
    wrongAt({5});  // cycle 2, step 2
    startRun();
    EXPECT_EQ(mark(), "none");
    for (const char* expected : {"pass", "fail", "fail"}) {
        ASSERT_TRUE(cycle());
        EXPECT_EQ(mark(), expected);
    }
    EXPECT_EQ(WindowProbe(*w).stBar->panelText(StatusBar::kCountPanel), "9");
    w->spCancalClick();
    EXPECT_EQ(mark(), "fail");
    const std::string failed =
        "criteria:      wrong replies: at most 0, time-outs: at most 0, outages: none\n"
        "verdict:       fail: wrong replies: at most 0 (1 wrong reply)\n";
    EXPECT_TRUE(endsWith(w->runSummaryText(), failed)) << w->runSummaryText();

    startRun();
    EXPECT_EQ(mark(), "none");
    ASSERT_TRUE(cycle());
    EXPECT_EQ(mark(), "pass");
    w->spCancalClick();
    EXPECT_EQ(mark(), "pass");
    EXPECT_TRUE(endsWith(w->runSummaryText(), "verdict:       pass\n")) << w->runSummaryText();

    const std::vector<std::string> file = fileSummaries();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_TRUE(endsWith(file[0],
                         "; criteria: wrong replies: at most 0, time-outs: at most 0, outages: "
                         "none; verdict: fail: wrong replies: at most 0 (1 wrong reply)"))
        << file[0];
    EXPECT_TRUE(endsWith(file[1], "; verdict: pass")) << file[1];
}

// The mark is the verdict's: an error the limits allow leaves it green, and a run that ended
// without a complete cycle has failed.
TEST_F(WindowVerdict, TheMarkFollowsTheVerdict) {
    setLimits(limitsOf(1, {}, {}));
    wrongAt({5});  // cycle 2, step 2
    startRun();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cycle());
        EXPECT_EQ(mark(), "pass");
    }
    w->spCancalClick();
    EXPECT_EQ(mark(), "pass");
    EXPECT_TRUE(endsWith(w->runSummaryText(), "verdict:       pass\n")) << w->runSummaryText();

    startRun();
    EXPECT_EQ(mark(), "none");
    w->spCancalClick();
    EXPECT_EQ(mark(), "fail");
    EXPECT_TRUE(endsWith(w->runSummaryText(),
                         "verdict:       fail: a complete cycle of right replies (0 right "
                         "cycles of 0)\n"))
        << w->runSummaryText();
}

// The same run of three cycles with one wrong reply, judged by the limits the dialog sets.
TEST_F(WindowVerdict, TheSummaryNamesTheCriteriaAndEndsWithTheVerdict) {
    wrongAt({2});
    startRun();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(cycle());
    w->spCancalClick();
    const struct {
        VerdictLimits limits;
        const char* end;
    } rows[] = {
        {limitsOf(1, {}, {}),
         "criteria:      wrong replies: at most 1, time-outs: at most 0, outages: none\n"
         "verdict:       pass\n"},
        {limitsOf({}, {}, 50.0),
         "criteria:      error rate: at most 50 %, outages: none\n"
         "verdict:       pass\n"},
        {limitsOf({}, {}, 10.0, true),
         "criteria:      error rate: at most 10 %, outages: none, stop on error\n"
         "verdict:       fail: error rate: at most 10 % (1 error in 3 cycles: 33.33 %)\n"},
        {limitsOf({}, 2, {}),
         "criteria:      wrong replies: at most 0, time-outs: at most 2, outages: none\n"
         "verdict:       fail: wrong replies: at most 0 (1 wrong reply)\n"},
        {limitsOf({}, {}, {}, false, 30s),
         "criteria:      wrong replies: at most 0, time-outs: at most 0, outages: none longer "
         "than 30.0 s\n"
         "verdict:       fail: wrong replies: at most 0 (1 wrong reply)\n"},
    };
    for (const auto& row : rows) {
        setLimits(row.limits);
        EXPECT_TRUE(endsWith(w->runSummaryText(), row.end)) << w->runSummaryText();
    }
}

// With "stop on error", the cycle that breaks a count limit ends the run, its entry naming the
// limit (not Cancel's "Abbruch": nobody cancelled); the error rate is judged at the end only.
struct StopRow {
    const char* name;
    VerdictLimits limits;
    std::set<int> wrong;
    int cycles;                    // until the run ends, or that many ticks when it does not
    std::vector<std::string> log;  // newest first; none: the run goes on
};

class WindowStopOnError : public WindowVerdict, public ::testing::WithParamInterface<StopRow> {};

TEST_P(WindowStopOnError, EndsTheRunWhenACountLimitIsBroken) {
    const StopRow& row = GetParam();
    setLimits(row.limits);
    wrongAt(row.wrong);
    startRun();
    const std::size_t before = logMessages(*w).size();
    int cycles = 0;
    while (WindowProbe(*w).session.running() && cycles < row.cycles) {
        ASSERT_TRUE(cycle());
        ++cycles;
    }
    EXPECT_EQ(cycles, row.cycles);
    EXPECT_EQ(WindowProbe(*w).session.running(), row.log.empty());
    EXPECT_EQ(WindowProbe(*w).spProg->isEnabled(), !row.log.empty());
    std::vector<std::string> log = logMessages(*w);
    log.resize(log.size() - before);
    // A wrong reply's entry ends in CR LF, which leaves an empty line.
    std::erase_if(
        log, [](const std::string& m) { return m.empty() || m.rfind("Falsche Antwort", 0) == 0; });
    EXPECT_EQ(log, row.log);
    if (WindowProbe(*w).session.running())
        w->spCancalClick();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WindowStopOnError,
    ::testing::Values(StopRow{"NoLimit",
                              limitsOf({}, {}, {}, true),
                              {5},
                              2,
                              {"Stop on error: wrong replies: at most 0 (1 wrong reply)"}},
                      StopRow{"MaxWrong",
                              limitsOf(1, {}, {}, true),
                              {2, 8},
                              3,
                              {"Stop on error: wrong replies: at most 1 (2 wrong replies)"}},
                      StopRow{"ErrorRateOnly", limitsOf({}, {}, 50.0, true), {2}, 3, {}},
                      StopRow{"NotAsked", {}, {2}, 3, {}}),
    [](const ::testing::TestParamInfo<StopRow>& row) { return std::string(row.param.name); });

// The criteria reach the settings file only once set in the dialog, are read back at the next
// start and shown in the dialog; a first start's file has none of them.
TEST_F(WindowTest, TheCriteriaAreStoredOnceSetAndReadBackAtTheNextStart) {
    const std::string ini = dir.file("tolvaroch.ini");
    std::vector<VerdictLimits> shown;
    std::optional<VerdictLimits> answer;
    const auto start = [&] {
        auto env = windowEnv(dir, {"ttyUSB0"});
        env.askLimits = [&](const VerdictLimits& current) {
            shown.push_back(current);
            return answer;
        };
        auto w = std::make_unique<TfrmMain>(std::move(env));
        w->show();
        return w;
    };
    {
        auto w = start();
        w->chooseCriteria();  // cancelled
        EXPECT_TRUE(w->FormDestroy());
    }
    const std::string first = testsupport::readFile(ini);
    EXPECT_EQ(first.find("Verdict"), std::string::npos) << first;

    answer = limitsOf(3, {}, 0.5, true, 30s);
    {
        auto w = start();
        w->chooseCriteria();
        EXPECT_TRUE(w->FormDestroy());
    }
    const std::string set = testsupport::readFile(ini);
    EXPECT_EQ(set, first +
                       "\r\n[Verdict]\r\nMaxWrong=3\r\nMaxErrorRate=0.5\r\nStopOnError=1\r\n"
                       "MaxOutage=30\r\n");

    answer.reset();
    {
        auto w = start();
        EXPECT_NE(w->runSummaryText().find(
                      "\ncriteria:      wrong replies: at most 3, error rate: at most 0.5 %, "
                      "outages: none longer than 30.0 s, stop on error\n"),
                  std::string::npos)
            << w->runSummaryText();
        w->chooseCriteria();  // shown, then cancelled
        EXPECT_TRUE(w->FormDestroy());
    }
    EXPECT_EQ(testsupport::readFile(ini), set);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0].maxWrong || shown[0].maxTimeOuts || shown[0].maxErrorRate ||
                 shown[0].stopOnError || shown[0].maxOutage);
    EXPECT_EQ(shown[2].maxWrong, 3);
    EXPECT_FALSE(shown[2].maxTimeOuts);
    EXPECT_EQ(shown[2].maxErrorRate, 0.5);
    EXPECT_TRUE(shown[2].stopOnError);
    EXPECT_EQ(shown[2].maxOutage, std::chrono::milliseconds(30000));

    // Set back to none, the section keeps only what says so.
    answer = VerdictLimits{};
    {
        auto w = start();
        w->chooseCriteria();
        EXPECT_TRUE(w->FormDestroy());
    }
    EXPECT_EQ(testsupport::readFile(ini), first + "\r\n[Verdict]\r\nStopOnError=0\r\n");
}

TEST_F(WindowTest, ACriterionTheSettingsFileCannotHoldIsToldAndLeftUnset) {
    const struct {
        const char* line;
        const char* rule;
    } rows[] = {
        {"MaxWrong=-1", "a whole number from 0 up"},
        {"MaxTimeouts=2x", "a whole number from 0 up"},
        {"MaxErrorRate=100.5", "a percentage from 0 to 100 with at most 3 decimals"},
        {"StopOnError=yes", "1 or 0"},
        {"MaxOutage=0", "a whole number of seconds from 1 up"},
    };
    for (const auto& row : rows) {
        testsupport::writeFile(dir.file("tolvaroch.ini"),
                               std::string("[Verdict]\r\n") + row.line + "\r\n");
        TfrmMain w(windowEnv(dir, {"ttyUSB0"}));
        const std::string line = row.line;
        const auto log = logMessages(w);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "Error: [Verdict] " + line + " is not " + row.rule +
                                "; the criterion is not set"),
                  log.end())
            << line;
        EXPECT_TRUE(endsWith(
            w.runSummaryText(),
            "criteria:      wrong replies: at most 0, time-outs: at most 0, outages: none\n"
            "verdict:       fail: a complete cycle of right replies (0 right "
            "cycles of 0)\n"))
            << w.runSummaryText();
        EXPECT_TRUE(w.FormDestroy());
    }
}

// The dialog shows the limits it is given and gives back what its boxes show; a box is usable
// while its limit is ticked.
TEST(CriteriaDialog, ShowsAndGivesBackTheLimits) {
    testsupport::app();
    const VerdictLimits rows[] = {
        {},
        limitsOf(0, 0, {}),
        limitsOf(7, 2, 12.25, true, 90s),
        limitsOf({}, {}, 0.0, true),
    };
    for (const VerdictLimits& row : rows) {
        tolv::CriteriaDialog dialog;
        dialog.setLimits(row);
        const VerdictLimits back = dialog.limits();
        EXPECT_EQ(back.maxWrong, row.maxWrong);
        EXPECT_EQ(back.maxTimeOuts, row.maxTimeOuts);
        EXPECT_EQ(back.maxErrorRate, row.maxErrorRate);
        EXPECT_EQ(back.stopOnError, row.stopOnError);
        EXPECT_EQ(back.maxOutage, row.maxOutage);
        EXPECT_EQ(dialog.maxWrong->isEnabled(), row.maxWrong.has_value());
        EXPECT_EQ(dialog.maxOutage->isEnabled(), row.maxOutage.has_value());
    }
    tolv::CriteriaDialog dialog;
    dialog.maxTimeOutsSet->setChecked(true);
    dialog.maxTimeOuts->setValue(4);
    EXPECT_TRUE(dialog.maxTimeOuts->isEnabled());
    EXPECT_EQ(dialog.limits().maxTimeOuts, 4);
}

// OK alone changes no limit, not even one its boxes cannot show (a count beyond their range),
// and the error rate has the decimals the settings file and tolvaroch-cli accept; a box the user
// changes gives what it shows.
TEST(CriteriaDialog, GivesBackUnchangedLimitsAsTheyWere) {
    testsupport::app();
    const VerdictLimits rows[] = {
        limitsOf(5000000000, 2147483648, 0.125, true),
        limitsOf(3, 0, 0.001, false, 30s),
        limitsOf({}, {}, 99.999),
    };
    for (const VerdictLimits& row : rows) {
        tolv::CriteriaDialog dialog;
        dialog.setLimits(row);
        const VerdictLimits back = dialog.limits();
        EXPECT_EQ(back.maxWrong, row.maxWrong);
        EXPECT_EQ(back.maxTimeOuts, row.maxTimeOuts);
        EXPECT_EQ(back.maxErrorRate, row.maxErrorRate);
        EXPECT_EQ(back.maxOutage, row.maxOutage);
    }
    tolv::CriteriaDialog dialog;
    dialog.setLimits(limitsOf(5000000000, {}, 0.125));
    dialog.maxWrong->setValue(12);
    dialog.maxErrorRate->setValue(0.25);
    EXPECT_EQ(dialog.limits().maxWrong, 12);
    EXPECT_EQ(dialog.limits().maxErrorRate, 0.25);
}

// The settings file's limits pass through the dialog unchanged when it is closed with OK; a
// rate with more decimals than the dialog shows is refused at start, as tolvaroch-cli refuses it.
TEST_F(WindowTest, CriteriaConfirmedUnchangedKeepTheStoredLimits) {
    const std::string ini = dir.file("tolvaroch.ini");
    const std::string stored =
        "[Verdict]\r\nMaxWrong=5000000000\r\nMaxTimeouts=2147483648\r\n"
        "MaxErrorRate=0.125\r\nStopOnError=1\r\nMaxOutage=30\r\n";
    testsupport::writeFile(ini, stored);
    auto env = windowEnv(dir, {"ttyUSB0"});
    env.askLimits = [](const VerdictLimits& current) {
        tolv::CriteriaDialog dialog;  // as if OK were pressed at once
        dialog.setLimits(current);
        return std::optional<VerdictLimits>(dialog.limits());
    };
    {
        TfrmMain w(env);
        w.chooseCriteria();
        EXPECT_TRUE(w.FormDestroy());
    }
    const std::string saved = testsupport::readFile(ini);
    EXPECT_NE(saved.find(stored), std::string::npos) << saved;

    testsupport::writeFile(ini, "[Verdict]\r\nMaxErrorRate=0.1255\r\n");
    TfrmMain w(env);
    const auto log = logMessages(w);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Error: [Verdict] MaxErrorRate=0.1255 is not a percentage from 0 to 100 "
                        "with at most 3 decimals; the criterion is not set"),
              log.end());
    EXPECT_FALSE(tolv::parsePercent("0.1255"));
    EXPECT_EQ(tolv::parsePercent("0.125"), 0.125);
    EXPECT_TRUE(w.FormDestroy());
}

}  // namespace
