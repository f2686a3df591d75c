/*
 * Turns a set of optional run limits into tick boxes with value boxes beside them, and back again.
 * askCriteria() fills the dialog through setLimits(), runs it modally and calls limits() only
 * after OK. setLimits() also keeps the limits it was given, and the error rate as its box rounded
 * it; limits() compares the boxes with these to tell an untouched value from an edited one.
 */
#include "ui/criteriadialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace tolv {

namespace {

constexpr int kMaxBox = std::numeric_limits<int>::max();

// Clamps in 64 bits before narrowing, so a large count cannot wrap: with a 32-bit int, 3000000000
// becomes 2147483647, and -5 becomes 0.
int boxValue(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, kMaxBox));
}

// A limit's row: ticked, the box beside it takes its value.
void addRow(QFormLayout* form, QCheckBox* set, QWidget* box) {
    // A check box starts unticked and toggled() fires only on a change, so the box has to be
    // disabled here once; after that the connection keeps the two in step, also when setLimits()
    // ticks the row.
    box->setEnabled(false);
    QObject::connect(set, &QCheckBox::toggled, box, &QWidget::setEnabled);
    form->addRow(set, box);
}

}  // namespace

CriteriaDialog::CriteriaDialog(QWidget* parent)
    : QDialog(parent),
      maxWrongSet(new QCheckBox(QStringLiteral("Wrong replies: at most"), this)),
      maxWrong(new QSpinBox(this)),
      maxTimeOutsSet(new QCheckBox(QStringLiteral("Time-outs: at most"), this)),
      maxTimeOuts(new QSpinBox(this)),
      maxErrorRateSet(new QCheckBox(QStringLiteral("Error rate: at most"), this)),
      maxErrorRate(new QDoubleSpinBox(this)),
      stopOnError(new QCheckBox(QStringLiteral("Stop the run once a count limit is broken"), this)),
      maxOutageSet(new QCheckBox(QStringLiteral("Outages: none longer than"), this)),
      maxOutage(new QSpinBox(this)) {
    setWindowTitle(QStringLiteral("Criteria"));
    maxWrong->setRange(0, kMaxBox);
    maxTimeOuts->setRange(0, kMaxBox);
    maxErrorRate->setRange(0.0, 100.0);
    maxErrorRate->setDecimals(kPercentDecimals);
    maxErrorRate->setSuffix(QStringLiteral(" %"));
    maxOutage->setRange(1, kMaxBox);
    maxOutage->setSuffix(QStringLiteral(" s"));

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("With no limit ticked, a run passes when every reply is right and in time.\n"
                       "A count limit not ticked allows none of its errors, unless an error rate\n"
                       "is ticked. Time-outs while a lost port is away count for the outage."),
        this);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    addRow(form, maxWrongSet, maxWrong);
    addRow(form, maxTimeOutsSet, maxTimeOuts);
    addRow(form, maxErrorRateSet, maxErrorRate);
    addRow(form, maxOutageSet, maxOutage);
    form->addRow(stopOnError);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CriteriaDialog::setLimits(const VerdictLimits& limits) {
    // Kept whole because the boxes may clamp or round what they show, and limits() needs the exact
    // originals.
    shown_ = limits;
    maxWrongSet->setChecked(limits.maxWrong.has_value());
    // An unset count shows 0 in its disabled box, so ticking it starts from the strictest limit.
    maxWrong->setValue(boxValue(limits.maxWrong.value_or(0)));
    maxTimeOutsSet->setChecked(limits.maxTimeOuts.has_value());
    maxTimeOuts->setValue(boxValue(limits.maxTimeOuts.value_or(0)));
    maxErrorRateSet->setChecked(limits.maxErrorRate.has_value());
    maxErrorRate->setValue(limits.maxErrorRate.value_or(0.0));
    shownRate_ = maxErrorRate->value();  // rounded to the box's decimals
    stopOnError->setChecked(limits.stopOnError);
    maxOutageSet->setChecked(limits.maxOutage.has_value());
    maxOutage->setValue(boxValue(std::chrono::duration_cast<std::chrono::seconds>(
                                     limits.maxOutage.value_or(std::chrono::seconds(30)))
                                     .count()));
}

VerdictLimits CriteriaDialog::limits() const {
    // A box still showing the limit it was given gives that limit back as it was, even one its
    // range could not show: OK alone changes nothing.
    const auto count = [](const QSpinBox* box, const std::optional<std::int64_t>& shown) {
        // If 3000000000 was set, the box shows 2147483647, which equals boxValue() of the
        // original, so 3000000000 is returned. Edited to 5, it returns 5. A limit that was unset
        // before has no original, so the box's number counts.
        return shown && box->value() == boxValue(*shown) ? *shown : std::int64_t{box->value()};
    };
    VerdictLimits limits;
    if (maxWrongSet->isChecked())
        limits.maxWrong = count(maxWrong, shown_.maxWrong);
    if (maxTimeOutsSet->isChecked())
        limits.maxTimeOuts = count(maxTimeOuts, shown_.maxTimeOuts);
    if (maxErrorRateSet->isChecked()) {
        // Compared with the rounded value, not the original: if the box had two decimals, 0.123
        // would show as 0.12, match shownRate_ and come back as 0.123. Exact equality works since
        // both sides come from the same box's value().
        limits.maxErrorRate = shown_.maxErrorRate && maxErrorRate->value() == shownRate_
                                  ? *shown_.maxErrorRate
                                  : maxErrorRate->value();
    }
    limits.stopOnError = stopOnError->isChecked();
    // The settings file and the runner hold whole seconds of int range, which the box shows.
    if (maxOutageSet->isChecked())
        limits.maxOutage = std::chrono::seconds(maxOutage->value());
    return limits;
}

std::optional<VerdictLimits> askCriteria(QWidget* parent, const VerdictLimits& current) {
    CriteriaDialog dialog(parent);
    dialog.setLimits(current);
    // Cancel gives no value at all, which the caller can tell from OK with every limit unticked.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.limits();
}

}  // namespace tolv
