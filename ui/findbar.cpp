/*
 * A search strip that does no searching itself: it turns typing, clicks and keys into signals, and
 * whoever is connected to them runs the search and reports a miss through setNotFound(). Closing
 * is likewise only a signal; the bar does not hide itself here.
 */
#include "ui/findbar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace tolv {

namespace {

QToolButton* barButton(QWidget* parent, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // typing stays in the field
    return button;
}

}  // namespace

FindBar::FindBar(QWidget* parent) : QWidget(parent) {
    // A plain child widget paints no background of its own, so what lies beneath would show
    // through.
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(2);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Suchen, Steuerzeichen als <STX>"));
    field_->setClearButtonEnabled(true);
    // The filter sees key presses before the field does, so eventFilter() can claim some of them.
    field_->installEventFilter(this);
    previous_ = barButton(this, QStringLiteral("Vorheriger Treffer (Umschalt+F3)"));
    previous_->setArrowType(Qt::UpArrow);
    next_ = barButton(this, QStringLiteral("N\u00e4chster Treffer (F3)"));
    next_->setArrowType(Qt::DownArrow);
    status_ = new QLabel(this);
    auto* close = barButton(this, QStringLiteral("Suche schlie\u00dfen (Esc)"));
    close->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    layout->addWidget(field_, 1);
    layout->addWidget(previous_);
    layout->addWidget(next_);
    layout->addWidget(status_);
    layout->addWidget(close);

    // textChanged, unlike QLineEdit's own textEdited, also fires when setText() changes the field.
    connect(field_, &QLineEdit::textChanged, this, &FindBar::textEdited);
    connect(previous_, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(next_, &QToolButton::clicked, this, &FindBar::findNext);
    connect(close, &QToolButton::clicked, this, &FindBar::closed);
}

void FindBar::setNotFound(bool notFound) {
    // The label's text is the only record of the state: notFound() reads it back, so a miss must
    // never have an empty text.
    status_->setText(notFound ? QStringLiteral("Nicht gefunden") : QString());
}

bool FindBar::notFound() const {
    return !status_->text().isEmpty();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F3:
                // Shift reverses Enter and Return as well as F3. Returning true keeps the key from
                // the field.
                shift ? emit findPrevious() : emit findNext();
                return true;
            case Qt::Key_Escape:
                emit closed();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tolv
