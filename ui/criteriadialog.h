// The window's dialog for the limits a run is judged by, the same as tolvaroch-cli's
// --max-wrong, --max-timeouts, --max-error-rate, --stop-on-error and --max-outage: each limit
// is set by ticking it, and left unticked it is not set (VerdictLimits).
#pragma once

#include <QDialog>
#include <optional>

#include "session/verdict.h"

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

namespace tolv {

class CriteriaDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CriteriaDialog(QWidget* parent = nullptr);

    // The boxes show `limits`; a value beyond a box's range shows as its end. The error rate
    // shows as many decimals as parsePercent() reads (kPercentDecimals).
    void setLimits(const VerdictLimits& limits);
    // What the boxes hold; a limit whose box was left as setLimits() filled it is given back
    // exactly as it was set.
    VerdictLimits limits() const;

    // The boxes, for tests: ticked or not, and their values.
    QCheckBox* const maxWrongSet;
    QSpinBox* const maxWrong;
    QCheckBox* const maxTimeOutsSet;
    QSpinBox* const maxTimeOuts;
    QCheckBox* const maxErrorRateSet;
    QDoubleSpinBox* const maxErrorRate;
    QCheckBox* const stopOnError;
    QCheckBox* const maxOutageSet;
    QSpinBox* const maxOutage;  // seconds

  private:
    VerdictLimits shown_;
    double shownRate_ = 0.0;
};

// Asks for the limits, `current` shown; none when the user cancels.
std::optional<VerdictLimits> askCriteria(QWidget* parent, const VerdictLimits& current);

}  // namespace tolv
