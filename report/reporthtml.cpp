/*
 * Builds a run's report as one HTML page with its style sheet and chart inline. runReportHtml
 * joins the fragments that the helpers return, one per section, and no state is kept between them.
 * The helpers escape text from the run with esc() as they place it, so the fragments are finished
 * HTML and must not be escaped again. The timeline is an SVG drawn from the minutes through the
 * functions of poll/timeline.h, which supply colours, heights, merging and axis steps.
 */
#include "report/reporthtml.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "common/escape.h"
#include "common/latin1.h"
#include "poll/frames.h"

namespace tolv {

namespace {

// The chart: at most this many columns (a column stands for several minutes beyond), in a plot
// this wide and high, with room for the time axis below it.
constexpr std::size_t kChartColumns = 720;
// Pixels, used as the SVG's own units: the drawing has no viewBox to scale it.
constexpr double kPlotWidth = 960;
constexpr double kPlotHeight = 120;
constexpr double kAxisHeight = 22;
// Keeps a short run from being drawn as a few huge blocks: 10 minutes would otherwise give bars 96
// wide.
constexpr double kWidestBar = 12;
constexpr double kLabelSpacing = 70;

// Goes into the page unescaped. The class names are written out again in the helpers below (n,
// met, unmet, legend) and in runReportHtml (verdict, pass, fail), so renaming one here means
// renaming it there.
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 72em; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
th { background: #f2f2f2; }
code, pre { font-family: monospace; }
pre { background: #f7f7f7; border: 1px solid #ddd; padding: 0.5em; overflow-x: auto; }
.verdict { font-size: 1.2em; padding: 0.4em 0.8em; border-radius: 4px; display: inline-block; }
.pass { background: #dff2e1; border: 1px solid #3a9d4a; }
.fail { background: #f8dddd; border: 1px solid #cc3333; }
.met { color: #2a7d38; }
.unmet { color: #b02828; font-weight: bold; }
.legend span { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; }
svg text { font-family: sans-serif; font-size: 11px; fill: #333; }
)";

std::string esc(std::string_view text) {
    return xmlEscape(text);
}

// std::to_chars ignores the locale, so the decimal separator is a point, as SVG needs; a comma
// would split a coordinate in two. The text has to fit the 32 bytes, which pixel positions do
// easily.
std::string number(double value, int decimals = 1) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return {text, end.ptr};
}

// Eight bytes hold the '#', six digits and the terminating zero. A colour above 0xFFFFFF would
// need more digits and be cut short.
std::string rgb(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour));
    return text;
}

// Only the name is escaped. The value is taken as HTML so that it can hold tags, as the port's
// does; a caller passing plain text must escape it first.
std::string row(std::string_view name, const std::string& valueHtml) {
    return "<tr><th>" + esc(name) + "</th><td>" + valueHtml + "</td></tr>\n";
}

std::string cell(std::int64_t n) {
    return "<td class=\"n\">" + std::to_string(n) + "</td>";
}

std::string factsTable(const RunReport& r) {
    const RunSummary& s = r.summary;
    const RunTally& t = s.tally;
    std::string port = "<code>" + esc(r.port) + "</code>";
    if (!r.portLink.empty())
        port += " (<code>" + esc(r.portLink) + "</code>)";
    const auto count = [](std::int64_t n) { return std::to_string(n); };
    std::string html = "<table>\n";
    html += row("Program", "Tolvaroch " + esc(r.version));
    html += row("Host", esc(r.host));
    html += row("Port", port);
    html += row("Line", esc(r.lineSettings));
    html += row("Started", s.started ? esc(localTimeText(*s.started)) : "-");
    html += row("Duration", secondsText(s.seconds()) + " s (" + clockText(s.seconds()) + ")");
    html += row("Cycles", count(t.cycles) + " (" + count(t.rightCycles) + " right)");
    html += row("Requests", count(t.requests));
    html += row("Frames written", count(t.framesWritten));
    html += row("Frames replaced", count(t.framesReplaced) + " (before they were written)");
    html += row("Right replies", count(t.rightReplies));
    html += row("Wrong replies", count(t.wrongTotal()));
    html += row("Time-outs", count(t.timeOutTotal()));
    html += row("Outages", esc(outageDetail(t)));
    html += row("Line errors", count(t.lineErrors) + " (parity errors and breaks)");
    html += row("Last error", s.lastError ? esc(localTimeText(*s.lastError)) : "none");
    return html + "</table>\n";
}

std::string criteriaTable(const Verdict& v) {
    std::string html = "<table>\n<tr><th>Criterion</th><th>Result</th><th>The run</th></tr>\n";
    for (const Criterion& c : v.criteria) {
        // Each alternative closes the class attribute and goes on with the cell's text, so class
        // and wording cannot disagree.
        html += "<tr><td>" + esc(c.name) + "</td><td class=\"" +
                (c.met ? "met\">met" : "unmet\">not met") + "</td><td>" + esc(c.detail) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// The header takes two rows: six columns span both, and six more stand under "Reply times". A body
// row must therefore have twelve cells, in that order.
std::string stepTable(const RunTally& t, const DeviceProfile& profile) {
    std::string html =
        "<table>\n<tr><th rowspan=\"2\">Step</th><th rowspan=\"2\">Request</th>"
        "<th rowspan=\"2\">Requests</th><th rowspan=\"2\">Right</th><th rowspan=\"2\">Wrong</th>"
        "<th rowspan=\"2\">Time-outs</th><th colspan=\"6\">Reply times (ms)</th></tr>\n"
        "<tr><th>count</th><th>min</th><th>median</th><th>p95</th><th>p99</th><th>max</th>"
        "</tr>\n";
    // Stops at the shorter of tally and profile, since a row needs both the counts and the
    // request.
    for (std::size_t i = 0; i < t.steps() && i < profile.steps.size(); ++i) {
        const ReplyTimeStats& times = t.replyTimes.at(i);
        // Without a reply the time fields carry no measurement, so a dash is shown where a 0 would
        // read as an instant reply.
        const auto ms = [&times](ReplyTime time) {
            return "<td class=\"n\">" + (times.count == 0 ? "-" : millisecondsText(time)) + "</td>";
        };
        html += "<tr><td>" + std::to_string(i + 1) + "</td><td><code>" +
                esc(escapeControls(profile.steps[i].request)) + "</code></td>" +
                cell(t.stepRequests.at(i)) + cell(t.stepRightReplies.at(i)) +
                cell(t.wrongReplies.at(i)) + cell(t.timeOuts.at(i)) + cell(times.count) +
                ms(times.min) + ms(times.median) + ms(times.p95) + ms(times.p99) + ms(times.max) +
                "</tr>\n";
    }
    return html + "</table>\n";
}

// Minutes count from the run's start, not from full clock minutes: for a run started at 10:15:40,
// minute 1 begins at 10:16:40 and shows as 10:16. Without a start time the offset itself is shown,
// such as "+90 min".
std::string clockAt(const QDateTime& start, std::int64_t minute) {
    if (!start.isValid())
        return "+" + std::to_string(minute) + " min";
    return latin1(start.addSecs(minute * 60).toString(QStringLiteral("HH:mm")));
}

std::string timelineChart(const RunReport& r) {
    if (r.minutes.empty())
        return "<p>No minute of the run was recorded.</p>\n";
    const QDateTime start = r.summary.started ? wallDateTime(*r.summary.started) : QDateTime();
    // Both calls must get the same column limit, because column i is taken below to begin at
    // minute i * span. 1,000 minutes give a span of 2 and 500 columns, each 1.92 wide.
    const std::vector<TimelineMinute> columns = mergeMinutes(r.minutes, kChartColumns);
    const std::size_t span = minutesPerColumn(r.minutes.size(), kChartColumns);
    double width = kPlotWidth / static_cast<double>(columns.size());
    // The cap applies only while a bar is one minute. An hour would give bars 16 wide, so they
    // become 12 and the chart fills 720 of the 960 pixels; the label and the axis line therefore
    // end at the last column, not at the plot's edge.
    if (span == 1)
        width = std::min(width, kWidestBar);
    // Starts at 1 so that a run without any cycle does not hand barHeight a busiest count of 0 to
    // take shares of.
    std::int64_t busiest = 1;
    for (const TimelineMinute& c : columns)
        busiest = std::max(busiest, c.cycles);
    // Narrow bars touch, since a gap of one pixel would take up much of their width.
    const double gap = width >= 3 ? 1 : 0;
    // The 40 pixels beyond the plot leave room for a time label that begins at its right edge.
    std::string svg = "<svg width=\"" + number(kPlotWidth + 40, 0) + "\" height=\"" +
                      number(kPlotHeight + kAxisHeight + 4, 0) + "\" role=\"img\">\n";
    const auto total = static_cast<std::int64_t>(r.minutes.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TimelineMinute& c = columns[i];
        const double h = barHeight(c, busiest, kPlotHeight);
        const auto first = static_cast<std::int64_t>(i * span);
        // The last column may cover fewer minutes than the others. With 1,001 minutes and a span
        // of 2 it begins at 1,000, and its end is held to 1,001, so that its tooltip does not run
        // past the recorded minutes.
        const std::int64_t end = std::min(first + static_cast<std::int64_t>(span), total);
        // SVG counts y downwards from the top, so a bar of height h begins at kPlotHeight - h to
        // stand on the axis. The title element is what a browser shows as the bar's tooltip.
        svg += "<rect x=\"" + number(static_cast<double>(i) * width, 2) + "\" y=\"" +
               number(kPlotHeight - h, 2) + "\" width=\"" + number(std::max(1.0, width - gap), 2) +
               "\" height=\"" + number(h, 2) + "\" fill=\"" + rgb(outcomeRgb(c.outcome())) +
               "\"><title>" + clockAt(start, first) + " \u2013 " + clockAt(start, end) + ": " +
               std::to_string(c.cycles) + " cycles (" + std::to_string(c.rightCycles) +
               " right), " + std::to_string(c.wrong) + " wrong" +
               stepBreakdown(c, StepCount::Wrong) + ", " + std::to_string(c.timeOuts) +
               " time-outs" + stepBreakdown(c, StepCount::TimeOuts) + ", " +
               std::to_string(c.lineErrors) + " line errors</title></rect>\n";
    }
    // The reply times over the bars, as the window's chart draws them.
    const ReplyLine replyLine = replyLineOf(columns);
    // Each run of points is its own polyline, so a column without a reply leaves a gap and is not
    // bridged by a line that would suggest a time.
    if (!replyLine.runs.empty()) {
        for (const auto& points : replyLine.runs) {
            std::string xy;
            for (const ReplyLine::Point& point : points) {
                // A point sits in the middle of its column. The slowest column, share 1, lies at y
                // = 2 so that the stroke is not cut off at the top; a share of 0.5 lies at 120 -
                // 118 * 0.5 = 61.
                xy += number((static_cast<double>(point.column) + 0.5) * width, 2) + "," +
                      number(kPlotHeight - (kPlotHeight - 2) * point.share, 2) + " ";
            }
            // A lone point becomes a line of no length, which round caps show as a dot.
            if (points.size() == 1)
                xy += xy;
            // Drops the space after the last pair. The run must hold at least one point, or there
            // would be nothing to remove.
            xy.pop_back();
            svg += "<polyline fill=\"none\" stroke=\"" + rgb(kReplyLineRgb) + "\" points=\"" + xy +
                   (points.size() == 1 ? "\" stroke-width=\"3\" stroke-linecap=\"round\"/>\n"
                                       : "\"/>\n");
        }
        svg += "<text x=\"" + number(static_cast<double>(columns.size()) * width - 2, 2) +
               "\" y=\"11\" text-anchor=\"end\">reply p95, top " +
               millisecondsText(replyLine.slowest) + " ms</text>\n";
    }
    // The half pixel centres the one-pixel line on a row of pixels; on a whole coordinate it would
    // be smeared over two.
    svg += "<line x1=\"0\" y1=\"" + number(kPlotHeight + 0.5, 1) + "\" x2=\"" +
           number(static_cast<double>(columns.size()) * width, 2) + "\" y2=\"" +
           number(kPlotHeight + 0.5, 1) + "\" stroke=\"#999\"/>\n";
    // A column may stand for several minutes, so the scale is per minute, not per column. At 12
    // pixels a minute, 5 minutes are 60 pixels, less than the spacing of 70, so the labels come
    // every 10 minutes.
    const double pixelsPerMinute = width / static_cast<double>(span);
    const std::int64_t step = axisStepMinutes(pixelsPerMinute, kLabelSpacing);
    // Counts the last column as full, as it is drawn at full width, so this can be more than the
    // recorded minutes. The loop includes the end itself, which allows a mark on the right edge.
    const auto shown = static_cast<std::int64_t>(columns.size() * span);
    for (std::int64_t m = 0; m <= shown; m += step) {
        const double x = static_cast<double>(m) * pixelsPerMinute;
        // Rounding can put a mark meant for the right edge slightly beyond it; that mark is left
        // out.
        if (x > kPlotWidth)
            break;
        svg += "<line x1=\"" + number(x, 2) + "\" y1=\"" + number(kPlotHeight, 0) + "\" x2=\"" +
               number(x, 2) + "\" y2=\"" + number(kPlotHeight + 5, 0) +
               "\" stroke=\"#999\"/><text x=\"" + number(x + 2, 2) + "\" y=\"" +
               number(kPlotHeight + 17, 0) + "\">" + clockAt(start, m) + "</text>\n";
    }
    svg += "</svg>\n";
    std::string legend = "<p class=\"legend\">";
    // The colours come from outcomeRgb, as the bars' do, so a colour changed there changes in
    // both. The spans are empty: the style sheet gives them the size that makes them coloured
    // squares.
    const std::pair<TimelineMinute::Outcome, const char*> kinds[] = {
        {TimelineMinute::Outcome::Right, "right cycles (height: share of the busiest column)"},
        {TimelineMinute::Outcome::TimedOut, "a time-out"},
        {TimelineMinute::Outcome::Wrong, "a wrong reply"},
        {TimelineMinute::Outcome::Idle, "no cycle"}};
    for (const auto& [outcome, text] : kinds)
        legend += "<span style=\"background: " + rgb(outcomeRgb(outcome)) + "\"></span>" + text;
    legend += "</p>\n";
    const std::string each =
        span == 1 ? "a bar per minute" : "a bar per " + std::to_string(span) + " minutes";
    return "<p>" + std::to_string(r.minutes.size()) + " minutes, " + each + ".</p>\n" + svg +
           legend;
}

std::string wrongReplies(const RunReport& r) {
    const std::int64_t total = r.summary.tally.wrongTotal();
    // An empty list has two meanings, told apart by the tally: the run had no wrong reply, or it
    // had some and their details were not kept.
    if (r.wrongReplies.empty())
        return total == 0 ? "<p>None.</p>\n" : "<p>None of them was kept.</p>\n";
    // The larger of the two counts is shown as the total, so the sentence never claims more
    // replies listed than there were, such as "the first 3 of 2".
    std::string html = "<p>The first " + std::to_string(r.wrongReplies.size()) + " of " +
                       std::to_string(std::max<std::int64_t>(
                           total, static_cast<std::int64_t>(r.wrongReplies.size()))) +
                       ", each aligned against the reply expected.</p>\n";
    for (std::size_t i = 0; i < r.wrongReplies.size(); ++i) {
        const ReportedReply& w = r.wrongReplies[i];
        const QDateTime at = wallDateTime(w.at);
        std::string heading = "#" + std::to_string(i + 1) + " at " +
                              latin1(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))) +
                              ", step " + std::to_string(w.reply.step);
        if (w.reply.replyTime)
            heading += ", " + replyAfterText(*w.reply.replyTime);
        // The pre element keeps the line breaks and spaces of the description, which the alignment
        // of the two replies depends on.
        html += "<div class=\"reply\"><h3>" + esc(heading) + "</h3>\n<pre>" +
                esc(describeWrongReply(w.reply)) + "</pre></div>\n";
    }
    return html;
}

}  // namespace

// The verdict stands directly under the title, ahead of the tables. Its class chooses the colours
// and comes from `pass`, while the wording comes from the verdict itself.
std::string runReportHtml(const RunReport& report) {
    const RunReport& r = report;
    const bool pass = r.verdict.pass;
    const std::string title = "Tolvaroch run report: " + r.port;
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>" +
           esc(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" +
           esc(title) + "</h1>\n<p class=\"verdict " + (pass ? "pass" : "fail") +
           "\" id=\"verdict\">" + esc(r.verdict.text()) + "</p>\n<h2>Run</h2>\n" + factsTable(r) +
           "<h2>Criteria</h2>\n" + criteriaTable(r.verdict) + "<h2>Steps</h2>\n" +
           stepTable(r.summary.tally, r.summary.device()) + "<h2>Timeline</h2>\n" +
           timelineChart(r) + "<h2>Wrong replies</h2>\n" + wrongReplies(r) + "</body>\n</html>\n";
}

}  // namespace tolv
