#include "cli/output.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ui/core/escape.h"

namespace tolv::cli {

namespace {

std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

std::string steps(const std::array<std::int64_t, 3>& perStep, bool json) {
    if (json) {
        return "[" + std::to_string(perStep[0]) + "," + std::to_string(perStep[1]) + "," +
               std::to_string(perStep[2]) + "]";
    }
    return std::to_string(perStep[0] + perStep[1] + perStep[2]) +
           " (step 1: " + std::to_string(perStep[0]) + ", step 2: " + std::to_string(perStep[1]) +
           ", step 3: " + std::to_string(perStep[2]) + ")";
}

// Always with a decimal point: Qt puts the process in the user's locale, whose printf may
// write a comma, and JSON would not take that.
std::string seconds1(double seconds) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    return {text, end.ptr};
}

std::string clockTime(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

}  // namespace

std::string formatEntry(const QDateTime& time, std::string_view message, const Style& style) {
    if (style.json) {
        // With the offset, so entries from either side of a clock change stay in order.
        const QDateTime stamped = time.toOffsetFromUtc(time.offsetFromUtc());
        return "{\"time\":\"" + latin1(stamped.toString(Qt::ISODateWithMs)) +
               "\",\"message\":" + jsonString(message) + "}\n";
    }
    std::string line = latin1(time.toString(QStringLiteral("HH:mm:ss")));
    line += ' ';
    if (style.raw) {
        line.append(message);
    } else {
        line += escapeControls(message);
    }
    line += '\n';
    return line;
}

std::string formatSummary(const RunTally& tally, double seconds, int exitStatus,
                          const Style& style) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    if (style.json) {
        return "{\"summary\":{\"cycles\":" + n(tally.cycles) +
               ",\"right_cycles\":" + n(tally.rightCycles) + ",\"requests\":" + n(tally.requests) +
               ",\"right_replies\":" + n(tally.rightReplies) +
               ",\"wrong_replies\":" + steps(tally.wrongReplies, true) +
               ",\"time_outs\":" + steps(tally.timeOuts, true) +
               ",\"duration_s\":" + seconds1(seconds) + ",\"exit_status\":" + n(exitStatus) +
               "}}\n";
    }
    return "--- summary\n"
           "cycles:        " +
           n(tally.cycles) + " (" + n(tally.rightCycles) + " right)\n" +
           "requests:      " + n(tally.requests) + "\n" +
           "right replies: " + n(tally.rightReplies) + "\n" +
           "wrong replies: " + steps(tally.wrongReplies, false) + "\n" +
           "time-outs:     " + steps(tally.timeOuts, false) + "\n" +
           "duration:      " + seconds1(seconds) + " s (" + clockTime(seconds) + ")\n" +
           "exit status:   " + n(exitStatus) + "\n";
}

int exitStatus(const RunTally& tally) {
    return tally.clean() ? 0 : 1;
}

}  // namespace tolv::cli
