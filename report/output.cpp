/*
 * Formats a run's output as finished lines, in text or JSON as the Style says; nothing here writes
 * to a file or keeps state between calls. Some JSON objects are made by reopening one already
 * closed: formatWrongReply extends formatEntry's, and formatSummary extends summaryJson's. Both
 * therefore depend on the exact characters those strings end with. withPort works on lines already
 * formatted and puts the port into each, so the other functions need not know whether several
 * ports run.
 */
#include "report/output.h"

#include "common/escape.h"

#include <utility>

namespace tolv::cli {

// `raw` has no effect in JSON, where jsonString alone prepares the message. The JSON form must go
// on ending in "}\n", since formatWrongReply cuts exactly those two characters off to add its
// fields.
std::string formatEntry(const QDateTime& time, std::string_view message, const Style& style) {
    if (style.json)
        return "{\"time\":\"" + isoTime(time) + "\",\"message\":" + jsonString(message) + "}\n";
    std::string line = time.toString(QStringLiteral("HH:mm:ss")).toStdString();
    line += ' ';
    if (style.raw) {
        line.append(message);
    } else {
        line += escapeControls(message);
    }
    line += '\n';
    return line;
}

std::string formatWrongReply(const QDateTime& time, std::string_view message,
                             const WrongReply& reply, const Style& style) {
    std::string entry = formatEntry(time, message, style);
    if (!style.json)
        return entry;
    const ReplyComparison c = reply.comparison();
    entry.resize(entry.size() - 2);  // "}\n"
    // The replies go through escapeControls before jsonString, so a reader of the JSON gets the
    // visible form of a control byte, such as <STX>, and not the byte itself.
    entry += ",\"step\":" + std::to_string(reply.step) +
             ",\"expected\":" + jsonString(escapeControls(reply.expected)) +
             ",\"received\":" + jsonString(escapeControls(reply.received)) +
             ",\"first_difference\":" +
             (c.firstDifference() ? std::to_string(*c.firstDifference()) : "null");
    // A result of 0 means that the line is no other step's reply, which works because steps count
    // from 1; the field is then left out.
    if (const std::int32_t other = reply.replyOfOtherStep())
        entry += ",\"reply_of_step\":" + std::to_string(other);
    if (reply.replyTime)
        entry += ",\"reply_ms\":" + millisecondsText(*reply.replyTime);
    entry += "}\n";
    return entry;
}

namespace {

// Gives a piece of an object, not a whole one: it begins with a comma and leaves the object open,
// so it has to follow at least one field. For a pass without failed criteria it is
// ,"verdict":"pass","failed":[].
std::string verdictJson(const Verdict& verdict) {
    std::string json =
        std::string(",\"verdict\":\"") + (verdict.pass ? "pass" : "fail") + "\",\"failed\":[";
    bool first = true;
    for (const Criterion* c : verdict.failed()) {
        if (!std::exchange(first, false))
            json += ',';
        json += "{\"criterion\":" + jsonString(c->id) + ",\"name\":" + jsonString(c->name) +
                ",\"detail\":" + jsonString(c->detail) + "}";
    }
    return json + "]";
}

}  // namespace

std::string formatSummary(const RunSummary& summary, const Verdict& verdict, int exitStatus,
                          const Style& style, const RunEnd& end) {
    if (style.json) {
        std::string object = summaryJson(summary);
        // Needs summaryJson to end in the brace itself, with no line end after it; otherwise the
        // fields below would land outside the object.
        object.pop_back();  // its closing brace
        object += verdictJson(verdict);
        if (!end.logError.empty())
            object += ",\"log_error\":" + jsonString(end.logError);
        if (!end.junitError.empty())
            object += ",\"junit_error\":" + jsonString(end.junitError);
        if (!end.timelineError.empty())
            object += ",\"timeline_error\":" + jsonString(end.timelineError);
        if (!end.reportError.empty())
            object += ",\"report_error\":" + jsonString(end.reportError);
        // The first of the two braces closes the summary object, in place of the one removed
        // above, so exit_status is a field of the summary. The second closes the outer object.
        return "{\"summary\":" + object + ",\"exit_status\":" + std::to_string(exitStatus) + "}}\n";
    }
    // Nothing is put between these parts, so summaryText and verdictLine have to end their own
    // last lines.
    std::string text = "--- summary\n" + summaryText(summary);
    text += verdictLine(verdict);
    if (!end.logError.empty())
        text += "log file:      not written completely: " + end.logError + "\n";
    if (!end.junitError.empty())
        text += "junit file:    not written completely: " + end.junitError + "\n";
    if (!end.timelineError.empty())
        text += "timeline file: not written completely: " + end.timelineError + "\n";
    if (!end.reportError.empty())
        text += "report file:   not written completely: " + end.reportError + "\n";
    return text + "exit status:   " + std::to_string(exitStatus) + "\n";
}

std::string formatProgress(const QDateTime& time, const RunSummary& summary, const Style& style) {
    const RunTally& t = summary.tally;
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    if (style.json) {
        // JSON gives the errors per step, as an array in step order, where the text line gives
        // their totals. Steps without errors keep their 0, so an entry's position tells its step.
        const auto steps = [&n](const std::vector<std::int64_t>& perStep) {
            std::string list;
            for (const std::int64_t v : perStep)
                list += (list.empty() ? "" : ",") + n(v);
            return "[" + list + "]";
        };
        return "{\"progress\":{\"time\":\"" + isoTime(time) + "\",\"cycles\":" + n(t.cycles) +
               ",\"right_cycles\":" + n(t.rightCycles) + ",\"right_replies\":" + n(t.rightReplies) +
               ",\"wrong_replies\":" + steps(t.wrongReplies) +
               ",\"time_outs\":" + steps(t.timeOuts) +
               ",\"elapsed_s\":" + secondsText(summary.seconds()) + "}}\n";
    }
    return time.toString(QStringLiteral("HH:mm:ss")).toStdString() + " --- progress: cycles " +
           n(t.cycles) + " (" + n(t.rightCycles) + " right), right replies " + n(t.rightReplies) +
           ", wrong replies " + n(t.wrongTotal()) + ", time-outs " + n(t.timeOutTotal()) +
           ", elapsed " + secondsText(summary.seconds()) + " s (" + clockText(summary.seconds()) +
           ")\n";
}

int worseExitStatus(int a, int b) {
    // The numbers of the statuses are not in order of badness, so they are ranked first. Of 4
    // (output) and 1 (fault), the ranks are 1 and 2 and the result is 1, although 4 is the larger
    // number. kExitUsage and any unknown status fall to the default and outrank the rest.
    const auto badness = [](int status) {
        switch (status) {
            case kExitPass:
                return 0;
            case kExitOutput:
                return 1;
            case kExitFault:
                return 2;
            case kExitPort:
                return 3;
            default:
                return 4;
        }
    };
    return badness(b) > badness(a) ? b : a;
}

std::string withPort(std::string_view text, std::string_view port, const Style& style) {
    // The JSON head brings its own opening brace and ends in a comma, so it replaces a line's
    // first brace: {"time":... becomes {"port":"ttyUSB0","time":.... The object must have at least
    // one field for that comma to separate.
    const std::string head =
        style.json ? "{\"port\":" + jsonString(port) + "," : escapeControlBytes(port) + ": ";
    std::string out;
    out.reserve(text.size() + head.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        // The line end stays part of the line, and a last line without one is taken up to the end
        // of the text. As `start` is still inside the text, a line has at least one character,
        // which front() below needs.
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        const std::string_view line = text.substr(start, end - start);
        // Every JSON line is an object; anything else would go out as it is.
        if (!style.json || line.front() == '{')
            out += head;
        out.append(style.json && line.front() == '{' ? line.substr(1) : line);
        start = end;
    }
    return out;
}

std::string formatAllPorts(const std::vector<PortStatus>& ports, const Style& style) {
    // kExitPass has the lowest rank, so starting from it changes no result; an empty list of ports
    // gives a pass.
    int worst = kExitPass;
    for (const PortStatus& p : ports)
        worst = worseExitStatus(worst, p.exitStatus);
    std::string each;
    for (const PortStatus& p : ports) {
        if (!each.empty())
            each += style.json ? "," : ", ";
        each += style.json ? "{\"port\":" + jsonString(p.port) +
                                 ",\"exit_status\":" + std::to_string(p.exitStatus) + "}"
                           : escapeControlBytes(p.port) + " " + std::to_string(p.exitStatus);
    }
    if (style.json)
        return "{\"all_ports\":{\"exit_status\":" + std::to_string(worst) + ",\"ports\":[" + each +
               "]}}\n";
    return "--- all ports: exit status " + std::to_string(worst) + " (" + each + ")\n";
}

}  // namespace tolv::cli
