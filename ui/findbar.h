// The log pane's find bar: a text field, previous and next buttons, and a note when nothing
// matches. Enter finds the next match, Shift+Enter the previous one, Escape closes the bar.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tolv {

class FindBar : public QWidget {
    Q_OBJECT
  public:
    explicit FindBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    void setNotFound(bool notFound);
    bool notFound() const;

  signals:
    void textEdited(const QString& text);
    void findNext();
    void findPrevious();
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* field_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace tolv
