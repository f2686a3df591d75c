/*
 * Shows the log as a scrolling list of lines with the newest on top, and lets the user select,
 * copy, search and save it. Line numbers in the view count from the newest line, so they shift
 * whenever the log grows; showNewEntries has to run then to move the selection, the search and the
 * scroll position along. Copying, searching and saving run as jobs cut into short slices: startJob
 * runs the first slice, and a timer drives runJobs for the rest, so the window keeps responding.
 * The vertical scroll bar counts lines, the horizontal one pixels.
 */
#include "ui/logpane.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/escape.h"
#include "common/latin1.h"
#include "log/logtext.h"
#include "platform/fileio.h"
#include "platform/filepath.h"
#include "ui/bytemarks.h"
#include "ui/findbar.h"

namespace tolv {

namespace {

// Space between the viewport's left edge and the first column, as in a native memo.
constexpr int kMargin = 2;

// Scroll bars work in int, so a larger count stays at INT_MAX instead of turning negative.
int clampToInt(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// Match highlights: every match in view, and the current one stronger.
const QColor kMatchColor(0xFF, 0xE0, 0x80);
const QColor kCurrentMatchColor(0xFF, 0x96, 0x32);

}  // namespace

// A slice returns true once its job is finished. There is one place per kind, so a job of the same
// kind that is still waiting is dropped unfinished; a caller that cannot accept this, like
// saveLog, has to check the place first.
void LogPane::startJob(Job kind, std::function<bool(const SliceEnd&)> slice) {
    auto& job = jobs_[static_cast<int>(kind)];
    job = nullptr;
    // The first slice at once: over a small log that is all there is to do.
    if (!slice(SliceEnd(sliceLength_)) && !job) {
        // Kept only if the place is still empty: the first slice may itself have started a newer
        // job of this kind, and the newer one wins.
        job = std::move(slice);
        jobTimer_->start();
    }
}

// Gives each waiting job one slice per timer tick, so a long save does not hold up a search.
void LogPane::runJobs() {
    bool more = false;
    for (auto& job : jobs_) {
        if (job) {
            // Out of its place while it runs: what it calls may start a new job of its kind.
            auto slice = std::move(job);
            // A moved-from std::function has unspecified contents, so the place is emptied by
            // hand; the test after the slice relies on it.
            job = nullptr;
            if (!slice(SliceEnd(sliceLength_)) && !job)
                job = std::move(slice);
            more = more || job != nullptr;
        }
    }
    // A timer with interval 0 fires on every round of the event loop, and would keep a processor
    // core busy with nothing to do.
    if (!more)
        jobTimer_->stop();
}

namespace {

// Text is gathered in pieces of about this size, so it never moves to grow.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

// Gives the piece to append to, opening a new one once the last has reached kPiece. The size is
// looked at only here, so a piece ends somewhat past the limit, not exactly at it. The reference
// holds only until the next call, since adding a piece may move the strings in the vector.
std::string& LogPane::lastPiece(std::vector<std::string>& pieces) {
    if (pieces.empty() || pieces.back().size() >= kPiece)
        pieces.emplace_back().reserve(kPiece + 1024);
    return pieces.back();
}

// Text for the clipboard gathered in pieces, then made the clipboard's UTF-8 bytes a slice at a
// time (the log's bytes are Latin-1; text as Copy as text writes it is ASCII already).
struct LogPane::ClipText {
    std::vector<std::string> pieces;
    // True when bytes from 0x80 up still have to become two-byte UTF-8; false skips the conversion
    // step altogether.
    bool latin1 = false;
    // Set once gathering is over. The copy jobs test it before gathering, because another call of
    // appendLines or appendEntriesAsText after the end would append the last part a second time.
    bool joining = false;
    std::size_t converted = 0;  // pieces made UTF-8
    std::size_t joined = 0;     // pieces copied into `bytes`
    QByteArray bytes;
    qsizetype at = 0;

    // Converts the pieces, joins them and hands the result to the clipboard. On false the time was
    // up; `converted`, `joined` and `at` keep the place, and the next call goes on from there.
    bool finish(const SliceEnd& end) {
        if (!joining) {
            joining = true;
            converted = latin1 ? 0 : pieces.size();
        }
        for (; converted < pieces.size(); ++converted) {
            if (end.passed())
                return false;
            std::string utf8;
            // Twice the length is the worst case, when each byte becomes two, so the string does
            // not have to grow on the way.
            utf8.reserve(pieces[converted].size() * 2);
            for (const char c : pieces[converted]) {
                const auto b = static_cast<unsigned char>(c);
                if (b < 0x80) {
                    utf8 += c;
                } else {
                    // The top two bits go into the first byte and the low six into the second:
                    // 0xE4 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4.
                    utf8 += static_cast<char>(0xC0 | (b >> 6));
                    utf8 += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            pieces[converted] = std::move(utf8);
        }
        // A null array means it has not been allocated yet. This has to wait until all pieces are
        // converted, as only then is the total length known.
        if (bytes.isNull()) {
            std::size_t total = 0;
            for (const std::string& piece : pieces)
                total += piece.size();
            bytes = QByteArray(static_cast<qsizetype>(total), Qt::Uninitialized);
        }
        for (; joined < pieces.size(); ++joined) {
            if (end.passed())
                return false;
            std::memcpy(bytes.data() + at, pieces[joined].data(), pieces[joined].size());
            at += static_cast<qsizetype>(pieces[joined].size());
            // Swapping with an empty string frees the memory at once, where clear() may keep it,
            // so a large copy is not held twice until the end.
            std::string().swap(pieces[joined]);
        }
        // The clipboard takes ownership in setMimeData, so this is not deleted here.
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        return true;
    }
};

// A job is out of its place while its slice runs, so code called from inside a slice, for instance
// on the message a finished save emits, does not see that job counted here.
bool LogPane::busy() const {
    return std::any_of(std::begin(jobs_), std::end(jobs_),
                       [](const auto& j) { return j != nullptr; });
}

LogPane::LogPane(const EventLog& log, QWidget* parent)
    : QAbstractScrollArea(parent), log_(log), store_(log.store()), shownLines_(store_.lineCount()) {
    jobTimer_ = new QTimer(this);
    // Interval 0 fires as soon as the event loop has dealt with what is waiting, so slices fit in
    // between input and painting.
    jobTimer_->setInterval(0);
    connect(jobTimer_, &QTimer::timeout, this, &LogPane::runJobs);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(defaultFont());
    findBar_ = new FindBar(this);
    findBar_->hide();
    connect(findBar_, &FindBar::textEdited, this, &LogPane::setFindText);
    connect(findBar_, &FindBar::findNext, this, &LogPane::findNext);
    connect(findBar_, &FindBar::findPrevious, this, &LogPane::findPrevious);
    connect(findBar_, &FindBar::closed, this, &LogPane::closeFind);
    createActions();
    // Metrics come first: the scroll ranges are worked out from the line height and the character
    // width.
    updateMetrics();
    updateScrollBars();
}

LogPane::~LogPane() {
    // A save under way is written to its end, so closing the window never leaves a file half
    // saved; nobody is left to hear how it went.
    auto& save = jobs_[static_cast<int>(Job::Save)];
    if (save) {
        blockSignals(true);
        // The job is called directly instead of by the timer. False only means that the hour ran
        // out, so the loop goes on until the save reports its end.
        while (!save(SliceEnd(std::chrono::hours(1)))) {
        }
    }
}

QFont LogPane::defaultFont() {
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono"}) {
        QFont f(QString::fromLatin1(family));
        f.setPixelSize(11);
        const QFontInfo info(f);
        // QFont accepts any family name and quietly substitutes another font. QFontInfo tells what
        // was really found, so a family that is not installed is passed over here.
        if (info.fixedPitch() && info.family().compare(f.family(), Qt::CaseInsensitive) == 0)
            return f;
    }
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(11);
    return f;
}

void LogPane::createActions() {
    struct ActionEntry {
        Action which;
        const char* text;
        QList<QKeySequence> keys;  // the first one is shown in the menu
        void (LogPane::*slot)();
    };
    const ActionEntry entries[] = {
        {Action::Copy, "&Kopieren", QKeySequence::keyBindings(QKeySequence::Copy), &LogPane::copy},
        {Action::CopyAsText,
         "Als &Text kopieren",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
         &LogPane::copyAsText},
        {Action::SelectAll, "Alles &markieren", QKeySequence::keyBindings(QKeySequence::SelectAll),
         &LogPane::selectAll},
        {Action::Find, "&Suchen\u2026", QKeySequence::keyBindings(QKeySequence::Find),
         &LogPane::openFind},
    };
    for (const ActionEntry& entry : entries) {
        auto* a = new QAction(QString::fromUtf8(entry.text), this);
        a->setShortcuts(entry.keys);
        // Keys reach the pane as key presses (see event()); the shortcut also serves the find
        // bar's field, which lets through what it does not use itself.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, entry.slot);
        actions_[static_cast<int>(entry.which)] = a;
        addAction(a);
        // The two copy entries stay together as one group; a separator follows each of the others.
        if (entry.which != Action::Copy) {
            auto* separator = new QAction(this);
            separator->setSeparator(true);
            addAction(separator);
        }
    }
    // The find bar's field takes F3 itself; these serve the pane.
    findNextAction_ = new QAction(this);
    findNextAction_->setShortcut(QKeySequence(Qt::Key_F3));
    connect(findNextAction_, &QAction::triggered, this, &LogPane::findNext);
    findPreviousAction_ = new QAction(this);
    findPreviousAction_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(findPreviousAction_, &QAction::triggered, this, &LogPane::findPrevious);
    updateActions();
}

// Finds the action a key press belongs to, for event() and keyPressEvent(). A disabled action is
// found as well: triggering it does nothing, but the key is used up and does not set off a
// shortcut of the window.
QAction* LogPane::actionForKey(const QKeyEvent* key) const {
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier),
                        static_cast<Qt::Key>(key->key())));
    QList<QAction*> candidates = actions();
    // The F3 actions are not added to the widget, which keeps them out of the context menu, so
    // actions() does not list them.
    candidates << findNextAction_ << findPreviousAction_;
    for (QAction* a : candidates) {
        for (const QKeySequence& keys : a->shortcuts()) {
            if (!keys.isEmpty() && keys.matches(pressed) == QKeySequence::ExactMatch)
                return a;
        }
    }
    return nullptr;
}

QAction* LogPane::action(Action which) const {
    return actions_[static_cast<int>(which)];
}

// Has to run whenever a selection appears or goes away, and when the log gets its first line.
void LogPane::updateActions() {
    action(Action::Copy)->setEnabled(hasSelection());
    action(Action::CopyAsText)->setEnabled(hasSelection());
    action(Action::SelectAll)->setEnabled(store_.lineCount() > 0);
}

// Brings the pane up to date after the log has grown. What is new is the difference to
// shownLines_, so several additions can be handled in one call, and a call without any does
// nothing.
void LogPane::showNewEntries() {
    const std::size_t before = shownLines_;
    const int oldTop = verticalScrollBar()->value();
    shownLines_ = store_.lineCount();
    const std::size_t added = shownLines_ - before;
    if (added == 0)
        return;

    selection_.linesAdded(added);
    find_.linesAdded(added);
    if (before == 0)
        updateActions();
    updateScrollBars();
    // Someone reading older entries must not have them pushed out of view every time the
    // device answers; at the top, the newest entry is what the user wants to see.
    if (oldTop > 0)
        verticalScrollBar()->setValue(clampToInt(static_cast<std::uint64_t>(oldTop) + added));
    viewport()->update();
}

void LogPane::hideHover() {
    if (hover_ != nullptr) {
        hover_->deleteLater();
        hover_ = nullptr;
    }
}

bool LogPane::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            // lineAt answers 0 for an empty log, where no such line exists, so the entry must not
            // be looked up.
            if (store_.lineCount() == 0)
                break;
            const std::size_t entry = store_.entryOfLine(lineAt(help->pos().y()));
            const std::optional<std::uint32_t> detail = log_.detail(entry);
            if (!detail || !detailView_.popup) {
                hideHover();
                break;
            }
            // Still over the same entry: the popup stays where it is instead of being built again
            // at the new mouse position.
            if (hover_ != nullptr && hoverEntry_ == entry)
                return true;
            hideHover();
            QWidget* popup = detailView_.popup(entry, *detail, this);
            popup->setWindowFlags(Qt::ToolTip);
            popup->setAutoFillBackground(true);
            popup->adjustSize();
            // Set off from the mouse pointer: directly beneath it the popup could take the mouse
            // from the viewport, and the Leave event would hide it again.
            popup->move(help->globalPos() + QPoint(12, 16));
            popup->show();
            hover_ = popup;
            hoverEntry_ = entry;
            return true;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            hideHover();
            break;
        case QEvent::MouseMove:
            // Moving within the lines of one entry keeps the popup; only reaching another entry
            // hides it.
            if (hover_ != nullptr && store_.lineCount() > 0 &&
                store_.entryOfLine(lineAt(static_cast<QMouseEvent*>(event)->pos().y())) !=
                    hoverEntry_)
                hideHover();
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

int LogPane::lineCount() const {
    return clampToInt(store_.lineCount());
}

QString LogPane::selectedText() const {
    if (!hasSelection())
        return {};
    std::vector<std::string> out;
    std::size_t next = store_.lineCount() - 1 - selectionFirst();
    // Without an end time the call runs through to the last line, so its result need not be
    // checked.
    appendLines(out, next, store_.lineCount() - 1 - selectionLast(), nullptr);
    QString text;
    for (const std::string& piece : out)
        text += latin1(piece);
    return text;
}

// Takes whole entries, even where only some of an entry's lines are selected, and puts the oldest
// first, unlike selectedText, which keeps the order of the view.
QString LogPane::selectedEntriesAsText() const {
    if (!hasSelection())
        return {};
    std::vector<std::string> out;
    std::size_t next = store_.entryOfLine(selectionLast());
    appendEntriesAsText(out, next, store_.entryOfLine(selectionFirst()), nullptr);
    QString text;
    for (const std::string& piece : out)
        text += latin1(piece);
    return text;
}

bool LogPane::appendLines(std::vector<std::string>& pieces, std::size_t& next, std::size_t last,
                          const SliceEnd* end) const {
    constexpr std::size_t kLines = 1024;
    for (;;) {
        std::string& out = lastPiece(pieces);
        const std::size_t count = std::min(kLines, next - last + 1);
        const std::size_t top = store_.lineCount() - 1 - next;
        const std::size_t bottom = store_.lineCount() - 1 - last;
        store_.forEachLine(top, top + count - 1, [&](std::size_t v, std::string_view line) {
            out.append(line);
            if (v != bottom)
                out += '\n';
        });
        // Returns before `next` is lowered: with `last` at 0 the subtraction would wrap around to
        // a huge number.
        if (count == next - last + 1)
            return true;
        next -= count;
        // The time is looked at only after a block of lines, so each slice gets something done
        // even if its time is already up.
        if (end != nullptr && end->passed())
            return false;
    }
}

// Appends one escaped entry per line, from `next` up to `last`. Entry numbers count from the
// oldest, so new entries do not shift them between slices.
bool LogPane::appendEntriesAsText(std::vector<std::string>& pieces, std::size_t& next,
                                  std::size_t last, const SliceEnd* end) const {
    bool finished = true;
    store_.forEachEntry(next, last, [&](std::string_view entry) {
        std::string& out = lastPiece(pieces);
        out += escapeControls(entry);
        if (next == last)
            return true;
        out += '\n';
        // Moved on before a possible stop, so the next slice begins with the entry after this one.
        // The time is checked only when `next` is a multiple of 64, to keep the checks cheap.
        ++next;
        if (next % 64 == 0 && end != nullptr && end->passed())
            finished = false;
        return finished;
    });
    return finished;
}

void LogPane::selectAll() {
    if (store_.lineCount() == 0)
        return;
    selection_.selectAll(store_.lineCount());
    updateActions();
    viewport()->update();
}

void LogPane::clearSelection() {
    if (selection_.clear()) {
        updateActions();
        viewport()->update();
    }
}

void LogPane::selectLines(std::size_t anchor, std::size_t current) {
    if (store_.lineCount() == 0) {
        clearSelection();
        return;
    }
    selection_.select(anchor, current, store_.lineCount());
    updateActions();
    viewport()->update();
}

// The range is fixed when the copy starts, so changing the selection during a long copy does not
// alter the result. The clipboard keeps its old contents until everything is gathered.
void LogPane::copy() {
    if (!hasSelection())
        return;
    auto clip = std::make_shared<ClipText>();
    clip->latin1 = true;
    const std::size_t last = store_.lineCount() - 1 - selectionLast();
    // `next` lives inside the mutable lambda and so carries the progress from one slice to the
    // next.
    startJob(Job::Copy, [this, clip, next = store_.lineCount() - 1 - selectionFirst(),
                         last](const SliceEnd& end) mutable {
        return (clip->joining || appendLines(clip->pieces, next, last, &end)) && clip->finish(end);
    });
}

void LogPane::copyAsText() {
    if (!hasSelection())
        return;
    auto clip = std::make_shared<ClipText>();
    // The other way round from copy(): the first selected line is the newest, so its entry is
    // where the run ends.
    const std::size_t last = store_.entryOfLine(selectionFirst());
    startJob(Job::Copy, [this, clip, next = store_.entryOfLine(selectionLast()),
                         last](const SliceEnd& end) mutable {
        return (clip->joining || appendEntriesAsText(clip->pieces, next, last, &end)) &&
               clip->finish(end);
    });
}

// ---------------------------------------------------------------------------------------------
// Find

void LogPane::openFind() {
    const bool wasOpen = findOpen();
    findBar_->show();
    // After show(), because placeFindBar makes room only when findOpen() is true.
    placeFindBar();
    findBar_->field()->setFocus(Qt::ShortcutFocusReason);
    findBar_->field()->selectAll();
    if (!wasOpen && !find_.needle().empty())
        viewport()->update();
}

// Drops a search under way and gives the keyboard back to the pane. The text stays in the field,
// where openFind selects it so that typing replaces it.
void LogPane::closeFind() {
    jobs_[static_cast<int>(Job::Find)] = nullptr;
    find_.stop();
    findBar_->hide();
    placeFindBar();
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

bool LogPane::findOpen() const {
    // Asks isHidden rather than isVisible, which would also be false while the pane itself is not
    // on screen.
    return !findBar_->isHidden();
}

void LogPane::setFindText(const QString& text) {
    // A text set from code goes through the field first, so the field and the search cannot
    // differ.
    if (findBar_->field()->text() != text) {
        findBar_->field()->setText(text);  // comes back here through textEdited
        return;
    }
    // The log holds Latin-1 bytes, so the text is brought into the same form before it is
    // compared.
    const QByteArray bytes = text.toLatin1();
    find_.setText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // As it is typed, the search starts over from the top of the view.
    if (find_.search(firstVisibleLine(), 0, true)) {
        runFind();
        return;
    }
    // There is nothing to run, so a search still going on for the earlier text is dropped before
    // it can report a result that no longer fits.
    jobs_[static_cast<int>(Job::Find)] = nullptr;
    findBar_->setNotFound(false);
    viewport()->update();
}

void LogPane::findNext() {
    if (find_.next(firstVisibleLine()))
        runFind();
}

void LogPane::findPrevious() {
    if (find_.previous(firstVisibleLine()))
        runFind();
}

// Runs the search that find_ has been set up for. The note and the scroll position change only
// once it has ended, and a newer search takes the place of one still waiting.
void LogPane::runFind() {
    startJob(Job::Find, [this](const SliceEnd& end) {
        if (!find_.step(end))
            return false;
        findBar_->setNotFound(!find_.match());
        if (find_.match())
            showMatch();
        viewport()->update();
        return true;
    });
}

// Scrolls only as far as needed to bring the current match into view. There must be a match, since
// it is read without a check.
void LogPane::showMatch() {
    const LogStore::Match match = *find_.match();
    QScrollBar* v = verticalScrollBar();
    const std::size_t top = firstVisibleLine();
    const auto visible = static_cast<std::size_t>(visibleLineCount());
    if (match.line < top || match.line >= top + visible) {
        // Put the match a little below the top edge, with what led to it in view.
        v->setValue(clampToInt(match.line > 2 ? match.line - 2 : 0));
    }
    const std::string line = store_.line(match.line);
    const std::string_view bytes(line);
    // Columns count bytes, but a byte drawn as a mark takes kMarkCells cells, so positions are
    // measured in cells before they become pixels.
    const auto firstCell = lineCells(bytes.substr(0, match.column));
    const auto endCell = firstCell + lineCells(bytes.substr(match.column, find_.needle().size()));
    QScrollBar* h = horizontalScrollBar();
    const auto left = static_cast<std::uint64_t>(static_cast<double>(firstCell) * charWidth_);
    const auto right = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(endCell) * charWidth_) + 2 * kMargin);
    const int width = viewport()->width();
    if (left < static_cast<std::uint64_t>(h->value()) ||
        right > static_cast<std::uint64_t>(h->value()) + static_cast<std::uint64_t>(width)) {
        // Leaves a third of the width in front of the match: in a view 600 pixels wide a match at
        // 900 scrolls to 700, and one at 150 scrolls to 0.
        h->setValue(clampToInt(left > static_cast<std::uint64_t>(width / 3)
                                   ? left - static_cast<std::uint64_t>(width / 3)
                                   : 0));
    }
}

// ---------------------------------------------------------------------------------------------
// Save

bool LogPane::saveLog(const QString& path) {
    // startJob would throw away a save still waiting and leave its file incomplete, so a second
    // one is refused.
    if (jobs_[static_cast<int>(Job::Save)]) {
        emit message("Error: Log not saved: the last save is still being written");
        return false;
    }
    const std::filesystem::path file = toFilePath(path);
    auto saving = std::make_shared<LogStore::Saving>(store_, file);
    // Shared by the direct call and the job. Holding `saving` by shared pointer keeps it alive
    // until the last slice has run.
    auto done = [this, saving, file] {
        std::string error;
        if (!saving->finish(&error)) {
            emit message("Error: Log not saved: " + error);
            return false;
        }
        emit message("Log saved: " + pathText(file));
        return true;
    };
    // A save that has failed already is reported at once, with no job started.
    if (saving->failed())
        return done();
    constexpr std::size_t kEntries = 1024;
    startJob(Job::Save, [saving, done](const SliceEnd& end) {
        while (!saving->step(kEntries)) {
            if (end.passed())
                return false;
        }
        done();
        return true;
    });
    // True says only that the save was begun; how it ended is told by the message signal.
    return true;
}

std::size_t LogPane::firstVisibleLine() const {
    return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

// Must run after each font change, before the scroll bars are set. The lower limit of 1 keeps the
// divisions by lineHeight_ valid, and the mark font is made last because it depends on the line
// height.
void LogPane::updateMetrics() {
    const QFontMetrics fm(font());
    lineHeight_ = std::max(1, fm.lineSpacing());
    charWidth_ = std::max(qreal{1}, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
    ascent_ = fm.ascent();
    fixedPitch_ = QFontInfo(font()).fixedPitch();
    markFont_ = byteMarkFont(font(), lineHeight_);
}

// Counts whole rows only, and at least one, even in a view lower than a line.
int LogPane::visibleLineCount() const {
    return std::max(1, viewport()->height() / lineHeight_);
}

void LogPane::updateScrollBars() {
    const int visible = visibleLineCount();
    const std::size_t lines = store_.lineCount();
    QScrollBar* v = verticalScrollBar();
    // The value is the number of the top line, and the range ends where the last line sits at the
    // bottom: 100 lines with 30 visible give 0 to 70.
    v->setRange(0, lines > static_cast<std::size_t>(visible)
                       ? clampToInt(lines - static_cast<std::size_t>(visible))
                       : 0);
    v->setPageStep(visible);
    v->setSingleStep(1);

    // Width of the longest line with a margin on both sides: 80 cells of 6.5 pixels make 520 + 4 =
    // 524, so a view of 400 pixels can scroll by 124.
    const auto contentWidth = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(store_.maxLineCells()) * charWidth_) + 2 * kMargin);
    const int width = viewport()->width();
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, contentWidth > static_cast<std::uint64_t>(width)
                       ? clampToInt(contentWidth - static_cast<std::uint64_t>(width))
                       : 0);
    h->setPageStep(std::max(1, width));
    h->setSingleStep(std::max(1, qRound(charWidth_)));
}

// Draws one line over a background that paintEvent has already filled. Neighbouring plain
// characters are gathered in `run` and drawn together; a byte shown as a mark first flushes the
// run and is then drawn in its own cells.
void LogPane::paintLine(QPainter& p, std::string_view line, int y, bool selected,
                        std::size_t lineIndex) {
    const QPalette& pal = palette();
    const int width = viewport()->width();
    const int left = kMargin - horizontalScrollBar()->value();
    const QColor textColor = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);

    // Where each cell starts: the font's own advance, fractions included, as the text itself is
    // laid out. Bytes further right than the view are not drawn.
    auto cellX = [&](std::size_t cell) {
        return static_cast<qreal>(left) + static_cast<qreal>(cell) * charWidth_;
    };
    auto highlight = [&](std::size_t from, std::size_t length, bool current) {
        const std::size_t firstCell = lineCells(line.substr(0, from));
        const std::size_t cells = lineCells(line.substr(from, length));
        p.fillRect(QRectF(cellX(firstCell), y, static_cast<qreal>(cells) * charWidth_, lineHeight_),
                   current ? kCurrentMatchColor : kMatchColor);
    };

    // Match highlights go under the text; those right of the view are not drawn.
    if (findOpen()) {
        find_.forEachHighlight(lineIndex, line,
                               [&](std::size_t from, std::size_t length, bool current) {
                                   if (cellX(lineCells(line.substr(0, from))) > width)
                                       return false;
                                   highlight(from, length, current);
                                   return true;
                               });
    }

    // The characters of a run are always adjacent: cells are skipped only left of the view, before
    // the first one is gathered, so runX is enough to place them all.
    QString run;
    qreal runX = 0;
    auto flush = [&] {
        if (!run.isEmpty()) {
            p.setPen(textColor);
            p.setFont(font());
            if (fixedPitch_) {
                p.drawText(QPointF(runX, y + ascent_), run);
            } else {
                // Keep to the cells even with a proportional font.
                for (qsizetype i = 0; i < run.size(); ++i) {
                    p.drawText(QPointF(runX + static_cast<qreal>(i) * charWidth_, y + ascent_),
                               QString(run[i]));
                }
            }
            run.clear();
        }
    };
    std::size_t cell = 0;
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        const std::string_view mark = byteMark(byte);
        const std::size_t cells = mark.empty() ? 1 : kMarkCells;
        const qreal x = cellX(cell);
        cell += cells;
        if (x + static_cast<qreal>(cells) * charWidth_ < 0)
            continue;
        if (x > width)
            break;
        if (mark.empty()) {
            if (run.isEmpty())
                runX = x;
            // A Latin-1 byte has the same value as its Unicode character, so no table is needed.
            run += QChar(static_cast<char16_t>(byte));
            continue;
        }
        flush();
        drawByteMark(p, QRectF(x, y, static_cast<qreal>(cells) * charWidth_, lineHeight_), mark,
                     textColor, markFont_);
    }
    // Also reached by the break at the right edge, so what was gathered up to there is still
    // drawn.
    flush();
}

void LogPane::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect area = event->rect();
    const std::size_t first = firstVisibleLine();
    const int width = viewport()->width();
    const QPalette& pal = palette();
    // The rows the area touches, read in one walk: the entries they belong to are read once.
    const int rows = viewport()->height() / lineHeight_ + 1;
    const int firstRow = std::max(0, area.top()) / lineHeight_;
    const int lastRow = std::min(rows - 1, area.bottom() / lineHeight_);
    if (area.bottom() < 0 || firstRow > lastRow)
        return;
    // In a log shorter than the view the range reaches past the last line; nothing here cuts it,
    // so forEachLine has to end there.
    store_.forEachLine(
        first + static_cast<std::size_t>(firstRow), first + static_cast<std::size_t>(lastRow),
        [&](std::size_t line, std::string_view bytes) {
            const int y = static_cast<int>(line - first) * lineHeight_;
            const bool selected = selection_.contains(line);
            if (selected)
                p.fillRect(QRect(0, y, width, lineHeight_), pal.brush(QPalette::Highlight));
            paintLine(p, bytes, y, selected, line);
        });
    // Put off until the event loop runs again, so that whatever reacts to it does not do so while
    // this painter is active.
    if (store_.fileTrouble())
        QTimer::singleShot(0, this, &LogPane::fileTrouble);
}

void LogPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeFindBar();
    updateScrollBars();
}

// Keeps a strip free below the text for the find bar, or gives it back when the bar is closed.
void LogPane::placeFindBar() {
    const int h = findOpen() ? findBar_->sizeHint().height() : 0;
    // The margin has to be set first: it shrinks the viewport, whose new lower edge then places
    // the bar.
    setViewportMargins(0, 0, 0, h);
    if (h > 0) {
        const QRect vp = viewport()->geometry();
        findBar_->setGeometry(vp.left(), vp.bottom() + 1, vp.width(), h);
    }
    updateScrollBars();
}

void LogPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        updateScrollBars();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

// The distances do not matter, as paintEvent reads both scroll bars afresh.
void LogPane::scrollContentsBy(int, int) {
    viewport()->update();
}

bool LogPane::event(QEvent* event) {
    // The pane's keys win over any shortcut of the window while the pane has the focus.
    if (event->type() == QEvent::ShortcutOverride &&
        actionForKey(static_cast<QKeyEvent*>(event)) != nullptr) {
        // Accepting the override makes Qt deliver the key as an ordinary press, and keyPressEvent
        // then triggers the action.
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void LogPane::keyPressEvent(QKeyEvent* event) {
    if (QAction* action = actionForKey(event)) {
        action->trigger();
        return;
    }
    if (event->key() == Qt::Key_Escape && findOpen()) {
        closeFind();
        return;
    }
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_Up:
            v->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_PageUp:
            v->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            v->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Left:
            h->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        // As in a memo: Home and End go to the start and end of the lines, with Ctrl to the
        // top and bottom of the log.
        case Qt::Key_Home:
            (ctrl ? v : h)->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            (ctrl ? v : h)->triggerAction(QAbstractSlider::SliderToMaximum);
            break;
        default:
            // A key without a use here is left unaccepted by this method, so that the base class
            // decides what becomes of it.
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

// Gives the line at a height in the viewport, also for heights above or below it, limited to lines
// that exist. An empty log gives 0 too, so callers check for that first.
std::size_t LogPane::lineAt(int y) const {
    const std::size_t n = store_.lineCount();
    if (n == 0)
        return 0;
    // Rounds down for negative heights, where plain division would round towards zero: with lines
    // of 14 pixels, -1 to -14 are row -1 and -15 is row -2.
    const std::int64_t row = y >= 0 ? y / lineHeight_ : -1 - (-y - 1) / lineHeight_;
    const std::int64_t line = static_cast<std::int64_t>(firstVisibleLine()) + row;
    if (line < 0)
        return 0;
    return std::min(static_cast<std::size_t>(line), n - 1);
}

void LogPane::extendSelectionTo(std::size_t line) {
    if (selection_.extendTo(line))
        viewport()->update();
}

void LogPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (store_.lineCount() == 0)
        return;
    const std::size_t line = lineAt(event->position().toPoint().y());
    // Shift with a selection moves only its far end and keeps the line where it began.
    if ((event->modifiers() & Qt::ShiftModifier) && hasSelection()) {
        extendSelectionTo(line);
    } else {
        selectLines(line, line);
    }
    dragging_ = true;
    event->accept();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const int y = event->position().toPoint().y();
    // Dragging past an edge pulls further lines into view.
    if (y < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (y >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    // Looked up after the scrolling, so the line just pulled into view is selected too.
    extendSelectionTo(lineAt(y));
    event->accept();
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Platforms with a separate selection clipboard, such as X11, get the selected lines for
    // pasting with the middle button. The text is built at once here, not as a job.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
    event->accept();
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press, so it is treated as one; otherwise a quick
    // second click would neither select nor start a drag.
    mousePressEvent(event);
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
    // A right click outside the selection is about the line under the mouse.
    std::size_t line = firstVisibleLine();
    if (event->reason() == QContextMenuEvent::Mouse && store_.lineCount() > 0) {
        line = lineAt(event->pos().y());  // forwarded from the viewport, in its coordinates
        if (!selection_.contains(line))
            selectLines(line, line);
    } else if (hasSelection()) {
        line = selectionFirst();
    }
    updateActions();
    QMenu menu(this);
    menu.addActions(actions());
    // The entry is settled before the menu opens. Its number stays right if the log grows while
    // the menu is up, whereas a line number would shift.
    const std::size_t entry = store_.lineCount() > 0 ? store_.entryOfLine(line) : 0;
    if (const std::optional<std::uint32_t> detail = log_.detail(entry);
        detail && detailView_.show) {
        menu.addSeparator();
        QAction* details = menu.addAction(QStringLiteral("Details"));
        connect(details, &QAction::triggered, this,
                [this, entry, d = *detail] { detailView_.show(entry, d); });
    }
    // Emitted before the menu is shown, so receivers can still add to it. The menu lives on the
    // stack, and the pointer must not be kept after exec returns.
    emit contextMenuAboutToShow(&menu, line);
    menu.exec(event->globalPos());
}

}  // namespace tolv
