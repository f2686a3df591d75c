// The window's status bar: five fixed panels addressed by index, each text replaced whole.
#pragma once

#include <QFrame>
#include <QLabel>
#include <array>
#include <string>

namespace tolv {

class StatusBar : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kPanels = 5;
    static constexpr int kHeight = 23;

    explicit StatusBar(QWidget* parent = nullptr);

    // Bytes are shown as their Latin-1 characters on one line: a panel is one text row, so a
    // line break in a message is drawn as a symbol. panelText() gives the bytes as set.
    void setPanelText(int index, const std::string& bytes);
    std::string panelText(int index) const;
    QLabel* panel(int index) const { return panels_[index]; }

  private:
    std::array<QLabel*, kPanels> panels_{};
    std::array<std::string, kPanels> texts_;
};

}  // namespace tolv
