/*
 * Keeps the panel texts and draws them with a delay, while the pass or fail dot changes at once.
 * setPanelText() stores the bytes, flags the panel as stale and starts a single-shot timer;
 * refreshNow(), run by that timer or called directly, formats the stale panels and clears their
 * flags. The stored bytes stay unaltered: line-break symbols, cutting and tooltips exist only in
 * the labels.
 */
#include "ui/statusbar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

#include "common/latin1.h"

namespace tolv {

namespace {

struct PanelLayout {
    const char* text;
    // A fixed width in pixels for the panels before the last, and a minimum for the last one.
    int width;
    Qt::Alignment alignment;
};

// The placeholders are replaced at start-up before anyone sees them.
constexpr PanelLayout kLayout[StatusBar::kPanels] = {
    {"Port", 50, Qt::AlignCenter},
    {"Baud", 60, Qt::AlignCenter},
    {"S", 40, Qt::AlignCenter},
    {"XXXXX", 80, Qt::AlignLeft | Qt::AlignVCenter},
    {"Msg", 50, Qt::AlignLeft | Qt::AlignVCenter},
};

constexpr int kMarkSize = 10;

QPixmap dot(const QColor& color) {
    QPixmap pixmap(kMarkSize, kMarkSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color.darker(140));
    painter.setBrush(color);
    // The half-pixel inset keeps the one-pixel outline inside the pixmap: a 9-pixel circle from
    // 0.5 to 9.5 has an outline reaching from 0 to 10, so no edge is clipped.
    painter.drawEllipse(QRectF(0.5, 0.5, kMarkSize - 1, kMarkSize - 1));
    return pixmap;
}

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QFrame(parent) {
    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, &StatusBar::refreshNow);
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(2);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        // Stored as well as shown, so panelText() agrees with the label before the first
        // setPanelText().
        texts_[i] = kLayout[i].text;
        auto* label = new QLabel(QString::fromLatin1(kLayout[i].text), this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(kLayout[i].alignment);
        label->setTextFormat(Qt::PlainText);
        panels_[i] = label;
        if (i + 1 < panels_.size()) {
            label->setFixedWidth(kLayout[i].width);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            layout->addWidget(label);
            // The mark sits in the layout right after the count panel but is not a panel itself:
            // it has no index, and the panel numbers are unaffected.
            if (static_cast<int>(i) == kCountPanel) {
                markLabel_ = new QLabel(this);
                markLabel_->setFixedWidth(kMarkSize + 4);
                markLabel_->setAlignment(Qt::AlignCenter);
                layout->addWidget(markLabel_);
            }
        } else {
            // The last panel takes what is left of the bar, whatever the length of its text.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setMinimumWidth(kLayout[i].width);
            layout->addWidget(label, 1);
        }
    }
    setMark(Mark::None);
}

void StatusBar::setMark(Mark mark) {
    // An unchanged mark returns early, which spares drawing the dot again when the verdict is
    // evaluated repeatedly.
    if (mark == mark_)
        return;
    mark_ = mark;
    switch (mark) {
        case Mark::None:
            markLabel_->clear();
            markLabel_->setAccessibleName(QStringLiteral("none"));
            markLabel_->setToolTip(QStringLiteral("no cycle yet"));
            break;
        case Mark::Pass:
            markLabel_->setPixmap(dot(QColor(0x20, 0xa0, 0x40)));
            markLabel_->setAccessibleName(QStringLiteral("pass"));
            markLabel_->setToolTip(QStringLiteral("pass: every reply so far right and in time"));
            break;
        case Mark::Fail:
            markLabel_->setPixmap(dot(QColor(0xd0, 0x20, 0x20)));
            markLabel_->setAccessibleName(QStringLiteral("fail"));
            markLabel_->setToolTip(QStringLiteral("fail: a wrong reply or time-out in this run"));
            break;
    }
}

void StatusBar::setPanelText(int index, const std::string& bytes) {
    // A negative index turns into a huge unsigned one, so at() throws for it just as for one past
    // the end, before anything is changed.
    const auto at = static_cast<std::size_t>(index);
    texts_.at(at) = bytes;
    stale_.at(at) = true;
    // A running timer is not restarted, or a steady stream of texts would put the refresh off for
    // ever. Texts set at 0, 10 and 20 ms appear together at about 25 ms, each panel with its
    // latest one.
    if (!refresh_->isActive())
        refresh_->start();
}

void StatusBar::refreshNow() {
    // A direct call also serves what the timer was waiting for, so the pending shot is cancelled.
    refresh_->stop();
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (!stale_[i])
            continue;
        stale_[i] = false;
        const std::string& bytes = texts_[i];
        QString shown = latin1(bytes);
        // The pair goes first so that it becomes one symbol: "a\r\nb" shows one sign between the
        // letters, where replacing the single characters first would show two.
        shown.replace(QLatin1String("\r\n"), QString(QChar(0x00B6)));
        shown.replace(QLatin1Char('\n'), QChar(0x00B6));
        shown.replace(QLatin1Char('\r'), QChar(0x00B6));
        // Centred, a path too long for the port panel would show its middle; its end tells
        // one port from another, so it is cut at the left.
        QString fitted = shown;
        if (static_cast<int>(i) == kPortPanel) {
            QLabel* label = panels_[i];
            // The text width left inside the frame: a 50-pixel panel with a 1-pixel frame and no
            // margin has 50 - 2 = 48. The layout's width is used, so the result does not depend on
            // the label having been laid out yet.
            const int room = kLayout[i].width - 2 * label->frameWidth() - 2 * label->margin();
            fitted = label->fontMetrics().elidedText(shown, Qt::ElideLeft, room);
        }
        panels_[i]->setText(fitted);
        // Panels are narrow (a long port name is cut): the tooltip shows all of it.
        constexpr qsizetype kTipChars = 300;
        // A longer text is cut to its first 300 characters plus an ellipsis, which keeps a huge
        // message from producing a huge tooltip.
        panels_[i]->setToolTip(shown.size() > kTipChars ? shown.left(kTipChars) + QChar(0x2026)
                                                        : shown);
    }
}

}  // namespace tolv
