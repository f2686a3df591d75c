// What the run view's strip chart costs to paint for a 24-hour run: 1,440 minutes of a noisy
// device (a wrong reply or time-out every few minutes, idle stretches, the reply-time line over
// them), drawn into an image the size of the view's chart, as the run view repaints it once a
// second while it is open.
//
// Output: "name value unit" lines, then the goal line.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "figures.h"
#include "poll/timeline.h"
#include "tools/harness/harness.h"
#include "ui/timelinechart.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::mt19937 random(20261216);
    std::vector<tolv::TimelineMinute> day(1440);
    for (tolv::TimelineMinute& m : day) {
        const auto roll = random() % 100;
        if (roll < 3)
            continue;  // idle: the device was away
        m.cycles = 120;
        m.rightCycles = 120;
        m.replyP95 = std::chrono::microseconds(900 + random() % 400);
        // The bad minutes carry their steps, as a run's timeline has them: the chart is handed a
        // copy of the minutes each time.
        if (roll < 8) {
            const auto wrong = 1 + static_cast<std::int64_t>(random() % 3);
            m.addStepErrors(static_cast<std::int32_t>(1 + roll % 3), wrong, 0);
            m.rightCycles -= wrong;
        } else if (roll < 12) {
            m.addStepErrors(3, 0, 1);
            m.rightCycles -= 1;
        }
    }

    using Millis = std::chrono::duration<double, std::milli>;
    const QSize sizes[] = {{720, 150}, {1920, 300}};
    double worst = 0;
    for (const QSize size : sizes) {
        tolv::TimelineChart chart;
        chart.resize(size);
        chart.setTimeline(day, QDateTime::currentDateTime());
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            chart.setTimeline(day, QDateTime::currentDateTime());
            chart.render(&image);
            ms.push_back(Millis(std::chrono::steady_clock::now() - t0).count());
        }
        const std::string name =
            "timeline_paint_24h_" + std::to_string(size.width()) + "x" + std::to_string(size.height());
        benchsupport::print(name + "_median", harness::median(ms) * 1000, "us");
        benchsupport::print(name + "_p99", harness::percentile(ms, 99) * 1000, "us");
        worst = std::max(worst, harness::percentile(ms, 99));
    }
    benchsupport::goal("timeline_paint_24h_p99", worst, 5, "ms");
    return 0;
}
