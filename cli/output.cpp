/*
 * Turns log entries, wrong replies and the end of a run into text ready to print, as plain lines
 * or as one JSON object per line, and works out the exit status. The longer JSON forms are built
 * on shorter ones: the closing brace of a finished object is cut off and more members are
 * appended. They therefore depend on how formatEntry() and summaryJson() end their strings.
 */
#include "cli/output.h"

#include "common/escape.h"

namespace tolv::cli {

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
    // formatEntry() must go on ending a JSON entry in exactly these two characters, or the members
    // added below land outside the object.
    entry.resize(entry.size() - 2);  // "}\n"
    entry += ",\"step\":" + std::to_string(reply.step) +
             ",\"expected\":" + jsonString(escapeControls(reply.expected)) +
             ",\"received\":" + jsonString(escapeControls(reply.received)) +
             ",\"first_difference\":" +
             (c.firstDifference() ? std::to_string(*c.firstDifference()) : "null");
    if (const std::int32_t other = reply.replyOfOtherStep())
        entry += ",\"reply_of_step\":" + std::to_string(other);
    entry += "}\n";
    return entry;
}

std::string formatSummary(const RunSummary& summary, int exitStatus, const Style& style,
                          const std::string& logError) {
    if (style.json) {
        std::string object = summaryJson(summary);
        object.pop_back();  // its closing brace
        if (!logError.empty())
            object += ",\"log_error\":" + jsonString(logError);
        // The exit status goes inside the summary object, so two braces close here: the one popped
        // above and the outer one.
        return "{\"summary\":" + object + ",\"exit_status\":" + std::to_string(exitStatus) + "}}\n";
    }
    std::string text = "--- summary\n" + summaryText(summary);
    if (!logError.empty())
        text += "log file:      not written completely: " + logError + "\n";
    return text + "exit status:   " + std::to_string(exitStatus) + "\n";
}

int exitStatus(const RunTally& tally, const RunEnd& end) {
    // A fault outranks a log failure: wrong replies together with a failed log give kExitFault. A
    // clean tally without one right cycle is a fault too.
    if (!tally.clean() || tally.rightCycles == 0 || end.cutShort)
        return kExitFault;
    return end.logError.empty() ? kExitPass : kExitLog;
}

}  // namespace tolv::cli
