#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <memory>
#include <string>

#include "ui/logpane.h"

namespace {

class LogPaneTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "logpane_test";
            static char* argv[] = {name, nullptr};
            app_ = new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        pane_ = std::make_unique<tolv::LogPane>();
        pane_->resize(438, 261);
        pane_->show();
        QApplication::processEvents();
    }

    void sendKey(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(pane_.get(), &press);
    }

    void click(int y, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF pos(10, y);
        QMouseEvent press(QEvent::MouseButtonPress, pos, pane_->viewport()->mapToGlobal(pos),
                          Qt::LeftButton, Qt::LeftButton, mods);
        QApplication::sendEvent(pane_->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, pane_->viewport()->mapToGlobal(pos),
                            Qt::LeftButton, Qt::NoButton, mods);
        QApplication::sendEvent(pane_->viewport(), &release);
    }

    int lineHeight() const { return QFontMetrics(pane_->font()).lineSpacing(); }

    static QApplication* app_;
    std::unique_ptr<tolv::LogPane> pane_;
};

QApplication* LogPaneTest::app_ = nullptr;

TEST_F(LogPaneTest, SelectAllCopiesNewestFirstWithTheLineBreaksOfEachEntry) {
    pane_->addEntry("09:41:07 SynaSer 6.3.5");
    pane_->addEntry("09:41:08 Falsche Antwort 1: \x02X\x03\r\n");
    pane_->addEntry("09:41:09 ");
    EXPECT_EQ(pane_->lineCount(), 4);

    pane_->selectAll();
    const QString expected = QString::fromLatin1(
        "09:41:09 \n09:41:08 Falsche Antwort 1: \x02X\x03\n\n09:41:07 SynaSer 6.3.5");
    EXPECT_EQ(pane_->selectedText(), expected);

    QApplication::clipboard()->clear();
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(LogPaneTest, KeyboardSelectAllThenCopy) {
    pane_->addEntry("alpha");
    pane_->addEntry("beta");
    sendKey(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(pane_->hasSelection());
    QApplication::clipboard()->clear();
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta\nalpha"));
}

TEST_F(LogPaneTest, CopiedTextIsTheRawLatin1Bytes) {
    pane_->addEntry(std::string("\x01\xe4\xff\x7f", 4));
    pane_->selectAll();
    const QString text = pane_->selectedText();
    ASSERT_EQ(text.size(), 4);
    EXPECT_EQ(text[0].unicode(), 0x01);
    EXPECT_EQ(text[1].unicode(), 0xE4);
    EXPECT_EQ(text[2].unicode(), 0xFF);
    EXPECT_EQ(text[3].unicode(), 0x7F);
}

TEST_F(LogPaneTest, NothingIsCopiedWithoutASelection) {
    pane_->addEntry("alpha");
    QApplication::clipboard()->setText(QStringLiteral("before"));
    sendKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(pane_->selectedText(), QString());
}

TEST_F(LogPaneTest, SelectionFollowsItsLinesWhenEntriesArriveOnTop) {
    pane_->addEntry("old");
    pane_->addEntry("middle\r\n");
    // Lines: middle, "", old
    pane_->selectLines(0, 1);
    ASSERT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));

    pane_->addEntry("newest\r\n");  // two more lines on top
    EXPECT_EQ(pane_->selectionFirst(), 2u);
    EXPECT_EQ(pane_->selectionLast(), 3u);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));

    pane_->addEntry("one more");
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("middle\n"));
}

TEST_F(LogPaneTest, ClickSelectsALineAndShiftClickExtends) {
    for (int i = 0; i < 5; ++i) {
        pane_->addEntry("line " + std::to_string(i));
    }
    // Lines: line 4, line 3, line 2, line 1, line 0
    const int h = lineHeight();
    click(h * 1 + h / 2);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 3"));
    click(h * 3 + h / 2, Qt::ShiftModifier);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 3\nline 2\nline 1"));
    // A click below the last line picks the last line.
    click(pane_->viewport()->height() - 1);
    EXPECT_EQ(pane_->selectedText(), QStringLiteral("line 0"));
}

TEST_F(LogPaneTest, DragSelectsEveryLineItCrosses) {
    for (int i = 0; i < 5; ++i) {
        pane_->addEntry("line " + std::to_string(i));
    }
    const int h = lineHeight();
    QWidget* vp = pane_->viewport();
    const QPointF from(10, h / 2);
    const QPointF to(10, 2 * h + h / 2);
    QMouseEvent press(QEvent::MouseButtonPress, from, vp->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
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
    pane_->addEntry("short");
    QApplication::processEvents();
    EXPECT_EQ(v->maximum(), 0);
    EXPECT_EQ(h->maximum(), 0);
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(h->isVisible());

    for (int i = 0; i < 200; ++i) {
        pane_->addEntry("entry");
    }
    QApplication::processEvents();
    EXPECT_GT(v->maximum(), 0);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(h->maximum(), 0);

    pane_->addEntry(std::string(500, 'w'));
    QApplication::processEvents();
    EXPECT_GT(h->maximum(), 0);
    EXPECT_TRUE(h->isVisible());
}

TEST_F(LogPaneTest, NewestEntryShowsWhileAtTheTop) {
    for (int i = 0; i < 200; ++i) {
        pane_->addEntry("entry");
    }
    EXPECT_EQ(pane_->firstVisibleLine(), 0u);
    pane_->addEntry("newest");
    EXPECT_EQ(pane_->firstVisibleLine(), 0u);
    EXPECT_EQ(pane_->store().line(0), "newest");
}

TEST_F(LogPaneTest, ViewStaysOnOlderLinesWhileScrolledAway) {
    for (int i = 0; i < 200; ++i) {
        pane_->addEntry("entry " + std::to_string(i));
    }
    pane_->verticalScrollBar()->setValue(50);
    const std::string shown(pane_->store().line(pane_->firstVisibleLine()));
    pane_->addEntry("two\r\n");
    pane_->addEntry("one");
    EXPECT_EQ(pane_->firstVisibleLine(), 53u);
    EXPECT_EQ(pane_->store().line(pane_->firstVisibleLine()), shown);
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    int start;
    int expected;  // -1: the maximum
};

TEST_F(LogPaneTest, KeysScrollTheView) {
    for (int i = 0; i < 300; ++i) {
        pane_->addEntry("entry");
    }
    QScrollBar* v = pane_->verticalScrollBar();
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
    for (int i = 0; i < 300; ++i) {
        pane_->addEntry("entry");
    }
    QWidget* vp = pane_->viewport();
    const QPointF pos(10, 10);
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
    pane_->addEntry(std::string(1000, 'w'));
    QScrollBar* h = pane_->horizontalScrollBar();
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
    pane_->addEntry("second");
    pane_->addEntry("first");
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
        pane_->addEntry(
            "12:34:56 Falsche Antwort 1: \x02"
            "0123456789ABCDEFGHIJKLMNOPQ\x03\r\n");
    }
    pane_->addEntry(std::string(100000, 'L'));
    pane_->selectAll();
    EXPECT_FALSE(pane_->grab().isNull());
    pane_->verticalScrollBar()->setValue(pane_->verticalScrollBar()->maximum());
    pane_->horizontalScrollBar()->setValue(pane_->horizontalScrollBar()->maximum());
    EXPECT_FALSE(pane_->grab().isNull());
    EXPECT_EQ(pane_->lineCount(), 200001);
}

TEST_F(LogPaneTest, FontChangeRescalesTheScrollRange) {
    pane_->addEntry(std::string(200, 'w'));
    QFont small = pane_->font();
    small.setPixelSize(8);
    pane_->setFont(small);
    const int narrow = pane_->horizontalScrollBar()->maximum();
    QFont big = small;
    big.setPixelSize(20);
    pane_->setFont(big);
    EXPECT_GT(pane_->horizontalScrollBar()->maximum(), narrow);
}

}  // namespace
