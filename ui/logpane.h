#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/logstore.h"
#include "poll/replycheck.h"

class QAction;
class QColor;
class QRectF;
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

// How the pane draws a byte without a glyph of its own (its byteMark name) in the cells it
// takes; other views of log bytes draw them the same way.
void drawByteMark(QPainter& p, const QRectF& cells, std::string_view mark, const QColor& color,
                  const QFont& markFont);
// The font of those marks for a text font and line height.
QFont byteMarkFont(const QFont& font, int lineHeight);

// The event log pane: shows a LogStore newest first and paints only the lines in view, so
// its cost per entry is that of the store alone, however long the program runs. Bytes without
// a glyph of their own (STX, ETX, C1 codes ...) are drawn as boxed marks.
//
// Users read, scroll, select whole lines, copy, find and save; they do not type into the log.
// The context menu shows the pane's actions (QWidget::actions()) in order: more can be added
// with addAction(), and contextMenuAboutToShow lets them follow the line that was clicked.
class LogPane : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit LogPane(QWidget* parent = nullptr);
    ~LogPane() override;

    // "DejaVu Sans Mono" (in every Debian desktop) at 11 pixels, else "Liberation Mono", else
    // the system's fixed-pitch font.
    static QFont defaultFont();

    // Keeps the log in a new session file in `folder` from now on. Returns an empty text, or
    // the entry that says why the log stays in memory.
    std::string openSession(const std::filesystem::path& folder);
    // Why the session file stopped being written, once (see LogStore::takeNotice).
    std::optional<std::string> takeStoreNotice() { return store_.takeNotice(); }

    // Inserts an entry above all others. If the user has scrolled away from the top, the
    // lines in view stay in view; at the top, the new entry is shown. A selection and the
    // current find match stay on the lines they covered.
    void addEntry(std::string_view bytes);
    // An entry of a wrong reply: `bytes` ends with the received bytes, and the reply was
    // compared with its step's expected one. Hovering the entry and its context menu's "Details"
    // show the comparison. Only the step and where the received bytes start are kept beside the
    // entry, whatever the reply's length; the bytes are read back from the store.
    void addEntry(std::string_view bytes, const WrongReply& reply);
    // The wrong reply an entry (arrival index) was logged for; nullopt for other entries.
    std::optional<WrongReply> entryReply(std::size_t entry) const;
    // Heap bytes of what the pane keeps beside the store for wrong replies.
    std::size_t replyMemoryBytes() const;
    // The comparison of an entry's wrong reply in a dialog of its own (with a copy button).
    void showReplyDetails(std::size_t entry);

    const LogStore& store() const { return store_; }
    int lineCount() const;

    bool hasSelection() const { return hasSelection_; }
    // First and last selected visual line (both included); meaningful only with a selection.
    std::size_t selectionFirst() const;
    std::size_t selectionLast() const;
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
    std::optional<LogStore::Match> currentMatch() const { return match_; }
    FindBar* findBar() const { return findBar_; }

    // Writes the whole log, oldest first, as the session file holds it; tells the outcome
    // through message(). False when the file cannot be opened or is refused.
    bool saveLog(const QString& path);
    void saveLogAs();
    void openLogFolder();

    // What the save and open actions ask of the desktop; tests replace them.
    std::function<QString(const QString& suggestedPath)> askSavePath;
    std::function<bool(const QUrl&)> openUrl;

    enum class Action { Copy, CopyAsText, SelectAll, Find, Save, OpenFolder };
    QAction* action(Action which) const;

    // Index of the visual line at the top of the view.
    std::size_t firstVisibleLine() const;

  signals:
    // A line for the event log (the outcome of saving, opening the folder).
    void message(const std::string& text);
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
    class SliceEnd;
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
    void updateActions();
    void updateMetrics();
    void updateScrollBars();
    void placeFindBar();
    int visibleLineCount() const;
    // Visual line under a viewport y coordinate, clamped to the existing lines.
    std::size_t lineAt(int y) const;
    void extendSelectionTo(std::size_t line);
    void paintLine(QPainter& p, std::string_view line, int y, bool selected, std::size_t lineIndex);
    void findFrom(std::size_t line, std::size_t column, bool down);
    // After a short read of the session file: goes on in a fresh one if it was cut.
    void checkStoreFile();
    void showMatch();

    LogStore store_;
    int lineHeight_ = 1;
    qreal charWidth_ = 1;
    int ascent_ = 0;
    bool fixedPitch_ = true;
    QFont markFont_;

    bool hasSelection_ = false;
    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
    bool dragging_ = false;

    FindBar* findBar_ = nullptr;
    std::string needle_;
    std::vector<std::size_t> needleParts_;  // lengths of the needle's lines
    std::optional<LogStore::Match> match_;

    QAction* actions_[6] = {};
    std::function<bool(const SliceEnd&)> jobs_[3];
    QTimer* jobTimer_ = nullptr;
    std::chrono::nanoseconds sliceLength_{std::chrono::milliseconds(20)};

    // Per wrong reply: its entry's arrival index (ascending), its step and the offset of the
    // received bytes within the entry.
    struct ReplyMark {
        std::uint16_t receivedAt;
        std::uint8_t step;
    };
    MonotonicIndex replyEntries_;
    BlockArray<ReplyMark> replyMarks_;
    QWidget* hover_ = nullptr;  // the open hover popup
    std::size_t hoverEntry_ = 0;
    void hideHover();
};

}  // namespace tolv
