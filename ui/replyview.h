// A wrong reply beside what was expected: the two byte strings one above the other, byte by
// byte in aligned columns, control bytes drawn as the log pane draws them, differing columns
// shaded (the first one darker) and marked below.
#pragma once

#include <QFrame>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "poll/replycheck.h"

namespace tolv {

class LogPane;

class ReplyView : public QWidget {
    Q_OBJECT
  public:
    ReplyView(WrongReply reply, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const WrongReply& reply() const { return reply_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    WrongReply reply_;
    ExpectedReply pattern_;  // the expected reply with its open bytes
    ReplyComparison comparison_;
    QFont markFont_;
    int charWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
};

// The comparison with a title line ("Falsche Antwort 2") and the verdict below it
// (wrongReplyVerdict), for the pane's hover popup and its Details dialog.
class ReplyDetails : public QFrame {
    Q_OBJECT
  public:
    ReplyDetails(const WrongReply& reply, const QFont& font, QWidget* parent = nullptr);
    ReplyView* view() const { return view_; }

  private:
    ReplyView* view_ = nullptr;
};

// A small window of its own (not modal) with the content `makeContent` builds in it, and a Copy
// button that puts what `copyText` gives at that moment on the clipboard: the Details of a wrong
// reply, the run view.
void showCopyableDialog(QWidget* parent, const QString& title,
                        const std::function<QWidget*(QWidget* dialog)>& makeContent,
                        std::function<QString()> copyText);

// Makes the pane show a wrong reply's comparison (session/replydetail.h) (ReplyDetails) while the
// mouse is on its entry, and in a dialog of its own (with a copy button) from the entry's
// "Details". `profile` gives the profile an entry's reply was compared with (unset: the built-in
// device's).
void showWrongReplies(LogPane& pane, std::function<ProfilePtr(std::size_t entry)> profile = {});

}  // namespace tolv
