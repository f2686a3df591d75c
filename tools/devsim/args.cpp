#include "tools/devsim/args.h"

#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include "common/optionreader.h"
#include "poll/profiletext.h"

namespace devsim {

namespace {

std::optional<long long> parseNumber(const std::string& text, long long min, long long max) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

// The profile in the file at `path`, or nothing with the reason in `error`.
std::optional<tolv::DeviceProfile> readProfile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--profile: cannot read '" + path + "'";
        return std::nullopt;
    }
    std::string text;
    text.resize(tolv::kMaxProfileFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        error = "--profile: cannot read '" + path + "'";
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > tolv::kMaxProfileFileSize) {
        error = "--profile: '" + path + "' is larger than " +
                std::to_string(tolv::kMaxProfileFileSize) + " bytes, no profile";
        return std::nullopt;
    }
    tolv::ProfileParse parse = tolv::parseProfile(text, path);
    if (!parse.profile)
        error = parse.error.message();
    return std::move(parse.profile);
}

}  // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string& error) {
    // Steps are checked against the profile once the whole line is read: --profile may come
    // after them.
    constexpr long long kMaxSteps = tolv::DeviceProfile::kMaxSteps;
    CommandLine cl;
    Options& o = cl.options;
    tolv::OptionReader reader(args);
    while (reader.next()) {
        const std::string& name = reader.name();
        auto value = [&]() -> std::optional<std::string> {
            auto text = reader.value();
            if (!text)
                error = name + " needs a value";
            return text;
        };
        auto number = [&](long long min, long long max) -> std::optional<long long> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto n = parseNumber(*text, min, max);
            if (!n) {
                error = name + ": '" + *text + "' is not a number from " + std::to_string(min) +
                        " to " + std::to_string(max);
            }
            return n;
        };
        auto flag = [&]() {
            if (reader.hasInlineValue())
                error = name + " takes no value";
            return !reader.hasInlineValue();
        };
        std::optional<long long> n;

        if (name == "--profile") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            auto profile = readProfile(*text, error);
            if (!profile)
                return std::nullopt;
            o.profile = std::move(*profile);
        } else if (name == "--help" || name == "-h") {
            if (!flag())
                return std::nullopt;
            cl.help = true;
        } else if (name == "--verbose" || name == "-v") {
            if (!flag())
                return std::nullopt;
            cl.verbose = true;
        } else if (name == "--pace") {
            if (!flag())
                return std::nullopt;
            o.pace = true;
        } else if (name == "--noise") {
            if (!flag())
                return std::nullopt;
            o.noiseEvery = 1;
        } else if (name == "--port") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            if (text->empty()) {
                error = "--port needs a name";
                return std::nullopt;
            }
            cl.port = *text;
        } else if (name == "--link") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            if (text->empty()) {
                error = "--link needs a path";
                return std::nullopt;
            }
            cl.link = *text;
        } else if (name == "--unplug") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const std::size_t colon = text->find(':');
            const auto at = parseNumber(text->substr(0, colon), 0, INT_MAX);
            const auto away = colon == std::string::npos
                                  ? std::nullopt
                                  : parseNumber(text->substr(colon + 1), 1, INT_MAX);
            if (!at || !away) {
                error = "--unplug takes AT:FOR in milliseconds (2000:1500), not '" + *text + "'";
                return std::nullopt;
            }
            const Unplug next{static_cast<int>(*at), static_cast<int>(*away)};
            if (!cl.unplugs.empty() &&
                static_cast<long long>(cl.unplugs.back().atMs) + cl.unplugs.back().awayMs >
                    next.atMs) {
                error = "--unplug: '" + *text + "' begins before the one before it has ended";
                return std::nullopt;
            }
            cl.unplugs.push_back(next);
        } else if (name == "--silent") {
            if (!(n = number(1, kMaxSteps)))
                return std::nullopt;
            o.silentSteps.insert(static_cast<int>(*n));
        } else if (name == "--corrupt") {
            if (!(n = number(1, kMaxSteps)))
                return std::nullopt;
            o.corruptSteps.insert(static_cast<int>(*n));
        } else if (name == "--delay") {
            if (!(n = number(0, INT_MAX)))
                return std::nullopt;
            o.delayMs = static_cast<int>(*n);
        } else if (name == "--delay-step") {
            if (!(n = number(1, kMaxSteps)))
                return std::nullopt;
            o.delaySteps.insert(static_cast<int>(*n));
        } else if (name == "--split") {
            if (!(n = number(1, 30)))
                return std::nullopt;
            o.splitPieces = static_cast<int>(*n);
        } else if (name == "--gap") {
            if (!(n = number(0, INT_MAX)))
                return std::nullopt;
            o.gapMs = static_cast<int>(*n);
        } else if (name == "--nuls") {
            if (!(n = number(0, 1000)))
                return std::nullopt;
            o.nuls = static_cast<int>(*n);
        } else if (name == "--noise-every") {
            if (!(n = number(1, INT_MAX)))
                return std::nullopt;
            o.noiseEvery = static_cast<int>(*n);
        } else if (name == "--noise-step") {
            if (!(n = number(1, kMaxSteps)))
                return std::nullopt;
            o.noiseSteps.insert(static_cast<int>(*n));
        } else if (name == "--flood") {
            if (!(n = number(0, 100'000'000)))
                return std::nullopt;
            o.floodBytes = static_cast<std::size_t>(*n);
        } else if (name == "--flood-after") {
            if (!(n = number(1, INT_MAX)))
                return std::nullopt;
            o.floodAfter = static_cast<int>(*n);
        } else if (name == "--hangup-after") {
            if (!(n = number(0, INT_MAX)))
                return std::nullopt;
            o.hangupAfter = static_cast<int>(*n);
        } else if (name == "--hangup-step") {
            if (!(n = number(1, kMaxSteps)))
                return std::nullopt;
            o.hangupSteps.insert(static_cast<int>(*n));
        } else {
            error = "unknown argument '" + reader.argument() + "'";
            return std::nullopt;
        }
    }
    if (!cl.unplugs.empty() && !cl.link) {
        error = "--unplug needs --link PATH";
        return std::nullopt;
    }
    if (cl.link && cl.port) {
        error = "--link serves a pty, not --port";
        return std::nullopt;
    }
    if (!o.delaySteps.empty() && o.delayMs == 0) {
        error = "--delay-step needs --delay MS";
        return std::nullopt;
    }
    if (!o.noiseSteps.empty() && o.noiseEvery == 0) {
        error = "--noise-step needs --noise or --noise-every N";
        return std::nullopt;
    }
    if (!o.hangupSteps.empty() && !o.hangupAfter) {
        error = "--hangup-step needs --hangup-after N";
        return std::nullopt;
    }
    const int steps = static_cast<int>(o.profile.steps.size());
    const std::pair<const char*, const std::set<int>*> stepOptions[] = {
        {"--silent", &o.silentSteps},
        {"--corrupt", &o.corruptSteps},
        {"--delay-step", &o.delaySteps},
        {"--noise-step", &o.noiseSteps},
        {"--hangup-step", &o.hangupSteps}};
    for (const auto& [option, chosen] : stepOptions) {
        if (!chosen->empty() && *chosen->rbegin() > steps) {
            error = std::string(option) + ": step " + std::to_string(*chosen->rbegin()) +
                    " is not one of the profile's steps 1 to " + std::to_string(steps);
            return std::nullopt;
        }
    }
    return cl;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program + R"( [options]

Simulates the polled device: answers each request CMD1, CMD2, CMD3 (framed by LF, NUL bytes
dropped) with REPLY1, REPLY2, REPLY3. Any other line is counted and ignored. With --profile it is
the device of that profile instead.

By default a new pseudo-terminal is opened and its path printed on stdout as one line; point the
program at that path. Serves until SIGINT or SIGTERM, or until the port goes away.

  --profile FILE      be the device of this profile file: answer the request of each step
                      1..N with the step's reply, every "<?>" in it filled with a digit that
                      changes from reply to reply. Requests are framed by their last byte when
                      all share it (and hold it nowhere else), otherwise each is recognised as
                      soon as the bytes received end with it, what came before counted as
                      unknown. NUL bytes are dropped unless a request holds one
  --port NAME         serve a real serial port instead (a bare name means /dev/NAME), opened
                      raw at 9600 baud, 8 data bits, even parity, 1 stop bit (or the line of
                      the profile)
  --link PATH         make PATH a symlink to the pty (replaced if it exists) and print PATH
                      instead of the pty's own path; removed at the end
  --unplug AT:FOR     AT milliseconds after the first request, unplug the device: the pty is closed
                      (the program sees a hang-up) and the link removed; FOR milliseconds
                      later a new pty is opened and the link points to it. May be repeated,
                      in time order. Needs --link. Counters are printed for each pty
  --silent N          send no reply to request N (1..3, 1..N with a profile); may be repeated
  --corrupt N         flip one bit in a data byte of reply N (offset 18, or the middle fixed
                      byte of a shorter profile reply); the reply still ends as it should
                      (CR LF); may be repeated
  --delay MS          wait MS milliseconds before every reply
  --delay-step N      apply --delay only before reply N; may be repeated
                      (--delay-step 3 --delay 600: a late reply 3, after the next 500 ms tick)
  --split K           send each reply in K pieces (1..30) ...
  --gap MS            ... with MS milliseconds between two pieces (default 0)
  --nuls K            insert K NUL bytes, spread over each reply
  --noise             send the garbage line "?noise?\r\n" before every reply (with a profile
                      whose replies end with another byte: "?noise?" and that byte)
  --noise-every N     send it before every Nth reply only
  --noise-step N      send noise only before replies of step N, --noise-every counting that
                      step's replies alone; may be repeated
                      (--noise-every 2 --noise-step 3: before every second reply 3)
  --flood BYTES       send BYTES garbage bytes without any LF (or reply end byte), once,
                      right after ...
  --flood-after N     ... N complete cycles (default 1)
  --pace              send at the line rate: one byte every 11 bit times at 9600 baud
                      (about 1.146 ms), or the bits of a byte at the profile's speed
  --hangup-after N    after N complete cycles, hang up at the next request instead of
                      answering it: the pty (or port) is closed, like an unplugged adapter
  --hangup-step N     hang up only at a request of step N, so the steps before it in that
                      cycle are still answered; may be repeated
                      (--hangup-after 2 --hangup-step 3: at request 3 of the third cycle)
  --verbose, -v       log requests and replies on stderr (bytes escaped: \r \n \xHH)
  --help, -h          show this text

A cycle is complete when request 3 (the profile's last) has been handled (answered or left
silent on purpose).
All options combine. Exit codes: 0 after a signal or hang-up, 1 when the port fails, 2 for
bad arguments.
)";
}

}  // namespace devsim
