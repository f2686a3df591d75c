#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <cstddef>
#include <string_view>

#include "ui/core/logstore.h"

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

namespace tolv {

// The event log pane: shows a LogStore newest first and paints only the lines in view, so
// its cost per entry is that of the store alone, however long the program runs.
//
// Users read, scroll, select whole lines and copy; they do not type into the log.
class LogPane : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit LogPane(QWidget* parent = nullptr);
    ~LogPane() override;

    // "Courier New" at 11 pixels where that font exists, else the system's fixed-pitch font
    // at 11 pixels.
    static QFont defaultFont();

    // Inserts an entry above all others. If the user has scrolled away from the top, the
    // lines in view stay in view; at the top, the new entry is shown. A selection stays on
    // the lines it covered.
    void addEntry(std::string_view bytes);

    const LogStore& store() const { return store_; }
    int lineCount() const;

    bool hasSelection() const { return hasSelection_; }
    // First and last selected visual line (both included); meaningful only with a selection.
    std::size_t selectionFirst() const;
    std::size_t selectionLast() const;
    // The selected lines' bytes as Latin-1 text, lines joined with "\n".
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void selectLines(std::size_t anchor, std::size_t current);
    // Puts the selected text on the clipboard; does nothing without a selection.
    void copy();

    // Index of the visual line at the top of the view.
    std::size_t firstVisibleLine() const;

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
    bool event(QEvent* event) override;

  private:
    void updateMetrics();
    void updateScrollBars();
    int visibleLineCount() const;
    // Visual line under a viewport y coordinate, clamped to the existing lines.
    std::size_t lineAt(int y) const;
    void extendSelectionTo(std::size_t line);
    QString displayText(std::string_view bytes, std::size_t firstColumn, std::size_t columns) const;

    LogStore store_;
    int lineHeight_ = 1;
    int charWidth_ = 1;
    int ascent_ = 0;
    bool fixedPitch_ = true;

    bool hasSelection_ = false;
    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
    bool dragging_ = false;
};

}  // namespace tolv
