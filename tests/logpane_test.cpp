#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/escape.h"
#include "poll/frames.h"
#include "session/replydetail.h"
#include "support/app.h"
#include "ui/findbar.h"
#include "ui/logpane.h"
#include "ui/replyview.h"

namespace {

// An entry into the log, and the pane told of it, as the window's session does.
void addEntry(tolv::EventLog& log, tolv::LogPane& pane, std::string_view bytes) {
    // The bytes have to be in the log before the pane is told: showNewEntries is handed none and
    // has to find them there.
    log.add(bytes);
    pane.showNewEntries();
}

// Holds one shown pane over its own log. GoogleTest builds a new fixture object for each test, so
// no lines, selection or scroll position carry over from one test to the next.
class LogPaneTest : public ::testing::Test {
  protected:
    // A process may have just one QApplication, hence the check for an existing one. QApplication
    // keeps a reference to argc and uses argv for its whole life, so all three are static; as
    // plain locals they would dangle once this function returned.
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "logpane_test";
            static char* argv[] = {name, nullptr};
            app_ = new QApplication(argc, argv);
        }
    }

    // The size is set before the pane is shown, and the event loop turn lets the show and layout
    // events through, so tests start with a settled viewport. The find test compares the viewport
    // with the 261 pixels given here; a change of height has to be made there too.
    void SetUp() override {
        pane_ = std::make_unique<tolv::LogPane>(log_);
        pane_->resize(438, 261);
        pane_->show();
        QApplication::processEvents();
    }

    // sendEvent delivers at once to the pane itself, so the key needs no focus and its effect can
    // be checked on the next line. No release event follows.
    void sendKey(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(pane_.get(), &press);
    }

    // Mouse events go to the viewport, with y in its pixels, because a scroll area's lines are
    // drawn there. In the release, buttons() is already empty while button() still names the left
    // one, as Qt reports it for a real release.
    void click(int y, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF pos(10, y);
        QMouseEvent press(QEvent::MouseButtonPress, pos, pane_->viewport()->mapToGlobal(pos),
                          Qt::LeftButton, Qt::LeftButton, mods);
        QApplication::sendEvent(pane_->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, pane_->viewport()->mapToGlobal(pos),
                            Qt::LeftButton, Qt::NoButton, mods);
        QApplication::sendEvent(pane_->viewport(), &release);
    }

    // Row height in pixels. While the view is at the top, row n has its middle at n * h + h / 2,
    // which is where the tests aim their clicks and read pixels.
    int lineHeight() const { return QFontMetrics(pane_->font()).lineSpacing(); }

    // The leading :: is needed: inside the class this member hides the free function of the same
    // name.
    void addEntry(std::string_view bytes) { ::addEntry(log_, *pane_, bytes); }

    static QApplication* app_;
    // Declared before pane_, which is built on a reference to it. Members are destroyed in reverse
    // order, so the pane goes first and the log outlives it.
    tolv::EventLog log_;
    std::unique_ptr<tolv::LogPane> pane_;
};

QApplication* LogPaneTest::app_ = nullptr;

TEST_F(LogPaneTest, SelectAllCopiesNewestFirstWithTheLineBreaksOfEachEntry) {
    addEntry("09:41:07 SynaSer 6.3.5");
    addEntry("09:41:08 Falsche Antwort 1: \x02X\x03\r\n");
    addEntry("09:41:09 ");
    // Three entries make four lines: the CR LF at the end of the second one opens an empty line
    // below it, so the count is 1 + 2 + 1.
    EXPECT_EQ(pane_->lineCount(), 4);

    pane_->selectAll();
    // Lines are joined by a single LF, and the entry's own CR LF is not copied as such. The two
    // LFs after ETX are the end of the reply's line and the end of the empty line below it.
    const QString expected = QString::fromLatin1(
        "09:41:09 \n09:41:08 Falsche Antwort 1: \x02X\x03\n\n09:41:07 SynaSer 6.3.5");
    EXPECT_EQ(pane_->selectedText(), expected);

    QApplication::clipboard()->clear();
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(LogPaneTest, KeyboardSelectAllThenCopy) {
    addEntry("alpha");
    addEntry("beta");
    sendKey(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(pane_->hasSelection());
    QApplication::clipboard()->clear();
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta\nalpha"));
}

TEST_F(LogPaneTest, CopiedTextIsTheRawLatin1Bytes) {
    // Bytes from 0x80 up tell Latin-1 from UTF-8: here 0xE4 has to come out as U+00E4. Read as
    // UTF-8, 0xE4 0xFF is no valid sequence and would turn into replacement characters.
    addEntry(std::string("\x01\xe4\xff\x7f", 4));
    pane_->selectAll();
    const QString text = pane_->selectedText();
    ASSERT_EQ(text.size(), 4);
    EXPECT_EQ(text[0].unicode(), 0x01);
    EXPECT_EQ(text[1].unicode(), 0xE4);
    EXPECT_EQ(text[2].unicode(), 0xFF);
    EXPECT_EQ(text[3].unicode(), 0x7F);
}

TEST_F(LogPaneTest, NothingIsCopiedWithoutASelection) {
    addEntry("alpha");
    // A known text goes onto the clipboard first, so the check can tell a copy that did nothing
    // from one that put an empty string there.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(pane_->selectedText(), QString());
}

TEST_F(LogPaneTest, SelectionFollowsItsLinesWhenEntriesArriveOnTop) {
    addEntry("old");
    addEntry("middle\r\n");
    // Lines: middle, "", old
    pane_->selectLines(0, 1);
    ASSERT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));

    addEntry("newest\r\n");  // two more lines on top
    // The new entry takes two lines, its text and the empty one after CR LF, so the selection
    // moves from 0..1 to 2..3 and still covers the same text.
    EXPECT_EQ(pane_->selectionFirst(), 2u);
    EXPECT_EQ(pane_->selectionLast(), 3u);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));

    addEntry("one more");
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));
}

TEST_F(LogPaneTest, ClickSelectsALineAndShiftClickExtends) {
    for (int i = 0; i < 5; ++i)
        addEntry("line " + std::to_string(i));
    // Lines: line 4, line 3, line 2, line 1, line 0
    const int h = lineHeight();
    click(h * 1 + h / 2);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 3"));
    // The plain click on row 1 set the anchor; the shift click on row 3 keeps it and selects rows
    // 1 to 3.
    click(h * 3 + h / 2, Qt::ShiftModifier);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 3\nline 2\nline 1"));
    // A click below the last line picks the last line.
    click(pane_->viewport()->height() - 1);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 0"));
}

TEST_F(LogPaneTest, DragSelectsEveryLineItCrosses) {
    for (int i = 0; i < 5; ++i)
        addEntry("line " + std::to_string(i));
    const int h = lineHeight();
    QWidget* vp = pane_->viewport();
    // The drag jumps from the middle of row 0 to the middle of row 2 in a single move event. Row 1
    // never gets an event of its own, so it is selected only if the pane takes the whole range
    // between the anchor and the pointer.
    const QPointF from(10, h / 2);
    const QPointF to(10, 2 * h + h / 2);
    QMouseEvent press(QEvent::MouseButtonPress, from, vp->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    // For a move, button() is NoButton, as none changed, and the held left button shows in
    // buttons(). That state is what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, vp->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 4\nline 3\nline 2"));
}

TEST_F(LogPaneTest, ScrollBarsAppearOnlyWhenNeeded) {
    QScrollBar* v = pane_->verticalScrollBar();
    QScrollBar* h = pane_->horizontalScrollBar();
    addEntry("short");
    // Scroll bars are shown and hidden by layout, so the pending events have to run before
    // isVisible() is asked.
    QApplication::processEvents();
    EXPECT_EQ(v->maximum(), 0);
    EXPECT_EQ(h->maximum(), 0);
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(h->isVisible());

    for (int i = 0; i < 200; ++i)
        addEntry("entry");
    QApplication::processEvents();
    EXPECT_GT(v->maximum(), 0);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(h->maximum(), 0);

    addEntry(std::string(500, 'w'));
    QApplication::processEvents();
    EXPECT_GT(h->maximum(), 0);
    EXPECT_TRUE(h->isVisible());
}

TEST_F(LogPaneTest, NewestEntryShowsWhileAtTheTop) {
    for (int i = 0; i < 200; ++i)
        addEntry("entry");
    EXPECT_EQ(pane_->firstVisibleLine(), 0u);
    addEntry("newest");
    EXPECT_EQ(pane_->firstVisibleLine(), 0u);
    EXPECT_EQ(pane_->store().line(0), "newest");
}

TEST_F(LogPaneTest, ViewStaysOnOlderLinesWhileScrolledAway) {
    for (int i = 0; i < 200; ++i)
        addEntry("entry " + std::to_string(i));
    pane_->verticalScrollBar()->setValue(50);
    // The text is copied into a string because the entries added next change the store, and the
    // comparison below needs the line as it was before them.
    const std::string shown(pane_->store().line(pane_->firstVisibleLine()));
    addEntry("two\r\n");
    addEntry("one");
    EXPECT_EQ(pane_->firstVisibleLine(), 53u);
    EXPECT_EQ(pane_->store().line(pane_->firstVisibleLine()), shown);
}

// One key press with the view first put on line `start`; `expected` is the scroll value
// afterwards.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    int start;
    int expected;  // -1: the maximum
};

TEST_F(LogPaneTest, KeysScrollTheView) {
    for (int i = 0; i < 300; ++i)
        addEntry("entry");
    QScrollBar* v = pane_->verticalScrollBar();
    // The page is read from the scroll bar, so the page cases hold for whatever font the pane has.
    // The page up case starts at 100 to leave room above, so the result is not cut off at 0.
    const int page = v->pageStep();
    const KeyCase cases[] = {
        {"down", Qt::Key_Down, Qt::NoModifier, 10, 11},
        {"up", Qt::Key_Up, Qt::NoModifier, 10, 9},
        {"up at top", Qt::Key_Up, Qt::NoModifier, 0, 0},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, 10, 10 + page},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, 100, 100 - page},
        {"ctrl+end", Qt::Key_End, Qt::ControlModifier, 10, -1},
        {"ctrl+home", Qt::Key_Home, Qt::ControlModifier, 100, 0},
    };
    for (const auto& c : cases) {
        v->setValue(c.start);
        sendKey(c.key, c.mods);
        EXPECT_EQ(v->value(), c.expected < 0 ? v->maximum() : c.expected) << c.name;
    }
}

TEST_F(LogPaneTest, WheelScrollsByLines) {
    for (int i = 0; i < 300; ++i)
        addEntry("entry");
    QWidget* vp = pane_->viewport();
    const QPointF pos(10, 10);
    // An angle delta of 120 is one notch of a usual wheel, and negative turns it towards the user,
    // which scrolls down. How many lines a notch moves is a desktop setting, so the test asks just
    // for some movement, and for the opposite notch to undo it.
    QWheelEvent down(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &down);
    const std::size_t after = pane_->firstVisibleLine();
    EXPECT_GT(after, 0u);
    QWheelEvent up(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &up);
    EXPECT_EQ(pane_->firstVisibleLine(), 0u);
}

TEST_F(LogPaneTest, HomeAndEndScrollSideways) {
    addEntry(std::string(1000, 'w'));
    QScrollBar* h = pane_->horizontalScrollBar();
    // Without a range to scroll, both key checks below would pass as 0 == 0, so the test stops
    // here if the line fits.
    ASSERT_GT(h->maximum(), 0);
    sendKey(Qt::Key_End);
    EXPECT_EQ(h->value(), h->maximum());
    sendKey(Qt::Key_Home);
    EXPECT_EQ(h->value(), 0);
}

TEST_F(LogPaneTest, SelectAllOnAnEmptyPaneSelectsNothing) {
    pane_->selectAll();
    EXPECT_FALSE(pane_->hasSelection());
    EXPECT_EQ(pane_->selectedText(), QString());
}

TEST_F(LogPaneTest, SelectedLinesArePaintedHighlighted) {
    addEntry("second");
    addEntry("first");
    pane_->selectLines(1, 1);
    const QImage img = pane_->viewport()->grab().toImage();
    const QColor highlight = pane_->palette().color(QPalette::Highlight);
    const QColor base = pane_->palette().color(QPalette::Base);
    const int h = lineHeight();
    const int x = img.width() - 5;
    const qreal dpr = img.devicePixelRatio();
    EXPECT_EQ(img.pixelColor(int(x * dpr), int((h / 2) * dpr)), base);
    EXPECT_EQ(img.pixelColor(int(x * dpr), int((h + h / 2) * dpr)), highlight);
}

TEST_F(LogPaneTest, PaintsAHugeLogAnywhere) {
    for (int i = 0; i < 100000; ++i) {
        // The literal is split after \x02 because a hex escape takes in all the hex digits that
        // follow; joined up, the digits and letters A to F would become part of the escape.
        addEntry(
            "12:34:56 Falsche Antwort 1: \x02"
            "0123456789ABCDEFGHIJKLMNOPQ\x03\r\n");
    }
    addEntry(std::string(100000, 'L'));
    pane_->selectAll();
    EXPECT_FALSE(pane_->grab().isNull());
    // With everything selected, the pane is painted at the top left and again at the far bottom
    // right, where the line and pixel offsets are largest.
    pane_->verticalScrollBar()->setValue(pane_->verticalScrollBar()->maximum());
    pane_->horizontalScrollBar()->setValue(pane_->horizontalScrollBar()->maximum());
    EXPECT_FALSE(pane_->grab().isNull());
    // Each of the 100000 entries makes two lines through its CR LF, and the long one adds one
    // more: 2 * 100000 + 1.
    EXPECT_EQ(pane_->lineCount(), 200001);
}

TEST_F(LogPaneTest, FontChangeRescalesTheScrollRange) {
    addEntry(std::string(200, 'w'));
    QFont small = pane_->font();
    small.setPixelSize(8);
    pane_->setFont(small);
    // The range is read right after setFont, with no turn of the event loop, so the pane has to
    // measure its lines again while it handles the font change.
    const int narrow = pane_->horizontalScrollBar()->maximum();
    QFont big = small;
    big.setPixelSize(20);
    pane_->setFont(big);
    EXPECT_GT(pane_->horizontalScrollBar()->maximum(), narrow);
}

// ---------------------------------------------------------------------------------------------
// Readable bytes, find, copy as text, save, the context menu.

// The pixels of one character cell range of one line.
QImage cells(tolv::LogPane& pane, int line, int firstCell, int count) {
    // grab() paints the viewport on the spot, so the image shows the pane's present state even if
    // no paint event has run yet.
    const QImage img = pane.viewport()->grab().toImage();
    const qreal cw = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('0'));
    const int lh = QFontMetrics(pane.font()).lineSpacing();
    const qreal dpr = img.devicePixelRatio();
    // Text starts 2 pixels from the left edge, and a cell has the font's fractional width.
    // Rounding comes last, so the error does not grow with the cell number: with 7.2 pixels a cell
    // and a ratio of 1, cell 3 starts at 2 + 21.6 = 23.6, which gives pixel 24. The copy is in
    // device pixels, hence the ratio.
    return img.copy(QRect(qRound((2 + firstCell * cw) * dpr), int(line * lh * dpr),
                          qRound(count * cw * dpr), int(lh * dpr)));
}

int inkPixels(const QImage& img, const QColor& background) {
    int ink = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            ink += img.pixelColor(x, y) != background;
    }
    return ink;
}

TEST_F(LogPaneTest, ControlBytesAreDrawnAsDistinctMarksThreeCellsWide) {
    addEntry("\x03");
    addEntry("\x02");
    addEntry(std::string("\x04\x9f", 2));
    // Lines: EOT 9F / STX / ETX
    const QColor base = pane_->palette().color(QPalette::Base);
    const QImage eot = cells(*pane_, 0, 0, 3);
    const QImage c1 = cells(*pane_, 0, 3, 3);
    const QImage stx = cells(*pane_, 1, 0, 3);
    const QImage etx = cells(*pane_, 2, 0, 3);
    // More than 20 pixels have to differ from the background, so an empty cell or a stray dot does
    // not pass as a mark.
    for (const QImage* mark : {&eot, &c1, &stx, &etx}) {
        EXPECT_GT(inkPixels(*mark, base), 20);
    }
    EXPECT_NE(stx, etx);
    EXPECT_NE(stx, eot);
    EXPECT_NE(eot, c1);
    // Nothing is drawn past a mark's three cells.
    EXPECT_EQ(inkPixels(cells(*pane_, 1, 3, 3), base), 0);
    // The scroll range counts marks at their width.
    addEntry(std::string(200, '\x02'));
    const qreal cw = QFontMetricsF(pane_->font()).horizontalAdvance(QLatin1Char('0'));
    // 200 control bytes of three cells each are 600 cells, to which 4 pixels are added; what does
    // not fit the viewport is the scroll range. With 7.25 pixels a cell and a viewport 438 wide,
    // that is 4350 + 4 - 438 = 3916.
    EXPECT_EQ(pane_->horizontalScrollBar()->maximum(),
              static_cast<int>(std::ceil(600 * cw)) + 4 - pane_->viewport()->width());
}

TEST_F(LogPaneTest, CopyAsTextGivesTheSelectedEntriesOldestFirstWithMarksSpelledOut) {
    addEntry("09:00:00 start");
    addEntry("09:00:01 Falsche Antwort 1: \x02X\x03\r\n");
    addEntry("09:00:02 Abbruch");
    // Lines: Abbruch, Falsche.., "", start. The empty line belongs to the wrong reply.
    pane_->selectLines(0, 2);
    EXPECT_EQ(pane_->selectedEntriesAsText(),
              QString("09:00:01 Falsche Antwort 1: <STX>X<ETX><CR><LF>\n09:00:02 Abbruch"));
    QApplication::clipboard()->clear();
    sendKey(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), pane_->selectedEntriesAsText());
    // Plain copy is unchanged: the raw bytes, newest first.
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromLatin1("09:00:02 Abbruch\n09:00:01 Falsche Antwort 1: \x02X\x03\n"));
}

TEST_F(LogPaneTest, FindBarWalksMatchesBothWaysAndGoesRound) {
    for (int i = 0; i < 100; ++i)
        addEntry(i % 10 == 0 ? "Timeout Antwort: " + std::to_string(i) : "ok");
    // Matches on lines 9, 19, ... 99 (entry 90 on top of the matches at line 9).
    EXPECT_FALSE(pane_->findOpen());
    sendKey(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(pane_->findOpen());
    // A widget has keyboard focus only in the active window, and a window system may refuse to
    // activate the test's window. The focus is therefore checked only when the pane's window is
    // active.
    EXPECT_TRUE(pane_->findBar()->field()->hasFocus() || !pane_->isActiveWindow());
    EXPECT_LT(pane_->viewport()->height(), 261);  // the bar takes room below the lines

    pane_->setFindText("timeout");
    // The match is read straight after the call, without waiting on busy(); the test relies on a
    // search over 100 lines ending within it.
    ASSERT_TRUE(pane_->currentMatch().has_value());
    EXPECT_EQ(pane_->currentMatch()->line, 9u);
    pane_->findNext();
    EXPECT_EQ(pane_->currentMatch()->line, 19u);
    pane_->findPrevious();
    EXPECT_EQ(pane_->currentMatch()->line, 9u);
    pane_->findPrevious();  // round to the oldest
    EXPECT_EQ(pane_->currentMatch()->line, 99u);
    EXPECT_GE(pane_->firstVisibleLine() + pane_->viewport()->height() / lineHeight(), 99u);
    pane_->findNext();  // and round to the newest
    EXPECT_EQ(pane_->currentMatch()->line, 9u);

    // A new entry on top moves the match with its line.
    addEntry("ok");
    EXPECT_EQ(pane_->currentMatch()->line, 10u);
    EXPECT_EQ(pane_->store().line(10), "Timeout Antwort: 90");

    pane_->setFindText("missing");
    EXPECT_FALSE(pane_->currentMatch().has_value());
    EXPECT_TRUE(pane_->findBar()->notFound());

    // Keys in the field: Enter for the next match, Escape closes.
    pane_->setFindText("Antwort: 5");
    EXPECT_EQ(pane_->currentMatch()->line, 50u);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(pane_->findBar()->field(), &escape);
    EXPECT_FALSE(pane_->findOpen());
    EXPECT_FALSE(pane_->currentMatch().has_value());
}

TEST_F(LogPaneTest, FindTakesControlBytesByNameAndHighlightsTheMatches) {
    addEntry("reply \x02OK\x03 and \x02OK\x03");
    pane_->openFind();
    pane_->setFindText("<stx>ok");
    ASSERT_TRUE(pane_->currentMatch().has_value());
    EXPECT_EQ(*pane_->currentMatch(), (tolv::LogStore::Match{0, 6}));
    QApplication::processEvents();
    // "reply " is 6 cells; the current match starts at cell 6, the other at 6+3+2+3+5 = 19.
    const QImage current = cells(*pane_, 0, 9, 1);
    const QImage other = cells(*pane_, 0, 22, 1);
    EXPECT_EQ(current.pixelColor(0, 0), QColor(0xFF, 0x96, 0x32));
    EXPECT_EQ(other.pixelColor(0, 0), QColor(0xFF, 0xE0, 0x80));
    pane_->findNext();
    // Match columns count bytes, not cells: the second STX is byte 15 of the line although it is
    // drawn from cell 19.
    EXPECT_EQ(*pane_->currentMatch(), (tolv::LogStore::Match{0, 15}));
}

TEST_F(LogPaneTest, SaveWritesTheWholeLogOldestFirstAndSaysSo) {
    harness::TempDir dir;
    addEntry("one");
    addEntry("two\r\n");
    std::vector<std::string> messages;
    QObject::connect(pane_.get(), &tolv::LogPane::message,
                     [&](const std::string& m) { messages.push_back(m); });
    // The window asks for the name (window_test); the pane writes the file.
    ASSERT_TRUE(pane_->saveLog(QString::fromStdString(dir.file("out.log"))));
    // An LF is written after each entry as it stands, so one that already ends in CR LF is
    // followed by an empty line in the file.
    EXPECT_EQ(testsupport::readFile(dir.file("out.log")), "one\ntwo\r\n\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Log saved: " + dir.file("out.log"));

    // The directory "none" does not exist, so the file cannot be created; saveLog returns false
    // and the reason arrives through the message signal.
    EXPECT_FALSE(pane_->saveLog(QString::fromStdString(dir.file("none/out.log"))));
    EXPECT_EQ(messages.back().rfind("Error: Log not saved: ", 0), 0u) << messages.back();
}

// A save that is still being written is neither dropped by a second one nor cut off by the
// pane's end: the second is refused and said so, and every file started is whole.
TEST_F(LogPaneTest, ASaveUnderWayIsWrittenWhole) {
    harness::TempDir dir;
    std::string whole;
    for (int i = 0; i < 3000; ++i) {
        addEntry("entry " + std::to_string(i));
        whole += "entry " + std::to_string(i) + "\n";
    }
    std::vector<std::string> messages;
    QObject::connect(pane_.get(), &tolv::LogPane::message,
                     [&](const std::string& m) { messages.push_back(m); });
    // With a slice of no length, the save cannot end inside saveLog, so the pane is still busy
    // when the checks below look at it.
    pane_->setSliceLength(std::chrono::nanoseconds(0));
    testsupport::writeFile(dir.file("first.log"), "an earlier save\n");
    ASSERT_TRUE(pane_->saveLog(QString::fromStdString(dir.file("first.log"))));
    ASSERT_TRUE(pane_->busy());
    // The earlier file stays until the new one is whole.
    EXPECT_EQ(testsupport::readFile(dir.file("first.log")), "an earlier save\n");
    EXPECT_FALSE(pane_->saveLog(QString::fromStdString(dir.file("second.log"))));
    // Comparing the whole list also shows that the first save, still under way, has reported
    // nothing yet.
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Error: Log not saved: the last save is still being written"});
    while (pane_->busy())
        QApplication::processEvents();
    EXPECT_EQ(testsupport::readFile(dir.file("first.log")), whole);
    EXPECT_FALSE(std::filesystem::exists(dir.file("second.log")));

    ASSERT_TRUE(pane_->saveLog(QString::fromStdString(dir.file("third.log"))));
    ASSERT_TRUE(pane_->busy());
    // No event loop turn comes between the start of this save and the pane's end, so the
    // destructor itself has to write what is left.
    pane_.reset();
    EXPECT_EQ(testsupport::readFile(dir.file("third.log")), whole);
}

TEST_F(LogPaneTest, ContextMenuOffersThePaneActionsAndTakesMore) {
    addEntry("older");
    addEntry("newer");
    auto* extra = new QAction(QStringLiteral("Details"), pane_.get());
    pane_->addAction(extra);
    std::size_t clickedLine = 99;
    QObject::connect(pane_.get(), &tolv::LogPane::contextMenuAboutToShow,
                     [&](QMenu*, std::size_t line) { clickedLine = line; });
    QStringList shown;
    // The menu's actions are expected in `shown` as soon as sendEvent returns, so the timer has to
    // be set beforehand and fire in the event loop the menu runs while open. Closing the popup
    // from there ends that loop; without it the test would hang.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            for (QAction* a : popup->actions())
                shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
            popup->close();
        }
    });
    const QPoint at(10, lineHeight() + lineHeight() / 2);  // on "older"
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, pane_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane_->viewport(), &menuEvent);
    // The window adds its save entries after these (window_test).
    EXPECT_EQ(shown, (QStringList{"&Kopieren", "Als &Text kopieren", "-", "Alles &markieren", "-",
                                  "&Suchen\u2026", "-", "Details"}));
    EXPECT_EQ(clickedLine, 1u);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("older"));  // the clicked line is selected
}

// An entry copied with "Copy as text" (its CR LF written as "<CR><LF>") and pasted into the find
// bar finds that entry.
TEST_F(LogPaneTest, AnEntryCopiedAsTextIsFoundAgain) {
    addEntry("09:41:08 Falsche Antwort 1: \x02X\x03\r\n");
    addEntry("09:41:09 Falsche Antwort 1: \x02Y\x03\r\n");
    addEntry("09:41:10 Abbruch");
    pane_->selectLines(3, 3);
    pane_->copyAsText();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, QStringLiteral("09:41:08 Falsche Antwort 1: <STX>X<ETX><CR><LF>"));
    pane_->openFind();
    pane_->setFindText(copied);
    ASSERT_TRUE(pane_->currentMatch().has_value());
    EXPECT_EQ(*pane_->currentMatch(), (tolv::LogStore::Match{3, 0}));
}

// The highlight of a match lies on the matched text as it is drawn (the font's own advances, not
// whole pixels per cell), near the left edge and far to the right in a wide pane.
TEST_F(LogPaneTest, AMatchIsHighlightedWhereItsTextIsDrawn) {
    struct Case {
        int width;
        std::size_t column;
    };
    for (const Case c : {Case{438, 9}, Case{1600, 200}}) {
        tolv::EventLog log;
        tolv::LogPane pane(log);
        pane.resize(c.width, 200);
        pane.show();
        // The time stamp with its blank is 9 characters, and the filler puts "Falsche" on the
        // wanted column: none for column 9, 191 for column 200. The column must be at least 9, or
        // the unsigned subtraction wraps round.
        const std::string prefix = "09:41:08 " + std::string(c.column - 9, 'a');
        ::addEntry(log, pane, prefix + "Falsche Antwort 1: x");
        pane.openFind();
        pane.setFindText(QStringLiteral("Falsche"));
        ASSERT_EQ(pane.currentMatch(), (tolv::LogStore::Match{0, c.column})) << c.width;
        QApplication::processEvents();
        const QImage image = pane.viewport()->grab().toImage();
        const int y = QFontMetrics(pane.font()).lineSpacing() / 2;
        int left = -1;
        for (int x = 0; x < image.width() && left < 0; ++x) {
            if (image.pixelColor(x, y) == QColor(0xFF, 0x96, 0x32))
                left = x;
        }
        ASSERT_GE(left, 0) << c.width;
        // Measures the whole prefix in one go, as the text is drawn. Adding up cells rounded to
        // whole pixels would drift: 0.2 pixels off per cell is 40 pixels at column 200, far beyond
        // the one pixel allowed below.
        const qreal textX =
            2 + QFontMetricsF(pane.font()).horizontalAdvance(QString::fromLatin1(prefix.c_str()));
        EXPECT_NEAR(left, textX, 1.0) << c.width;
    }
}

// Copy, copy as text, find and save over a log too large for one slice of the UI thread's time
// still give the whole result, in order, of the log as it was when they started.
// Copy, copy as text, find and save over `count` entries, whatever slices the work is cut in:
// each gives the whole result, in order, of the log as it was when it began.
void checkCopyFindAndSave(tolv::EventLog& log, tolv::LogPane& pane, int count) {
    harness::TempDir dir;
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        // Every fifth entry ends in CR LF and so takes two lines, which lets slices be cut between
        // an entry's lines as well. Entry 0 has none, so its text is the log's last line.
        entries.push_back(i == 0 ? "oldest entry"
                                 : "e" + std::to_string(i) + (i % 5 ? "" : "\r\n"));
        addEntry(log, pane, entries.back());
    }
    std::string raw;
    std::string asText;
    std::string saved;
    for (int i = count - 1; i >= 0; --i) {
        const std::string& e = entries[static_cast<std::size_t>(i)];
        // Builds the plain copy, newest first. For "e5" with its CR LF this gives "e5" and two
        // LFs: one ends the text line, the other the empty line below it. Nothing follows entry 0.
        raw += (i % 5 || i == 0 ? e : e.substr(0, e.size() - 2) + "\n") + (i > 0 ? "\n" : "");
    }
    for (int i = 0; i < count; ++i) {
        const std::string& e = entries[static_cast<std::size_t>(i)];
        asText += tolv::escapeControls(e) + (i + 1 < count ? "\n" : "");
        saved += e + "\n";
    }
    const auto finish = [&] {
        // Each turn of the event loop lets the pane do more of its work. If it ended inside the
        // call, the loop is skipped.
        while (pane.busy())
            QApplication::processEvents();
    };
    // Whole texts compared without printing them: they are megabytes.
    const auto same = [](const std::string& got, const std::string& want) {
        return got == want
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure()
                         << got.size() << " bytes, " << want.size() << " wanted, first "
                         << "difference at "
                         << (std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                             got.begin());
    };
    pane.selectAll();
    pane.copy();
    addEntry(log, pane, "added while copying");  // not part of the copy
    finish();
    EXPECT_TRUE(same(QApplication::clipboard()->text().toStdString(), raw));
    pane.selectLines(1, static_cast<std::size_t>(pane.lineCount()) - 1);
    pane.copyAsText();
    finish();
    EXPECT_TRUE(same(QApplication::clipboard()->text().toStdString(), asText));
    pane.openFind();
    pane.setFindText(QStringLiteral("OLDEST"));
    finish();
    // The search text is in capitals and finds "oldest entry" regardless of case, at the start of
    // the last line.
    EXPECT_EQ(pane.currentMatch(),
              (tolv::LogStore::Match{static_cast<std::size_t>(pane.lineCount()) - 1, 0}));
    ASSERT_TRUE(pane.saveLog(QString::fromStdString(dir.file("all.log"))));
    finish();
    // The save covers the whole log, so the entry added during the copy comes last here, as the
    // newest.
    EXPECT_TRUE(same(testsupport::readFile(dir.file("all.log")), saved + "added while copying\n"));
}

TEST_F(LogPaneTest, CopyFindAndSaveOverALargeLogGiveTheWholeResult) {
    checkCopyFindAndSave(log_, *pane_, 200000);
}

// Every step its own slice: the work resumes right wherever it was cut.
TEST_F(LogPaneTest, CopyFindAndSaveCutAtEveryStepGiveTheWholeResult) {
    pane_->setSliceLength(std::chrono::nanoseconds(0));
    checkCopyFindAndSave(log_, *pane_, 3000);
}

// A session file cut short while nothing is logged shows when the pane reads it: the pane tells
// the log's writer once, which goes on in a fresh file.
TEST_F(LogPaneTest, ASessionFileCutShortIsToldWhenThePaneReadsIt) {
    harness::TempDir dir;
    // openSession returns an empty string when the session file could be opened, otherwise the
    // test cannot go on.
    ASSERT_EQ(log_.openSession(dir.path(), std::time(nullptr)), "");
    std::vector<std::string> messages;
    // The pane only signals the trouble. The handler has the log check its file and collects the
    // notice, if there is one.
    QObject::connect(pane_.get(), &tolv::LogPane::fileTrouble, [&] {
        if (log_.checkFile()) {
            if (const auto notice = log_.takeNotice())
                messages.push_back(*notice);
        }
    });
    addEntry("09:00:00 one");
    // Copied now, because the store's path changes once the log goes on in a fresh file.
    const std::filesystem::path first = pane_->store().filePath();
    std::filesystem::resize_file(first, 0);
    pane_->verticalScrollBar()->setValue(0);
    // Painting makes the pane read its lines from the file, which is where the cut is noticed; no
    // entry is added in between that could reveal it first.
    pane_->viewport()->repaint();
    QApplication::processEvents();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("cut short"), std::string::npos) << messages[0];
    EXPECT_NE(pane_->store().filePath(), first);
    addEntry("09:00:01 two");
    // The fresh file holds the new entry alone, after its stamp.
    EXPECT_EQ(
        testsupport::readFile(pane_->store().filePath().string()).substr(tolv::kFileStampSize),
        " 09:00:01 two\n");
    EXPECT_EQ(messages.size(), 1u);
}

// A wrong reply's entry offers its comparison: "Details" in its menu and a popup on hover; other
// entries offer neither.
TEST_F(LogPaneTest, AWrongReplyEntryOffersItsComparison) {
    tolv::showWrongReplies(*pane_);  // as the window does
    addEntry("plain");
    const tolv::WrongReply late{2, tolv::kReply2, tolv::kReply3};
    // This puts the entry and its comparison into the log alone, so the pane still has to be told
    // by the call after it.
    tolv::addWrongReply(log_, "Falsche Antwort 2: " + tolv::kReply3, late);
    pane_->showNewEntries();
    const auto menuOn = [&](int y) {
        QStringList shown;
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                for (QAction* a : popup->actions())
                    shown << a->text();
                popup->close();
            }
        });
        const QPoint at(10, y);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane_->viewport(), &event);
        return shown.contains(QStringLiteral("Details"));
    };
    EXPECT_TRUE(menuOn(lineHeight() / 2));
    EXPECT_FALSE(menuOn(2 * lineHeight() + lineHeight() / 2));  // below the reply's CR LF

    const auto hoverOn = [&](int y) -> const tolv::ReplyDetails* {
        const QPoint at(10, y);
        QHelpEvent event(QEvent::ToolTip, at, pane_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane_->viewport(), &event);
        QApplication::processEvents();
        // Details popups are top-level windows, so they are looked for there. A hidden one may
        // stay in the list, hence the visibility check.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<tolv::ReplyDetails*>(w); d != nullptr && d->isVisible())
                return d;
        }
        return nullptr;
    };
    const tolv::ReplyDetails* shown = hoverOn(lineHeight() / 2);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->view()->reply().received, tolv::kReply3);
    EXPECT_EQ(shown->view()->reply().step, 2);
    // The popup from the first hover was still open, and hoverOn would find it again, so this also
    // checks that moving to a plain entry takes it away.
    EXPECT_EQ(hoverOn(2 * lineHeight() + lineHeight() / 2), nullptr);  // the plain entry
}

// What the log keeps per wrong reply is the same for a short and a 16 KB reply; the comparison
// reads the received bytes back from the entry.
TEST_F(LogPaneTest, AWrongReplyCostsTheSameMemoryHoweverLongItIs) {
    struct Case {
        const char* name;
        std::string received;
    };
    const Case cases[] = {
        {"short", tolv::kReply1.substr(0, 5) + "\r\n"},
        {"long", std::string(16 * 1024, '\x02') + "\r\n"},
    };
    std::size_t memory[2] = {};
    for (int c = 0; c < 2; ++c) {
        tolv::EventLog log;
        tolv::LogPane pane(log);
        ::addEntry(log, pane, "09:00:00 Start");
        constexpr int kReplies = 300;
        // Steps go 1, 2, 3 in turn. "Start" is entry 0, so reply i becomes entry i + 1.
        for (int i = 0; i < kReplies; ++i) {
            const tolv::WrongReply reply{1 + i % 3, tolv::expectedReply(1 + i % 3),
                                         cases[c].received};
            tolv::addWrongReply(
                log,
                "09:00:01 Falsche Antwort " + std::to_string(1 + i % 3) + ": " + cases[c].received,
                reply);
        }
        pane.showNewEntries();
        memory[c] = log.detailMemoryBytes();
        // Copies of 300 long replies would take about 4.9 million bytes, so this limit fails at
        // once if the log keeps the received bytes beside the entry.
        EXPECT_LT(memory[c], 64u * 1024u) << cases[c].name;
        EXPECT_FALSE(tolv::entryReply(log, 0)) << cases[c].name;
        for (std::size_t e : {std::size_t{1}, std::size_t{2}, std::size_t{kReplies}}) {
            const std::optional<tolv::WrongReply> reply = tolv::entryReply(log, e);
            ASSERT_TRUE(reply.has_value()) << cases[c].name << " " << e;
            // Undoes the numbering above: entry 300 is i = 299, and 299 % 3 = 2 gives step 3.
            const int step = 1 + static_cast<int>(e - 1) % 3;
            EXPECT_EQ(reply->step, step) << cases[c].name << " " << e;
            EXPECT_EQ(reply->expected, tolv::expectedReply(step)) << cases[c].name << " " << e;
            EXPECT_EQ(reply->received, cases[c].received) << cases[c].name << " " << e;
        }
        // The last reply is entry 300; asking for entry 301, past the end of the log, gives no
        // reply.
        EXPECT_FALSE(tolv::entryReply(log, kReplies + 1)) << cases[c].name;
    }
    EXPECT_EQ(memory[0], memory[1]);
}

}  // namespace
