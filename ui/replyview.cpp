/*
 * Draws a wrong reply against the expected one and offers it as a popup and as a dialog with a
 * copy button. showWrongReplies() gives the log pane two callbacks, which rebuild the WrongReply
 * from the stored entry each time they are called. Both wrap it in a ReplyDetails, whose ReplyView
 * computes the comparison once in its constructor and then only measures and paints it. sizeHint()
 * and paintEvent() must use the same column widths, or the drawing would not fit the size asked
 * for.
 */
#include "ui/replyview.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/latin1.h"
#include "log/logtext.h"
#include "session/replydetail.h"
#include "ui/bytemarks.h"
#include "ui/logpane.h"

namespace tolv {

namespace {

constexpr int kMargin = 4;
// Both labels are ten characters long. Sizing and painting take the first one's length as the
// indent for both rows, so a change to one needs the same length in the other.
constexpr std::string_view kLabels[] = {"expected: ", "received: "};
const QColor kDiffColor(255, 200, 200);
const QColor kFirstDiffColor(240, 120, 120);

}  // namespace

// The pattern and comparison are taken from reply_, not from the parameter, which has been moved
// from by then; this relies on reply_ being declared first. The metrics are fixed here for the
// given font, so a later setFont() would not update them.
ReplyView::ReplyView(WrongReply reply, const QFont& font, QWidget* parent)
    : QWidget(parent), reply_(std::move(reply)), pattern_(reply_.pattern()),
      comparison_(reply_.comparison()) {
    setFont(font);
    const QFontMetrics fm(font);
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    markFont_ = byteMarkFont(font, lineHeight_);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

QSize ReplyView::sizeHint() const {
    std::size_t cells = kLabels[0].size();
    const std::size_t longest = std::max(comparison_.expectedLength, comparison_.receivedLength);
    for (std::size_t i = 0; i < longest; ++i) {
        const auto cellsOf = [&](const Bytes& b) {
            return i < b.size() ? byteCells(static_cast<unsigned char>(b[i])) : 0;
        };
        cells += std::max(cellsOf(reply_.expected), cellsOf(reply_.received));
    }
    return {static_cast<int>(cells) * charWidth_ + 2 * kMargin, 3 * lineHeight_ + 2 * kMargin};
}

void ReplyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor text = palette().color(QPalette::Text);
    p.setFont(font());
    for (int row = 0; row < 2; ++row) {
        p.setPen(text);
        p.drawText(QPointF(kMargin, kMargin + row * lineHeight_ + ascent_), latin1(kLabels[row]));
    }
    const std::size_t longest = std::max(comparison_.expectedLength, comparison_.receivedLength);
    qreal x = kMargin + static_cast<qreal>(kLabels[0].size()) * charWidth_;
    // Index of the next difference not yet drawn. It moves along with i, so the differences have
    // to be in ascending order: with {2, 5}, d stays 0 until column 2, then waits at 1 for column
    // 5.
    std::size_t d = 0;
    for (std::size_t i = 0; i < longest; ++i) {
        const Bytes* sides[] = {&reply_.expected, &reply_.received};
        std::size_t width = 0;
        for (const Bytes* b : sides) {
            // The shorter string may end before this column; the other one then sets the width
            // alone.
            if (i < b->size())
                width = std::max(width, byteCells(static_cast<unsigned char>((*b)[i])));
        }
        const qreal w = static_cast<qreal>(width) * charWidth_;
        const bool differs = d < comparison_.differences.size() && comparison_.differences[d] == i;
        // The shading covers both text rows and goes down before the bytes, which it would
        // otherwise paint over. Only the first difference, d == 0, gets the darker colour.
        if (differs) {
            p.fillRect(QRectF(x, kMargin, w, 2 * lineHeight_),
                       d == 0 ? kFirstDiffColor : kDiffColor);
            p.setPen(text);
            p.setFont(font());
            p.drawText(QRectF(x, kMargin + 2 * lineHeight_, w, lineHeight_), Qt::AlignCenter,
                       QStringLiteral("^"));
            ++d;
        }
        for (int row = 0; row < 2; ++row) {
            const Bytes& b = *sides[row];
            if (i >= b.size())
                continue;
            const auto byte = static_cast<unsigned char>(b[i]);
            const qreal y = kMargin + row * lineHeight_;
            const std::string_view mark = byteMark(byte);
            // An open byte matters only in the expected row, where any value would be accepted;
            // the received row still shows the byte that came. This test precedes the mark test so
            // that an open position is not drawn as a control byte.
            if (row == 0 && pattern_.isAnyByte(i)) {
                p.setPen(text);
                p.setFont(font());
                p.drawText(QPointF(x, y + ascent_), QStringLiteral("?"));  // any byte
            } else if (mark.empty()) {
                p.setPen(text);
                p.setFont(font());
                p.drawText(QPointF(x, y + ascent_), QString(QChar(static_cast<char16_t>(byte))));
            } else {
                // A mark gets a box of its own fixed width from the column's left edge, even where
                // the column is wider.
                drawByteMark(p,
                             QRectF(x, y, static_cast<qreal>(kMarkCells) * charWidth_, lineHeight_),
                             mark, text, markFont_);
            }
        }
        x += w;
    }
}

// The labels and the view are children of this frame and are deleted with it. The line with the
// reply time is added only if the reply has one.
ReplyDetails::ReplyDetails(const WrongReply& reply, const QFont& font, QWidget* parent)
    : QFrame(parent) {
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* title = new QLabel(QStringLiteral("Falsche Antwort %1").arg(reply.step), this);
    view_ = new ReplyView(reply, font, this);
    auto* verdict = new QLabel(QString::fromStdString(wrongReplyVerdict(reply)), this);
    layout->addWidget(title);
    layout->addWidget(view_);
    layout->addWidget(verdict);
    if (reply.replyTime)
        layout->addWidget(
            new QLabel(QString::fromStdString(replyAfterText(*reply.replyTime)), this));
}

// The dialog deletes itself on closing, so callers keep no ownership. `makeContent` runs before
// this function returns and may refer to the caller's locals; `copyText` is stored and runs at
// each click, so what it captures must live as long as the dialog.
void showCopyableDialog(QWidget* parent, const QString& title,
                        const std::function<QWidget*(QWidget* dialog)>& makeContent,
                        std::function<QString()> copyText) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(makeContent(dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [copyText = std::move(copyText)] {
                         QGuiApplication::clipboard()->setText(copyText());
                     });
    // The Close button has the reject role, so the box reports it as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

void showWrongReplies(LogPane& pane, std::function<ProfilePtr(std::size_t entry)> profile) {
    // Calling an empty std::function throws, so an unset `profile` is turned into a null
    // ProfilePtr here. Each callback below keeps its own copy of this wrapper.
    const auto profileOf = [profile = std::move(profile)](std::size_t entry) {
        return profile ? profile(entry) : ProfilePtr{};
    };
    LogPane::DetailView view;
    // The pane is held by reference in callbacks that it stores itself.
    view.popup = [&pane, profileOf](std::size_t entry, std::uint32_t detail, QWidget* parent) {
        return new ReplyDetails(replyOfDetail(pane.store().entry(entry), detail, profileOf(entry)),
                                pane.font(), parent);
    };
    view.show = [&pane, profileOf](std::size_t entry, std::uint32_t detail) {
        // The entry's text is copied once and used for both the comparison and the clipboard text,
        // so the two agree whatever the log does later.
        const std::string bytes = pane.store().entry(entry);
        const WrongReply reply = replyOfDetail(bytes, detail, profileOf(entry));
        std::string text = bytes + "\n" + describeWrongReply(reply);
        if (reply.replyTime)
            text += replyAfterText(*reply.replyTime) + "\n";
        const QFont textFont = pane.font();
        // The first lambda may capture by reference because it is called at once. The clipboard
        // text is captured by value, since the dialog outlives this call. Latin-1 with an explicit
        // length maps each byte to one character, zero bytes included.
        showCopyableDialog(
            &pane, QStringLiteral("Details"),
            [&](QWidget* dialog) { return new ReplyDetails(reply, textFont, dialog); },
            [copy = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))] {
                return copy;
            });
    };
    pane.setDetailView(std::move(view));
}

}  // namespace tolv
