// The event log pane: the widget that shows the log and lets users read, select, copy and find
// in it. It reads the log (EventLog, which the session owns and which may keep the entries in the
// session file) and keeps only its view of it: the selection (LogSelection), find with its bar
// (LogFind, FindBar), the work it does in slices between the window's events (copy, find, a save
// the window asked for), its context menu and keys, and the hover popups and dialogs that show
// the detail some entries carry, as the window's DetailView makes them. Saving under a name and
// opening the log folder are the window's (it adds those actions here).
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/eventlog.h"
#include "log/logfind.h"
#include "log/logselection.h"
#include "log/logstore.h"
#include "log/sliceend.h"

class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QTimer;

namespace tolv {

class FindBar;

// Shows an EventLog newest first and paints only the lines in view, so its cost per entry is
// that of the store alone, however long the program runs. Bytes without a glyph of their own
// (STX, ETX, C1 codes ...) are drawn as boxed marks (ui/bytemarks.h).
//
// Users read, scroll, select whole lines, copy and find; they do not type into the log.
// The context menu shows the pane's actions (QWidget::actions()) in order: more can be added
// with addAction(), and contextMenuAboutToShow lets them follow the line that was clicked. The
// keys of all those actions work while the pane has the focus, and win over the window's.
class LogPane : public QAbstractScrollArea {
    Q_OBJECT

  public:
    // Shows `log`, which must outlive the pane.
    explicit LogPane(const EventLog& log, QWidget* parent = nullptr);
    ~LogPane() override;

    // "DejaVu Sans Mono" (in every Debian desktop) at 11 pixels, else "Liberation Mono", else
    // the system's fixed-pitch font.
    static QFont defaultFont();

    // Shows the entries added to the log since the last call above all others. If the user has
    // scrolled away from the top, the lines in view stay in view; at the top, the new entries are
    // shown. A selection and the current find match stay on the lines they covered.
    void showNewEntries();
    // An entry with a detail (EventLog::detail) offers it: hovering the entry and its context
    // menu's "Details" show it.
    // How details are shown: `popup` makes the widget that pops up while the mouse is on the
    // entry, `show` opens the entry's "Details". Unset: details are not offered.
    struct DetailView {
        std::function<QWidget*(std::size_t entry, std::uint32_t detail, QWidget* parent)> popup;
        std::function<void(std::size_t entry, std::uint32_t detail)> show;
    };
    void setDetailView(DetailView view) { detailView_ = std::move(view); }

    const EventLog& log() const { return log_; }
    const LogStore& store() const { return log_.store(); }
    int lineCount() const;

    bool hasSelection() const { return !selection_.empty(); }
    // First and last selected visual line (both included); meaningful only with a selection.
    std::size_t selectionFirst() const { return selection_.first(); }
    std::size_t selectionLast() const { return selection_.last(); }
    // The selected lines' bytes as Latin-1 text, lines joined with "\n".
    QString selectedText() const;
    // The entries the selection touches, oldest first, one per line, as escapeControls writes
    // them ("<STX>", "<x9F>", "<<").
    QString selectedEntriesAsText() const;
    void selectAll();
    void clearSelection();
    void selectLines(std::size_t anchor, std::size_t current);
    // Puts the selected text on the clipboard; does nothing without a selection. Copying, finding
    // and saving a large log go on in slices between the window's other events: the clipboard,
    // the match and the saved file are there when busy() is false again.
    void copy();
    void copyAsText();
    bool busy() const;
    // How long one slice of such work may keep the UI thread (every slice does at least one
    // step): 20 ms; tests make it 0 to have the work cut at every step.
    void setSliceLength(std::chrono::nanoseconds length) { sliceLength_ = length; }

    // Find: the bar below the lines. The text may name bytes as "<STX>" or "<hh>".
    void openFind();
    void closeFind();
    bool findOpen() const;
    void setFindText(const QString& text);
    void findNext();
    void findPrevious();
    std::optional<LogStore::Match> currentMatch() const { return find_.match(); }
    FindBar* findBar() const { return findBar_; }

    // Writes the whole log, oldest first, as the session file holds it; tells the outcome
    // through message(). False when the file cannot be opened or is refused, and while the last
    // save is still being written (which is then said so). A save under way when the pane goes
    // is written to its end.
    bool saveLog(const QString& path);

    enum class Action { Copy, CopyAsText, SelectAll, Find };
    QAction* action(Action which) const;

    // Index of the visual line at the top of the view.
    std::size_t firstVisibleLine() const;

  signals:
    // A line for the event log (the outcome of saving).
    void message(const std::string& text);
    // A read of the session file came back short: whoever writes the log should check the file
    // (EventLog::checkFile) and log what it finds.
    void fileTrouble();
    // The context menu is about to open on `line` (the line under the mouse).
    void contextMenuAboutToShow(QMenu* menu, std::size_t line);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    enum class Job { Copy, Find, Save };
    // Runs slice (true when finished) now and, until it is finished, again between events. A
    // job replaces the unfinished one of its kind.
    void startJob(Job kind, std::function<bool(const SliceEnd&)> slice);
    void runJobs();
    // The lines (counted from the oldest) next..last, newest first, joined with LF; the entries
    // next..last as text, oldest first, one per line. Both stop when `end` has passed and
    // return false, with `next` where to go on.
    bool appendLines(std::vector<std::string>& pieces, std::size_t& next, std::size_t last,
                     const SliceEnd* end) const;
    bool appendEntriesAsText(std::vector<std::string>& pieces, std::size_t& next,
                             std::size_t last, const SliceEnd* end) const;
    static std::string& lastPiece(std::vector<std::string>& pieces);
    struct ClipText;

    void createActions();
    // The pane's action (in its menu or not) whose key this is; nullptr for other keys.
    QAction* actionForKey(const QKeyEvent* key) const;
    void updateActions();
    void updateMetrics();
    void updateScrollBars();
    void placeFindBar();
    int visibleLineCount() const;
    // Visual line under a viewport y coordinate, clamped to the existing lines.
    std::size_t lineAt(int y) const;
    void extendSelectionTo(std::size_t line);
    void paintLine(QPainter& p, std::string_view line, int y, bool selected, std::size_t lineIndex);
    // Runs the search find_ was just given, in slices, and shows its outcome.
    void runFind();
    void showMatch();

    const EventLog& log_;
    const LogStore& store_;
    std::size_t shownLines_ = 0;  // the log's lines when showNewEntries() last ran
    int lineHeight_ = 1;
    qreal charWidth_ = 1;
    int ascent_ = 0;
    bool fixedPitch_ = true;
    QFont markFont_;

    LogSelection selection_;
    bool dragging_ = false;

    FindBar* findBar_ = nullptr;
    LogFind find_{store_};

    QAction* actions_[4] = {};
    // F3 and Shift+F3: keys without a place in the menu.
    QAction* findNextAction_ = nullptr;
    QAction* findPreviousAction_ = nullptr;
    std::function<bool(const SliceEnd&)> jobs_[3];
    QTimer* jobTimer_ = nullptr;
    std::chrono::nanoseconds sliceLength_{std::chrono::milliseconds(20)};

    DetailView detailView_;
    QWidget* hover_ = nullptr;  // the open hover popup
    std::size_t hoverEntry_ = 0;
    void hideHover();
};

}  // namespace tolv
