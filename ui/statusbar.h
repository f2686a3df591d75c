// The window's status bar: five fixed panels addressed by index, each text replaced whole, and
// beside the request count a mark of how the run stands.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <array>
#include <string>

namespace tolv {

class StatusBar : public QFrame {
    Q_OBJECT
  public:
    // The panels by index, left to right. Plain enumerators: the index is the panel's number.
    enum Panel : int { kPortPanel, kBaudPanel, kStepPanel, kCountPanel, kMessagePanel, kPanels };
    static constexpr int kHeight = 23;

    explicit StatusBar(QWidget* parent = nullptr);

    // Bytes are shown as their Latin-1 characters on one line: a panel is one text row, so a
    // line break in a message is drawn as a symbol. panelText() gives the bytes as set, at once.
    //
    // The labels themselves are refreshed at most every kRefreshMs. A poll cycle rewrites the
    // step and count three times within a millisecond or so; repainting each time would only
    // take a core from the serial worker and the device while they are turning the next
    // request around (repainting at once makes the turnaround median about four times longer,
    // and under X costs some 18 more wake-ups a second while polling), and no eye can tell the
    // difference.
    void setPanelText(int index, const std::string& bytes);
    std::string panelText(int index) const { return texts_.at(static_cast<std::size_t>(index)); }
    QLabel* panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }

    // The run at a glance, without hovering: a green or red dot, or nothing. Its state is also
    // its accessible name and tooltip ("pass", "fail" and their explanations), for screen
    // readers and tests ("none" before the first cycle); shown at once, as it changes at most
    // a few times a run.
    enum class Mark { None, Pass, Fail };
    void setMark(Mark mark);
    Mark mark() const { return mark_; }
    QLabel* markLabel() const { return markLabel_; }

    // Shows every pending text now (tests, screenshots).
    void refreshNow();

    static constexpr int kRefreshMs = 25;

  private:
    std::array<QLabel*, kPanels> panels_{};
    std::array<std::string, kPanels> texts_;
    std::array<bool, kPanels> stale_{};
    QTimer* refresh_ = nullptr;
    QLabel* markLabel_ = nullptr;
    Mark mark_ = Mark::Fail;  // unlike the start, so the constructor's setMark(None) shows
};

}  // namespace tolv
