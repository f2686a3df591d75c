/*
 * Shows how a run stands and lets the user read, judge and save it. The texts, mark and timeline
 * are read afresh from the session, so the tooltip, the run view and its Copy button share one
 * summary text from runSummaryText(). Changes of the run state go through showRun(), and new
 * limits through chooseCriteria(); both end in showMark(), which turns the verdict into the status
 * bar's dot. The open run view follows the session through a timer of its own.
 */
#include "ui/runview.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "platform/fileio.h"
#include "platform/filepath.h"
#include "report/reporthtml.h"
#include "ui/fMain.h"
#include "ui/replyview.h"
#include "ui/timelinechart.h"

namespace tolv {

StatusBar::Mark runMark(const Verdict& verdict, bool running,
                        const std::optional<RunSummary::WallTime>& started) {
    if (!started)
        return StatusBar::Mark::None;
    if (verdict.pass)
        return StatusBar::Mark::Pass;
    // A run under way may still complete its first cycle: that alone is not yet a failure.
    const auto failed = verdict.failed();
    // With CompleteCycle as the one failed criterion, a run under way shows no mark and the same
    // verdict after the run shows Fail. A second failed criterion of another kind gives Fail at
    // once.
    const bool onlyPending = running && std::all_of(failed.begin(), failed.end(), [](auto* c) {
                                 return c->kind == Criterion::Kind::CompleteCycle;
                             });
    return onlyPending ? StatusBar::Mark::None : StatusBar::Mark::Fail;
}

std::string TfrmMain::runSummaryText() const {
    return summaryText(session.summary()) + session.verdictLines();
}

void TfrmMain::chooseCriteria() {
    // No value means that nothing was chosen: the limits in force and the mark stay as they are.
    const std::optional<VerdictLimits> chosen = env_.askLimits(session.limits());
    if (!chosen)
        return;
    session.setLimits(*chosen);
    limitsChosen_ = true;
    showMark();
}

void TfrmMain::showRunSummary() {
    // One run view at a time: a further request brings the open one to the front.
    if (runView_) {
        runView_->raise();
        runView_->activateWindow();
        return;
    }
    showCopyableDialog(
        this, QStringLiteral("Run summary"),
        [this](QWidget* dialog) {
            // showCopyableDialog() returns nothing, so the dialog is remembered here, while its
            // content is built.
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
                // Setting the text anew resets the selection and cursor, so an unchanged summary
                // is left alone and the user can select in it between refreshes.
                if (text->toPlainText() != now)
                    text->setPlainText(now);
                // Stays invalid before a run has started; the chart then labels its axis with
                // elapsed minutes instead of clock times.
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
            // Timer and connection both belong to the box, so refreshing ends when the dialog is
            // deleted and the captured text and chart never outlive their use. The call above
            // fills the view without waiting for the first second to pass.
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

void TfrmMain::saveReport() {
    // Taken before the path is asked for, so the file holds the run as it stood at the request,
    // and its start time matches the suggested name even if the run goes on meanwhile.
    const RunReport report = session.report();
    QString name = QStringLiteral("tolvaroch-report.html");
    if (report.summary.started) {
        name = QStringLiteral("tolvaroch-report-%1.html")
                   .arg(wallDateTime(*report.summary.started)
                            .toString(QStringLiteral("yyyyMMdd-HHmmss")));
    }
    const QString path = env_.askReportPath(QDir::home().filePath(name));
    // An empty path means no file was chosen; nothing is written or logged.
    if (path.isEmpty())
        return;
    const std::string file = pathText(toFilePath(path));
    std::string reason;
    if (replaceFile(path.toStdString(), runReportHtml(report), {}, &reason))
        AddLog("Report saved: " + file);
    else
        AddLog("Error: Report not saved: " + reason);
}

// spCancal is enabled exactly when the other two are not. The mark is worked out again because
// `running` is part of its rule: a missing first cycle counts as a failure once the run has
// stopped.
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
    // Qt keeps override cursors on a stack. Ignoring a repeated value pairs each push with one
    // pop; two pushes and a single restore would leave the busy cursor on.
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
