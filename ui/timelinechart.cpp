/*
 * Draws a run's minutes as coloured bars with a reply-time line over them and a time axis below,
 * and explains the bar under the mouse. setTimeline() and resizeEvent() both go through
 * layoutColumns(), which merges minutes until they fit the width and stores the span, column width
 * and scale. Painting and the tooltip lookup use those stored values, so they must be recomputed
 * whenever the data or the size changes. The tooltip adds up the original minutes again for the
 * span it covers.
 */
#include "ui/timelinechart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <utility>

namespace tolv {

namespace {

constexpr int kMargin = 6;
constexpr int kAxisHeight = 18;
constexpr double kWidestBar = 12;
constexpr int kLabelSpacing = 70;  // pixels at least between two time labels

const QColor kReplyLineColor{QRgb{kReplyLineRgb}};

}  // namespace

TimelineChart::TimelineChart(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background with this attribute, so paintEvent() has to fill the
    // whole widget before it can return early.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TimelineChart::setTimeline(std::vector<TimelineMinute> minutes, const QDateTime& start) {
    minutes_ = std::move(minutes);
    start_ = start;
    layoutColumns();
    update();
}

void TimelineChart::resizeEvent(QResizeEvent* event) {
    layoutColumns();
    QWidget::resizeEvent(event);
}

// The area for the bars, with the axis strip left free below. A 200 by 100 widget gives 188 by 70
// pixels; a very small one gives an empty or negative size, which users of the rectangle have to
// expect.
QRect TimelineChart::plotRect() const {
    return rect().adjusted(kMargin, kMargin, -kMargin, -(kMargin + kAxisHeight));
}

void TimelineChart::layoutColumns() {
    // At least one column, so merging and the division below also work before the widget has a
    // real size.
    const int width = std::max(1, plotRect().width());
    const auto columns = static_cast<std::size_t>(width);
    span_ = minutesPerColumn(minutes_.size(), columns);
    columns_ = mergeMinutes(minutes_, columns);
    columnWidth_ = columns_.empty()
                       ? kWidestBar
                       : static_cast<double>(width) / static_cast<double>(columns_.size());
    // Bars of single minutes are capped: ten minutes on 188 pixels would be 18.8 wide each and
    // become 12, leaving the right part empty for the run to grow into. Merged columns are not
    // capped and share the full width.
    if (span_ == 1)
        columnWidth_ = std::min(columnWidth_, kWidestBar);
    // Starts at 1 so that the bar scale is not zero when no cycle has been counted.
    busiest_ = 1;
    for (const TimelineMinute& c : columns_)
        busiest_ = std::max(busiest_, c.cycles);
}

QString TimelineChart::clockAt(std::int64_t minute) const {
    if (!start_.isValid())
        return QStringLiteral("+%1 min").arg(minute);
    // Counted from the run's start, with the date dropped: minute 90 of a run begun at 23:00 reads
    // 00:30.
    return start_.addSecs(minute * 60).toString(QStringLiteral("HH:mm"));
}

void TimelineChart::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QRect plot = plotRect();
    if (plot.width() <= 0 || plot.height() <= 0)
        return;

    // Bars narrower than three pixels touch, since a gap would take up too much of them.
    const double gap = columnWidth_ >= 3 ? 1 : 0;
    const double height = plot.height();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const TimelineMinute& c = columns_[i];
        const double h = barHeight(c, busiest_, height);
        const double x = plot.left() + static_cast<double>(i) * columnWidth_;
        // QRect::bottom() is the last row inside the rectangle, so the lower edge of a bar is one
        // further down. The width is at least one pixel, so that narrow columns do not vanish.
        p.fillRect(QRectF(x, plot.bottom() + 1 - h, std::max(1.0, columnWidth_ - gap), h),
                   QColor::fromRgb(outcomeRgb(c.outcome())));
    }
    paintReplyLine(p, plot);

    // The time axis: a label every so many minutes, as many as fit.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(plot.bottomLeft() + QPoint(0, 1), plot.bottomRight() + QPoint(0, 1));
    // A column of 2 pixels covering 4 minutes gives half a pixel per minute; the labels are placed
    // by minutes, not by columns.
    const double pixelsPerMinute = columnWidth_ / static_cast<double>(span_);
    const std::int64_t step = axisStepMinutes(pixelsPerMinute, kLabelSpacing);
    // May lie past the last recorded minute, because the final column counts in full even if it is
    // only partly filled.
    const auto total = static_cast<std::int64_t>(columns_.size() * span_);
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm(font());
    for (std::int64_t m = 0; m <= total; m += step) {
        const int x = plot.left() + static_cast<int>(static_cast<double>(m) * pixelsPerMinute);
        // Capped columns end before the right edge, while a full plot can put the last label just
        // past it.
        if (x > plot.right())
            break;
        p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 4);
        p.drawText(x + 2, plot.bottom() + 4 + fm.ascent(), clockAt(m));
    }
}

void TimelineChart::paintReplyLine(QPainter& p, const QRect& plot) const {
    const ReplyLine line = replyLineOf(columns_);
    if (line.runs.empty())
        return;
    p.save();
    // A cosmetic pen without antialiasing: a day's line then paints in well under a
    // millisecond, where a wider smoothed one takes tens.
    p.setPen(QPen(kReplyLineColor, 0));
    // Each run is drawn on its own, so the line breaks between runs instead of bridging them.
    QPolygonF run;
    for (const auto& points : line.runs) {
        run.clear();
        for (const ReplyLine::Point& point : points) {
            // Points sit in the middle of their column. A share of 0 lies on the bottom row and a
            // share of 1 is height - 2 above it, 68 pixels in a plot 70 high, so the peak stays
            // inside the plot.
            run << QPointF(plot.left() + (static_cast<double>(point.column) + 0.5) * columnWidth_,
                           plot.bottom() - (plot.height() - 2) * point.share);
        }
        // A polyline of one point draws nothing, so a lone point becomes a small box.
        if (run.size() == 1)
            p.drawRect(QRectF(run.front() - QPointF(1, 1), QSizeF(2, 2)));
        else
            p.drawPolyline(run);
    }
    const QString scale = QStringLiteral("reply p95, top %1 ms")
                              .arg(QString::fromStdString(millisecondsText(line.slowest)));
    const QFontMetrics fm(font());
    p.drawText(plot.right() - fm.horizontalAdvance(scale) - 2, plot.top() + fm.ascent(), scale);
    p.restore();
}

TimelineChart::Span TimelineChart::spanAt(int x) const {
    const QRect plot = plotRect();
    // Left of the plot the offset is negative and must not reach the unsigned conversion below.
    // The empty result tells event() that there is nothing to explain.
    if (columns_.empty() || x < plot.left())
        return {};
    const auto column = static_cast<std::size_t>(static_cast<double>(x - plot.left()) / columnWidth_);
    if (column >= columns_.size())
        return {};
    const auto first = static_cast<std::int64_t>(column * span_);
    // The end is exclusive and cut to the recorded minutes: with 10 minutes in columns of 3,
    // column 3 starts at 9 and ends at 10 rather than 12.
    return {first, std::min<std::int64_t>(first + static_cast<std::int64_t>(span_),
                                           static_cast<std::int64_t>(minutes_.size()))};
}

QString TimelineChart::spanText(Span span) const {
    TimelineMinute sum;
    // Merged from the single minutes, so the totals cover exactly the span named in the first
    // line.
    for (std::int64_t m = span.first; m < span.end; ++m)
        sum.merge(minutes_[static_cast<std::size_t>(m)]);
    QString text = clockAt(span.first) + QStringLiteral(" \u2013 ") + clockAt(span.end);
    if (span.end - span.first > 1)
        text += QStringLiteral(" (%1 minutes)").arg(span.end - span.first);
    text += QStringLiteral(
                "\ncycles: %1 (%2 right)\nwrong replies: %3%4\ntime-outs: %5%6\nline errors: %7"
                "\nframes replaced unsent: %8")
                .arg(sum.cycles)
                .arg(sum.rightCycles)
                .arg(sum.wrong)
                .arg(QString::fromStdString(stepBreakdown(sum, StepCount::Wrong)))
                .arg(sum.timeOuts)
                .arg(QString::fromStdString(stepBreakdown(sum, StepCount::TimeOuts)))
                .arg(sum.lineErrors)
                .arg(sum.framesReplaced);
    if (sum.replyP95) {
        text += QStringLiteral("\nreply time p95: %1 ms")
                    .arg(QString::fromStdString(millisecondsText(*sum.replyP95)));
        // For several minutes the merged value is the highest of the minutes' figures, not a
        // percentile over the whole span, and the text says so.
        if (span.end - span.first > 1)
            text += QStringLiteral(" (slowest minute)");
    }
    return text;
}

bool TimelineChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Only the horizontal position counts, so a short bar can be asked about anywhere above
        // it. Outside the bars the tip is hidden, or the previous one could remain.
        const Span span = spanAt(help->pos().x());
        if (span.end > span.first)
            QToolTip::showText(help->globalPos(), spanText(span), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tolv
