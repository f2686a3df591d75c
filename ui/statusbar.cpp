#include "ui/statusbar.h"

#include <QHBoxLayout>

namespace tolv {

namespace {

struct PanelLayout {
    const char* text;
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

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QFrame(parent) {
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(2);
    for (int i = 0; i < kPanels; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kLayout[i].text), this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(kLayout[i].alignment);
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
        panels_[i] = label;
        if (i + 1 < kPanels) {
            label->setFixedWidth(kLayout[i].width);
            layout->addWidget(label);
        } else {
            // The last panel takes what is left of the bar, never less than its own width.
            label->setMinimumWidth(kLayout[i].width);
            layout->addWidget(label, 1);
        }
    }
}

void StatusBar::setPanelText(int index, const std::string& bytes) {
    panels_[index]->setText(
        QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string StatusBar::panelText(int index) const {
    return panels_[index]->text().toLatin1().toStdString();
}

}  // namespace tolv
