// The HTML run report as a reader outside the program sees it: well-formed markup, the verdict,
// the step table, the first wrong replies aligned as the other views align them, every byte from
// outside escaped, nothing fetched from elsewhere, and the timeline merged and coloured as the
// window's chart.
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/escape.h"
#include "poll/frames.h"
#include "report/reporthtml.h"

namespace {

using tolv::RunReport;
using tolv::TimelineMinute;

// What the page holds, read back by Qt's XML reader: a document that is not well-formed fails
// the read.
struct ReadPage {
    bool wellFormed = false;
    std::string error;
    std::map<std::string, int> elements;         // name -> how often
    std::string verdict;                         // the text of id="verdict"
    std::vector<std::string> pres;               // the aligned replies
    std::vector<std::vector<std::string>> rows;  // every table row's cells
    std::vector<std::string> fills;              // the chart's bars
    std::vector<std::string> links;              // every src, href or url() found
    std::string text;                            // all character data
};

ReadPage readPage(const std::string& html) {
    ReadPage page;
    QXmlStreamReader xml(QString::fromStdString(html));
    std::string* into = nullptr;
    std::string cellText;
    bool inCell = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const std::string name = xml.name().toString().toStdString();
            ++page.elements[name];
            for (const auto& a : xml.attributes()) {
                const QString attr = a.name().toString();
                if (attr == "src" || attr == "href" || a.value().contains(QStringLiteral("url(")))
                    page.links.push_back(a.value().toString().toStdString());
            }
            if (xml.attributes().value("id") == QStringLiteral("verdict"))
                into = &page.verdict;
            if (name == "pre") {
                page.pres.emplace_back();
                into = &page.pres.back();
            }
            if (name == "tr")
                page.rows.emplace_back();
            if (name == "td" || name == "th") {
                inCell = true;
                cellText.clear();
            }
            if (name == "rect")
                page.fills.push_back(xml.attributes().value("fill").toString().toStdString());
        } else if (xml.isEndElement()) {
            const QString name = xml.name().toString();
            if (name == "pre" || name == "p")
                into = nullptr;
            if ((name == "td" || name == "th") && !page.rows.empty()) {
                page.rows.back().push_back(cellText);
                inCell = false;
            }
        } else if (xml.isCharacters()) {
            const std::string t = xml.text().toString().toStdString();
            page.text += t;
            if (into != nullptr)
                *into += t;
            if (inCell)
                cellText += t;
            if (t.find("url(") != std::string::npos)
                page.links.push_back(t);
        }
    }
    page.wellFormed = !xml.hasError();
    page.error = xml.errorString().toStdString();
    return page;
}

tolv::WrongReply wrong(std::int32_t step, std::string received) {
    return {step, tolv::expectedReply(step), std::move(received),
            tolv::ReplyTime{std::chrono::microseconds(38200)}};
}

RunReport runWithWrongReplies(std::size_t count) {
    RunReport r;
    r.version = "1.2.3";
    r.host = "rig<1> & \"co\"";
    r.port = "/dev/ttyUSB0";
    r.portLink = "usb-FTDI_<x>-if00-port0";
    r.lineSettings = "9600 8E1";
    r.summary.started = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
    r.summary.duration = std::chrono::minutes(3);
    tolv::RunTally& t = r.summary.tally;
    t.cycles = 360;
    t.rightCycles = 330;
    t.requests = 1060;
    t.stepRequests = {360, 350, 350};
    t.stepRightReplies = {350, 330, 340};
    t.wrongReplies = {static_cast<std::int64_t>(count), 0, 0};
    t.timeOuts = {10, 0, 0};
    r.minutes = {{120, 120, 0, 0, 0},
                 {120, 100, static_cast<std::int64_t>(count), 0, 0},
                 {120, 110, 0, 10, 0}};
    for (std::size_t i = 0; i < std::min(count, tolv::kReportedWrongReplies); ++i) {
        // The device's bytes, markup and control bytes among them, must stay text.
        std::string received = i == 0
                                   ? "\x04<script>alert(1)</script> & \x02=0000;\x03\r\n"
                                   : tolv::kReply1.substr(0, 10) + "X" + tolv::kReply1.substr(11);
        r.wrongReplies.push_back(
            {*r.summary.started + std::chrono::seconds(70 + i), wrong(1, received)});
    }
    r.verdict = tolv::judgeRun(t, {});
    return r;
}

TEST(RunReport, ARunWithWrongRepliesIsWellFormedWithVerdictStepsAndAlignedReplies) {
    const RunReport r = runWithWrongReplies(25);
    const std::string html = tolv::runReportHtml(r);
    const ReadPage page = readPage(html);
    ASSERT_TRUE(page.wellFormed) << page.error;
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);

    EXPECT_EQ(page.verdict, r.verdict.text());
    EXPECT_EQ(page.verdict.rfind("fail: ", 0), 0u);

    // The step table: a row per step after its two header rows, the counts in order.
    const auto step = std::find_if(page.rows.begin(), page.rows.end(), [](const auto& cells) {
        return !cells.empty() && cells.front() == "1" && cells.size() == 12;
    });
    ASSERT_NE(step, page.rows.end());
    EXPECT_EQ((std::vector<std::string>(step->begin(), step->begin() + 6)),
              (std::vector<std::string>{"1", tolv::escapeControls(tolv::kRequest1), "360", "350",
                                        "25", "10"}));
    EXPECT_EQ((*(step + 1))[0], "2");
    EXPECT_EQ((*(step + 2))[0], "3");

    // Of the 25, the 20 kept, each aligned as the details view and the JUnit failure text are.
    ASSERT_EQ(page.pres.size(), tolv::kReportedWrongReplies);
    for (std::size_t i = 0; i < page.pres.size(); ++i)
        EXPECT_EQ(page.pres[i], tolv::describeWrongReply(r.wrongReplies[i].reply)) << i;
    EXPECT_NE(page.text.find("The first 20 of 25"), std::string::npos);

    // Markup from the device is text; its control bytes carry the log's marks.
    EXPECT_EQ(page.elements.count("script"), 0u);
    EXPECT_NE(page.pres[0].find("received: <EOT><<"), std::string::npos) << page.pres[0];
    EXPECT_NE(page.pres[0].find('&'), std::string::npos) << page.pres[0];
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(page.text.find("rig<1> & \"co\""), std::string::npos);
    EXPECT_NE(page.text.find("(usb-FTDI_<x>-if00-port0)"), std::string::npos);
    EXPECT_NE(page.text.find("Tolvaroch 1.2.3"), std::string::npos);

    // Self-contained: nothing to load.
    EXPECT_TRUE(page.links.empty()) << page.links.front();
    EXPECT_EQ(page.elements.count("img"), 0u);
    EXPECT_EQ(page.elements.count("link"), 0u);
}

TEST(RunReport, TheTimelineIsMergedIntoAtMost720BarsColouredAsTheChart) {
    const auto colour = [](TimelineMinute::Outcome o) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(tolv::outcomeRgb(o)));
        return std::string(text);
    };
    struct Case {
        std::size_t minutes;
        std::size_t bars;
    };
    for (const Case c : {Case{3, 3}, Case{720, 720}, Case{10000, 715}}) {
        SCOPED_TRACE(c.minutes);
        RunReport r = runWithWrongReplies(0);
        r.minutes.assign(c.minutes, TimelineMinute{120, 120, 0, 0, 0});
        r.minutes[1].wrong = 1;  // merged with its neighbours, still red
        r.minutes.back() = {};
        const ReadPage page = readPage(tolv::runReportHtml(r));
        ASSERT_TRUE(page.wellFormed) << page.error;
        ASSERT_EQ(page.fills.size(), c.bars);
        EXPECT_EQ(page.fills[0], colour(c.minutes > 720 ? TimelineMinute::Outcome::Wrong
                                                        : TimelineMinute::Outcome::Right));
        EXPECT_EQ(page.fills[1], colour(c.minutes > 720 ? TimelineMinute::Outcome::Right
                                                        : TimelineMinute::Outcome::Wrong));
        EXPECT_EQ(page.fills.back(), colour(c.minutes > 720 ? TimelineMinute::Outcome::Right
                                                            : TimelineMinute::Outcome::Idle));
        EXPECT_NE(page.text.find("None."), std::string::npos);
    }
}

// A bar's title names the steps its wrong replies and time-outs came at, as the window's chart
// does; a clean bar's names none.
TEST(RunReport, ABarsTitleNamesTheStepsOfItsErrors) {
    RunReport r = runWithWrongReplies(0);
    r.minutes.assign(3, TimelineMinute{120, 120, 0, 0, 0});
    r.minutes[1].addStepErrors(2, 3, 0);
    r.minutes[1].addStepErrors(1, 0, 1);
    r.minutes[1].addStepErrors(3, 1, 0);
    const ReadPage page = readPage(tolv::runReportHtml(r));
    ASSERT_TRUE(page.wellFormed) << page.error;
    EXPECT_NE(page.text.find(
                  ": 120 cycles (120 right), 4 wrong (step 2: 3, step 3: 1), 1 time-outs (step 1: "
                  "1), 0 line errors"),
              std::string::npos)
        << page.text;
    EXPECT_NE(page.text.find(": 120 cycles (120 right), 0 wrong, 0 time-outs, 0 line errors"),
              std::string::npos)
        << page.text;
}

// The report draws the minutes' reply times over the bars as the window's chart does: a line per
// run of minutes with replies, a dot for a lone one, and the scale's top in the corner.
TEST(RunReport, TheReplyTimesAreALineOverTheBars) {
    RunReport r = runWithWrongReplies(0);
    r.minutes.assign(4, TimelineMinute{120, 120, 0, 0, 0});
    r.minutes[0].replyP95 = std::chrono::milliseconds(2);
    r.minutes[1].replyP95 = std::chrono::milliseconds(8);
    r.minutes[3].replyP95 = std::chrono::milliseconds(4);
    const std::string html = tolv::runReportHtml(r);
    ASSERT_TRUE(readPage(html).wellFormed) << readPage(html).error;
    std::vector<std::string> lines;
    for (std::size_t at = html.find("<polyline"); at != std::string::npos;
         at = html.find("<polyline", at + 1))
        lines.push_back(html.substr(at, html.find("/>", at) - at));
    ASSERT_EQ(lines.size(), 2U) << html;
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 2) << lines[0];
    EXPECT_EQ(lines[0].find("stroke-linecap"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("stroke-linecap=\"round\""), std::string::npos) << lines[1];
    EXPECT_NE(html.find(">reply p95, top 8.0 ms</text>"), std::string::npos) << html;

    r.minutes.assign(2, TimelineMinute{120, 120, 0, 0, 0});  // no reply: no line and no scale
    EXPECT_EQ(tolv::runReportHtml(r).find("<polyline"), std::string::npos);
    EXPECT_EQ(tolv::runReportHtml(r).find("reply p95"), std::string::npos);
}

}  // namespace
