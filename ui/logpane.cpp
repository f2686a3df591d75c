#include "ui/logpane.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace tolv {

namespace {

// Space between the viewport's left edge and the first column, as in a native memo.
constexpr int kMargin = 2;

int clampToInt(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(defaultFont());
    updateMetrics();
    updateScrollBars();
}

LogPane::~LogPane() = default;

QFont LogPane::defaultFont() {
    const QString family = QStringLiteral("Courier New");
    QFont f(family);
    f.setPixelSize(11);
    const QFontInfo info(f);
    if (!info.fixedPitch() || info.family().compare(family, Qt::CaseInsensitive) != 0) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(11);
    }
    return f;
}

void LogPane::addEntry(std::string_view bytes) {
    const std::size_t before = store_.lineCount();
    const int oldTop = verticalScrollBar()->value();
    store_.add(bytes);
    const std::size_t added = store_.lineCount() - before;

    // Line indices count from the top, so everything already there moved down.
    if (hasSelection_) {
        anchor_ += added;
        cursor_ += added;
    }
    updateScrollBars();
    // Someone reading older entries must not have them pushed out of view every time the
    // device answers; at the top, the newest entry is what the user wants to see.
    if (oldTop > 0) {
        verticalScrollBar()->setValue(clampToInt(static_cast<std::uint64_t>(oldTop) + added));
    }
    viewport()->update();
}

int LogPane::lineCount() const {
    return clampToInt(store_.lineCount());
}

std::size_t LogPane::selectionFirst() const {
    return std::min(anchor_, cursor_);
}
std::size_t LogPane::selectionLast() const {
    return std::max(anchor_, cursor_);
}

QString LogPane::selectedText() const {
    if (!hasSelection_) {
        return {};
    }
    const std::string bytes = store_.text(selectionFirst(), selectionLast());
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void LogPane::selectAll() {
    if (store_.lineCount() == 0) {
        return;
    }
    selectLines(0, store_.lineCount() - 1);
}

void LogPane::clearSelection() {
    if (hasSelection_) {
        hasSelection_ = false;
        viewport()->update();
    }
}

void LogPane::selectLines(std::size_t anchor, std::size_t current) {
    const std::size_t n = store_.lineCount();
    if (n == 0) {
        clearSelection();
        return;
    }
    anchor_ = std::min(anchor, n - 1);
    cursor_ = std::min(current, n - 1);
    hasSelection_ = true;
    viewport()->update();
}

void LogPane::copy() {
    if (!hasSelection_) {
        return;
    }
    QGuiApplication::clipboard()->setText(selectedText());
}

std::size_t LogPane::firstVisibleLine() const {
    return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

void LogPane::updateMetrics() {
    const QFontMetrics fm(font());
    lineHeight_ = std::max(1, fm.lineSpacing());
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    ascent_ = fm.ascent();
    fixedPitch_ = QFontInfo(font()).fixedPitch();
}

int LogPane::visibleLineCount() const {
    return std::max(1, viewport()->height() / lineHeight_);
}

void LogPane::updateScrollBars() {
    const int visible = visibleLineCount();
    const std::size_t lines = store_.lineCount();
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, lines > static_cast<std::size_t>(visible) ? clampToInt(lines - visible) : 0);
    v->setPageStep(visible);
    v->setSingleStep(1);

    const std::uint64_t contentWidth = static_cast<std::uint64_t>(store_.maxLineLength()) *
                                           static_cast<std::uint64_t>(charWidth_) +
                                       2 * kMargin;
    const int width = viewport()->width();
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, contentWidth > static_cast<std::uint64_t>(width)
                       ? clampToInt(contentWidth - static_cast<std::uint64_t>(width))
                       : 0);
    h->setPageStep(std::max(1, width));
    h->setSingleStep(charWidth_);
}

QString LogPane::displayText(std::string_view bytes, std::size_t firstColumn,
                             std::size_t columns) const {
    if (firstColumn >= bytes.size()) {
        return {};
    }
    bytes = bytes.substr(firstColumn, columns);
    QString s = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Frames carry STX, ETX and the like; painted raw they would vanish or draw as boxes.
    // Show them as their Unicode control pictures. Copying still gives the raw bytes.
    for (QChar& ch : s) {
        const char16_t u = ch.unicode();
        if (u < 0x20) {
            ch = QChar(static_cast<char16_t>(0x2400 + u));
        } else if (u == 0x7F) {
            ch = QChar(static_cast<char16_t>(0x2421));
        }
    }
    return s;
}

void LogPane::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setFont(font());
    const QRect area = event->rect();
    const std::size_t n = store_.lineCount();
    const std::size_t first = firstVisibleLine();
    const int width = viewport()->width();
    const int hOffset = horizontalScrollBar()->value();

    // With a fixed pitch only the columns in view are converted and drawn, which keeps a very
    // long line as cheap as a short one.
    std::size_t firstColumn = 0;
    std::size_t columns = std::string_view::npos;
    int x = kMargin - hOffset;
    if (fixedPitch_) {
        firstColumn = static_cast<std::size_t>(std::max(0, hOffset - kMargin) / charWidth_);
        columns = static_cast<std::size_t>(width / charWidth_ + 2);
        x = kMargin + static_cast<int>(firstColumn) * charWidth_ - hOffset;
    }

    const QPalette& pal = palette();
    const std::size_t selFirst = selectionFirst();
    const std::size_t selLast = selectionLast();
    const int rows = viewport()->height() / lineHeight_ + 1;
    for (int row = 0; row < rows; ++row) {
        const std::size_t line = first + static_cast<std::size_t>(row);
        if (line >= n) {
            break;
        }
        const int y = row * lineHeight_;
        if (y > area.bottom() || y + lineHeight_ <= area.top()) {
            continue;
        }
        const bool selected = hasSelection_ && line >= selFirst && line <= selLast;
        if (selected) {
            p.fillRect(QRect(0, y, width, lineHeight_), pal.brush(QPalette::Highlight));
            p.setPen(pal.color(QPalette::HighlightedText));
        } else {
            p.setPen(pal.color(QPalette::Text));
        }
        const QString text = displayText(store_.line(line), firstColumn, columns);
        if (!text.isEmpty()) {
            p.drawText(x, y + ascent_, text);
        }
    }
}

void LogPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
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

void LogPane::scrollContentsBy(int, int) {
    viewport()->update();
}

bool LogPane::event(QEvent* event) {
    // Copy and select-all belong to the pane while it has the focus, even if the window
    // around it binds the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogPane::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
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
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

std::size_t LogPane::lineAt(int y) const {
    const std::size_t n = store_.lineCount();
    if (n == 0) {
        return 0;
    }
    const std::int64_t row = y >= 0 ? y / lineHeight_ : -1 - (-y - 1) / lineHeight_;
    const std::int64_t line = static_cast<std::int64_t>(firstVisibleLine()) + row;
    if (line < 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(line), n - 1);
}

void LogPane::extendSelectionTo(std::size_t line) {
    if (!hasSelection_ || cursor_ != line) {
        if (!hasSelection_) {
            anchor_ = line;
        }
        cursor_ = line;
        hasSelection_ = true;
        viewport()->update();
    }
}

void LogPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (store_.lineCount() == 0) {
        return;
    }
    const std::size_t line = lineAt(event->position().toPoint().y());
    if ((event->modifiers() & Qt::ShiftModifier) && hasSelection_) {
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
    if (hasSelection_ && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
    event->accept();
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("&Kopieren"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection_);
    QAction* allAction = menu.addAction(QStringLiteral("Alles &markieren"));
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(store_.lineCount() > 0);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) {
        copy();
    } else if (chosen == allAction) {
        selectAll();
    }
}

}  // namespace tolv
