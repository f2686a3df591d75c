// The run as a strip chart: one bar per minute (or per column of minutes, when the run has more
// minutes than the chart has pixels), coloured by how the minute went, with the wall-clock
// time along the bottom. A minute with a wrong reply or a time-out is drawn at full height in
// its colour, so one bad minute in a day stands out; a good minute's height is its share of the
// busiest minute's cycles. A line over the bars follows the minutes' reply times (their 95th
// percentile). Hovering a bar shows that minute's numbers, its wrong replies and time-outs by
// step.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "poll/timeline.h"

class QPainter;

namespace tolv {

class TimelineChart : public QWidget {
  public:
    explicit TimelineChart(QWidget* parent = nullptr);

    // `start`: when minute 0 began (invalid: the chart counts minutes instead of clock times).
    void setTimeline(std::vector<TimelineMinute> minutes, const QDateTime& start);

    QSize sizeHint() const override { return {720, 150}; }
    QSize minimumSizeHint() const override { return {240, 90}; }

    // The first and one past the last minute of the column under x in widget pixels; an empty
    // range where there is none.
    struct Span {
        std::int64_t first = 0;
        std::int64_t end = 0;
    };
    Span spanAt(int x) const;
    // What the tooltip says of the minutes in `span`.
    QString spanText(Span span) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect plotRect() const;
    // The reply-time line over the bars: each column's 95th percentile.
    void paintReplyLine(QPainter& p, const QRect& plot) const;
    void layoutColumns();
    QString clockAt(std::int64_t minute) const;

    std::vector<TimelineMinute> minutes_;
    QDateTime start_;
    // The minutes as drawn: merged to fit the plot's width, each `span_` minutes wide and
    // `columnWidth_` pixels.
    std::vector<TimelineMinute> columns_;
    std::size_t span_ = 1;
    double columnWidth_ = 1;
    std::int64_t busiest_ = 1;
};

}  // namespace tolv
