/*
 * Turns the text of a profile file into a DeviceProfile and back. Parsing first splits the text
 * into sections and entries, which are views into the caller's text, then runs a fixed chain of
 * checks and readers; the first failure stops the chain and leaves one error with its place.
 * Version and names are checked before the other values are read, and the reply ending is read
 * before the steps, because their replies are checked against it. Byte values share one notation,
 * read by parseBytes() and written by printBytes().
 */
#include "poll/profiletext.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "common/asciicase.h"
#include "common/escape.h"
#include "common/initext.h"
#include "common/strtoint.h"

namespace tolv {

namespace {

// Value of one hex digit in either case, or -1 for another character, so that the caller can tell
// "no digit" from the digit 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char f = foldAscii(c);
    return f >= 'a' && f <= 'f' ? f - 'a' + 10 : -1;
}

// One Key=Value line. Both views point into the text being parsed, so an entry must not outlive
// that text; what goes into the profile or an error is copied to a std::string first.
struct Entry {
    std::string_view key;
    std::string_view value;
    std::int32_t line = 0;
};

struct Section {
    std::string_view name;
    std::int32_t line = 0;
    std::vector<Entry> entries;

    // The pointer is into `entries` and is good until the next push_back. Keys differing only in
    // ASCII case count as the same key, which is also how readSections() finds duplicates.
    const Entry* find(std::string_view key) const {
        for (const Entry& e : entries) {
            if (sameAsciiCaseBlind(e.key, key))
                return &e;
        }
        return nullptr;
    }
};

// One choice of a word-valued key: the word as written by printProfile and its value.
template <class T>
struct Word {
    std::string_view word;
    T value;
};

constexpr std::array<Word<Parity>, 3> kParities = {
    {{"None", Parity::None}, {"Even", Parity::Even}, {"Odd", Parity::Odd}}};
constexpr std::array<Word<FlowControl>, 3> kFlowControls = {{{"None", FlowControl::None},
                                                             {"RtsCts", FlowControl::RtsCts},
                                                             {"XonXoff", FlowControl::XonXoff}}};
// For writing only: reading takes any number from 1 to 2 as well (stopBits()).
constexpr std::array<Word<StopBits>, 3> kStopBits = {
    {{"1", StopBits::One}, {"1.5", StopBits::OnePointFive}, {"2", StopBits::Two}}};
constexpr std::array<Word<bool>, 2> kLevels = {{{"On", true}, {"Off", false}}};
constexpr std::array<Word<ReplyEnd::Kind>, 3> kReplyEnds = {{{"Byte", ReplyEnd::Kind::Byte},
                                                             {"Length", ReplyEnd::Kind::Length},
                                                             {"Silence", ReplyEnd::Kind::Silence}}};

// The way back from value to word, for printing and for messages. A value without a row comes out
// as the first word of the table, so a new enum value needs its row or it would be written as
// something else.
template <class T, std::size_t N>
std::string_view wordOf(const std::array<Word<T>, N>& words, T value) {
    for (const auto& w : words) {
        if (w.value == value)
            return w.word;
    }
    return words.front().word;
}

// The choices as a message lists them: three words give "None, Even or Odd", two give "On or Off".
// The last word is the one with i + 1 == N, and it gets " or " in place of the comma.
template <class T, std::size_t N>
std::string wordList(const std::array<Word<T>, N>& words) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            list += i + 1 == N ? " or " : ", ";
        list += words[i].word;
    }
    return list;
}

// A name or value of the file as a message shows it: whole, whatever bytes it holds (a NUL
// would end the message where it is printed as a C string, a control byte would act on the
// terminal), and in the notation the profile itself uses for bytes.
std::string shown(std::string_view text) {
    return escapeControls(text);
}

// Holds the state of one parse. It keeps views of the text and the file name, so both must live
// until run() returns. sections_ is filled by readSections() and not changed afterwards, which
// lets the later steps keep pointers to its elements.
class Parser {
  public:
    Parser(std::string_view text, std::string_view fileName) : text_(text), file_(fileName) {}

    ProfileParse run() {
        ProfileParse result;
        DeviceProfile profile;
        // The order matters: checkNames() bounds the step numbers readSteps() uses as indices, and
        // readProfile() relies on checkVersion() having found [Profile]. Since && stops at the
        // first false, error_ describes the first mistake, and a half-filled profile is dropped
        // instead of returned.
        if (readSections() && checkVersion() && checkNames() && readProfile(profile) &&
            readLine(profile.line) && readPoll(profile) && readSteps(profile)) {
            result.profile = std::move(profile);
        } else {
            result.error = error_;
        }
        return result;
    }

  private:
    // Records the error and returns false, so a check can end with "return fail(...)". The reason
    // is an owned string because it is built from temporaries.
    bool fail(std::int32_t line, std::string reason) {
        error_.file = std::string(file_);
        error_.line = line;
        error_.reason = std::move(reason);
        return false;
    }

    // The sections and their key lines, with their line numbers; only what the dialect itself
    // forbids a profile is refused here.
    bool readSections() {
        std::string_view text = text_;
        // substr() shortens itself to what is there, so a text shorter than the mark compares
        // unequal and needs no length check.
        if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            text.remove_prefix(kByteOrderMark.size());
        std::size_t pos = 0;
        std::int32_t number = 0;
        while (pos < text.size()) {
            std::size_t end = text.find_first_of("\r\n", pos);
            if (end == text.npos)
                end = text.size();
            const std::string_view line = trimIni(text.substr(pos, end - pos));
            pos = end;
            // CR LF is one line break, a lone CR or LF is one too. In "AB\r\nCD" the first line
            // ends at 2 and pos moves to 4; taking only one byte there would count an extra empty
            // line and shift the numbers in later messages.
            if (pos < text.size())
                pos +=
                    (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2u : 1u;
            ++number;
            // Blank and comment lines are skipped after they were counted, so the numbers match
            // what an editor shows. A ';' starts a comment only at the front of the line; further
            // on it belongs to the value, as in "=0000;".
            if (line.empty() || line.front() == ';')
                continue;
            // A header lacking its ']' is not recognised here and falls through to the key rules,
            // where it is refused unless it happens to read as Key=Value.
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                const std::string_view name = trimIni(line.substr(1, line.size() - 2));
                for (const Section& s : sections_) {
                    if (sameAsciiCaseBlind(s.name, name)) {
                        return fail(number, "section [" + shown(name) +
                                                "] given twice (first on line " +
                                                std::to_string(s.line) + ")");
                    }
                }
                sections_.push_back(Section{name, number, {}});
                continue;
            }
            if (sections_.empty())
                return fail(number, "text ahead of the first section header");
            // The first '=' divides the line, so a value may hold more of them: "Reply==0000;" has
            // the key Reply and the value "=0000;".
            const std::size_t eq = line.find('=');
            if (eq == line.npos || trimIni(line.substr(0, eq)).empty())
                return fail(number, "not a Key=Value line");
            Section& section = sections_.back();
            const Entry entry{trimIni(line.substr(0, eq)), trimIni(line.substr(eq + 1)), number};
            // Looked up before the push_back below, which may move the entries and leave `first`
            // dangling.
            if (const Entry* first = section.find(entry.key)) {
                return fail(number, shown(entry.key) + " given twice in [" + shown(section.name) +
                                        "] (first on line " + std::to_string(first->line) + ")");
            }
            section.entries.push_back(entry);
        }
        // The place reported for something the file lacks altogether, such as a section. An empty
        // text has no lines, so 1 stands in.
        lastLine_ = number > 0 ? number : 1;
        return true;
    }

    // The quiet lookup: null without an error. required() is the one that also records what is
    // missing.
    const Section* section(std::string_view name) const {
        for (const Section& s : sections_) {
            if (sameAsciiCaseBlind(s.name, name))
                return &s;
        }
        return nullptr;
    }

    // The version comes first: a file of another version may hold sections and keys this one
    // does not know, and the version is then the one thing worth saying.
    bool checkVersion() {
        const Section* profile = section("Profile");
        if (profile == nullptr)
            return fail(1, "no [Profile] section");
        const Entry* version = profile->find("Version");
        if (version == nullptr)
            return fail(profile->line, "[Profile] has no Version");
        // A value that is no number yields an empty optional, which compares unequal to the
        // version and so is refused like a wrong number.
        if (parseInt32(version->value) != kProfileVersion) {
            return fail(version->line, "unknown Version=" + shown(version->value) +
                                           ": this program reads version " +
                                           std::to_string(kProfileVersion));
        }
        return true;
    }

    // Step number of a section named "Step<n>": n, 0 for no step section, -1 for a number out
    // of range.
    static std::int32_t stepNumber(std::string_view name) {
        // The length test also guarantees that `digits` is not empty, which front() below needs.
        // "Step" alone is therefore no step section.
        if (name.size() <= 4 || !sameAsciiCaseBlind(name.substr(0, 4), "Step"))
            return 0;
        const std::string_view digits = name.substr(4);
        // Three digits at most, so the conversion below cannot overflow and its result can be
        // dereferenced unchecked. "Step999" gives 999 and is refused as too many steps; "Step1000"
        // and "Step1a" give 0 and are reported as unknown sections.
        if (digits.size() > 3 || digits.find_first_not_of("0123456789") != digits.npos)
            return 0;
        // Refuses "Step0", and "Step01" too: otherwise [Step1] and [Step01] would pass the
        // duplicate check as different names and yet mean the same step.
        if (digits.front() == '0')
            return -1;
        return *parseInt32(digits);
    }

    // Refuses sections and keys the format does not have, ahead of the reading of values. A
    // misspelt key is thus reported as unknown at its own line, and not as a missing key at the
    // section header. A new key must be added to its list here as well as to its reader.
    bool checkNames() {
        static constexpr std::string_view kProfileKeys[] = {"Version", "Name"};
        static constexpr std::string_view kLineKeys[] = {
            "Speed", "DataBits", "Parity", "StopBits", "FlowControl", "RTS", "DTR"};
        static constexpr std::string_view kPollKeys[] = {"PeriodMs", "ReplyEnd", "EndByte",
                                                         "ReplyLength", "SilenceMs"};
        static constexpr std::string_view kStepKeys[] = {"Request", "Reply"};
        for (const Section& s : sections_) {
            std::vector<std::string_view> keys;
            if (sameAsciiCaseBlind(s.name, "Profile")) {
                keys.assign(std::begin(kProfileKeys), std::end(kProfileKeys));
            } else if (sameAsciiCaseBlind(s.name, "Line")) {
                keys.assign(std::begin(kLineKeys), std::end(kLineKeys));
            } else if (sameAsciiCaseBlind(s.name, "Poll")) {
                keys.assign(std::begin(kPollKeys), std::end(kPollKeys));
            } else if (const std::int32_t step = stepNumber(s.name); step != 0) {
                const std::string steps = std::to_string(DeviceProfile::kMaxSteps);
                if (step < 0) {
                    return fail(s.line, "[" + shown(s.name) +
                                            "]: steps are numbered [Step1] to [Step" + steps + "]");
                }
                if (step > static_cast<std::int32_t>(DeviceProfile::kMaxSteps)) {
                    return fail(s.line, "[" + shown(s.name) + "]: more than " + steps + " steps");
                }
                keys.assign(std::begin(kStepKeys), std::end(kStepKeys));
            } else {
                return fail(s.line, "unknown section [" + shown(s.name) + "]");
            }
            for (const Entry& e : s.entries) {
                bool known = false;
                for (const std::string_view k : keys)
                    known = known || sameAsciiCaseBlind(k, e.key);
                if (!known) {
                    return fail(e.line,
                                "unknown key " + shown(e.key) + " in [" + shown(s.name) + "]");
                }
            }
        }
        return true;
    }

    // Returns null with the error already recorded, so callers simply return false and must not
    // call fail() again, which would overwrite it.
    const Section* required(std::string_view name) {
        const Section* s = section(name);
        if (s == nullptr)
            fail(lastLine_, "no [" + shown(name) + "] section");
        return s;
    }

    const Entry* required(const Section& s, std::string_view key) {
        const Entry* e = s.find(key);
        if (e == nullptr)
            fail(s.line, "[" + shown(s.name) + "] has no " + std::string(key));
        return e;
    }

    // Both limits are inclusive. On failure `out` keeps its old value and the error names the
    // allowed range. A missing key fails as well: the defaults in the profile's structs do not
    // stand in for keys left out of the file.
    bool number(const Section& s, std::string_view key, std::int32_t low, std::int32_t high,
                std::int32_t& out) {
        const Entry* e = required(s, key);
        if (e == nullptr)
            return false;
        const auto value = parseInt32(e->value);
        if (!value || *value < low || *value > high) {
            return fail(e->line, std::string(key) + "=" + shown(e->value) + ": a number from " +
                                     std::to_string(low) + " to " + std::to_string(high) +
                                     " is needed");
        }
        out = *value;
        return true;
    }

    // 1 or 2, and 1.5, which a UART makes of two with 5 data bits anyway.
    bool stopBits(const Section& s, StopBits& out) {
        const Entry* e = s.find("StopBits");
        // Taken ahead of number(), which reads whole numbers. A missing StopBits also goes on to
        // number(), which reports it.
        if (e != nullptr && e->value == "1.5") {
            out = StopBits::OnePointFive;
            return true;
        }
        std::int32_t count = 0;
        if (!number(s, "StopBits", 1, 2, count))
            return false;
        out = count == 2 ? StopBits::Two : StopBits::One;
        return true;
    }

    template <class T, std::size_t N>
    bool word(const Section& s, std::string_view key, const std::array<Word<T>, N>& words, T& out) {
        const Entry* e = required(s, key);
        if (e == nullptr)
            return false;
        for (const auto& w : words) {
            if (sameAsciiCaseBlind(w.word, e->value)) {
                out = w.value;
                return true;
            }
        }
        return fail(e->line, std::string(key) + "=" + shown(e->value) + ": " + wordList(words) +
                                 " is needed");
    }

    // Reads one byte-valued key. `anyByte` says whether <?> is allowed: true for a Reply, false
    // for a Request and the EndByte, which need definite bytes. The size is checked after
    // decoding, so "<STX>" counts as one byte and not five. A result that passes is not empty, and
    // checkReplyEnd() depends on that.
    bool bytes(const Entry& e, bool anyByte, ExpectedReply& out) {
        std::string reason;
        auto parsed = parseBytes(e.value, anyByte, &reason);
        if (!parsed)
            return fail(e.line, shown(e.key) + ": " + reason);
        if (parsed->empty())
            return fail(e.line, shown(e.key) + " is empty");
        if (parsed->size() > kMaxFrameSize) {
            return fail(e.line, shown(e.key) + " is longer than " + std::to_string(kMaxFrameSize) +
                                    " bytes");
        }
        out = std::move(*parsed);
        return true;
    }

    bool readProfile(DeviceProfile& profile) {
        const Section& s = *section("Profile");
        const Entry* name = required(s, "Name");
        if (name == nullptr)
            return false;
        if (name->value.empty())
            return fail(name->line, "Name is empty");
        for (const char c : name->value) {
            // The cast keeps bytes from 0x80 up out of this test. Where char is signed they would
            // be negative, hence below 0x20, and a name with a UTF-8 letter beyond ASCII would be
            // refused.
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
                return fail(name->line, "Name holds a control byte");
        }
        profile.name = std::string(name->value);
        return true;
    }

    // Reads the keys in a fixed order, so with several bad values the message is about the first
    // in this chain, not the first in the file.
    bool readLine(LineSettings& line) {
        const Section* s = required("Line");
        return s != nullptr &&
               number(*s, "Speed", LineSettings::kMinSpeed, LineSettings::kMaxSpeed, line.speed) &&
               number(*s, "DataBits", 5, 8, line.dataBits) &&
               word(*s, "Parity", kParities, line.parity) && stopBits(*s, line.stopBits) &&
               word(*s, "FlowControl", kFlowControls, line.flowControl) &&
               word(*s, "RTS", kLevels, line.rts) && word(*s, "DTR", kLevels, line.dtr);
    }

    bool readPoll(DeviceProfile& profile) {
        const Section* s = required("Poll");
        // PeriodMs is read here because the SilenceMs limit below is compared with it, and the
        // kind because it decides which other key is needed.
        if (s == nullptr ||
            !number(*s, "PeriodMs", DeviceProfile::kMinPeriodMs, DeviceProfile::kMaxPeriodMs,
                    profile.periodMs) ||
            !word(*s, "ReplyEnd", kReplyEnds, profile.replyEnd.kind)) {
            return false;
        }
        // Each way of ending a reply has its one key; a key of another way would be ignored
        // silently, which hides a mistake.
        struct Own {
            ReplyEnd::Kind kind;
            std::string_view key;
        };
        static constexpr Own kOwn[] = {{ReplyEnd::Kind::Byte, "EndByte"},
                                       {ReplyEnd::Kind::Length, "ReplyLength"},
                                       {ReplyEnd::Kind::Silence, "SilenceMs"}};
        const ReplyEnd::Kind kind = profile.replyEnd.kind;
        // With ReplyEnd=Length, an EndByte line stops the parse with "EndByte belongs to
        // ReplyEnd=Byte, not to ReplyEnd=Length". The key of the chosen kind passes this loop even
        // if it is missing; the switch below reports that.
        for (const Own& own : kOwn) {
            const Entry* e = s->find(own.key);
            if (own.kind != kind && e != nullptr) {
                return fail(e->line,
                            std::string(own.key) + " belongs to ReplyEnd=" +
                                std::string(wordOf(kReplyEnds, own.kind)) +
                                ", not to ReplyEnd=" + std::string(wordOf(kReplyEnds, kind)));
            }
        }
        ReplyEnd& end = profile.replyEnd;
        switch (kind) {
            case ReplyEnd::Kind::Byte: {
                const Entry* e = required(*s, "EndByte");
                ExpectedReply byte;
                if (e == nullptr || !bytes(*e, false, byte))
                    return false;
                // bytes() has ruled out an empty value, so this catches two or more, such as
                // "<CR><LF>".
                if (byte.size() != 1)
                    return fail(e->line, "EndByte: one byte is needed");
                end.byte = byte.byteAt(0);
                return true;
            }
            case ReplyEnd::Kind::Length:
                return number(*s, "ReplyLength", 1, static_cast<std::int32_t>(kMaxFrameSize),
                              end.length);
            case ReplyEnd::Kind::Silence:
                if (!number(*s, "SilenceMs", 1, 60000, end.silenceMs))
                    return false;
                // With PeriodMs=500, 499 passes and 500 fails: the next poll would be due before
                // the line had been quiet long enough to end a reply. The find() below cannot
                // return null, since number() has just read that key.
                if (end.silenceMs >= profile.periodMs) {
                    return fail(s->find("SilenceMs")->line,
                                "SilenceMs must be shorter than PeriodMs");
                }
                return true;
        }
        return false;
    }

    // A reply that can never be cut from the line as written is a mistake in the profile.
    bool checkReplyEnd(const Entry& e, const ExpectedReply& reply, const ReplyEnd& end) {
        if (end.kind == ReplyEnd::Kind::Length &&
            reply.size() != static_cast<std::size_t>(end.length)) {
            return fail(e.line, "Reply is " + std::to_string(reply.size()) +
                                    " bytes long, but ReplyLength is " +
                                    std::to_string(end.length));
        }
        if (end.kind != ReplyEnd::Kind::Byte)
            return true;
        const std::string mark = escapeControls(std::string_view(&end.byte, 1));
        // Cannot wrap below zero, because bytes() refuses an empty reply before this is called.
        const std::size_t last = reply.size() - 1;
        // A <?> in last place is refused as well, even though it would match the end byte: the
        // reply must name the byte that ends it.
        if (reply.isAnyByte(last) || reply.byteAt(last) != end.byte)
            return fail(e.line, "Reply must end with the EndByte " + mark);
        for (std::size_t i = 0; i < last; ++i) {
            // A <?> ahead of the end is let through, since its byte is not known here. With
            // EndByte=<LF>, the reply "A<LF>B<LF>" fails at byte 1, because the cut would leave
            // just "A<LF>".
            if (!reply.isAnyByte(i) && reply.byteAt(i) == end.byte) {
                return fail(e.line, "Reply holds the EndByte " + mark + " at byte " +
                                        std::to_string(i) +
                                        " (0-based), where the reply would be cut off");
            }
        }
        return true;
    }

    bool readSteps(DeviceProfile& profile) {
        // Indexed by step number, so the sections may stand in any order in the file. Slot 0 stays
        // unused, and checkNames() has already refused numbers above kMaxSteps, which would fall
        // outside the array.
        std::array<const Section*, DeviceProfile::kMaxSteps + 1> steps{};
        std::int32_t highest = 0;
        for (const Section& s : sections_) {
            const std::int32_t n = stepNumber(s.name);
            if (n > 0) {
                steps[static_cast<std::size_t>(n)] = &s;
                highest = std::max(highest, n);
            }
        }
        if (highest == 0)
            return fail(lastLine_, "no steps: [Step1] is missing");
        for (std::int32_t n = 1; n <= highest; ++n) {
            const Section* s = steps[static_cast<std::size_t>(n)];
            if (s == nullptr) {
                std::int32_t next = n + 1;
                // Ends at `highest` at the latest, whose slot is filled and which lies above n.
                // With [Step1] and [Step4], n is 2, next goes from 3 to 4, and the error points at
                // [Step4].
                while (steps[static_cast<std::size_t>(next)] == nullptr)
                    ++next;
                return fail(steps[static_cast<std::size_t>(next)]->line,
                            "missing step: [Step" + std::to_string(n) + "] comes before [Step" +
                                std::to_string(next) + "]");
            }
            ProfileStep step;
            ExpectedReply request;
            const Entry* r = required(*s, "Request");
            if (r == nullptr || !bytes(*r, false, request))
                return false;
            // The request was parsed with <?> forbidden, so its plain bytes are the whole of it.
            step.request = request.bytes();
            const Entry* e = required(*s, "Reply");
            if (e == nullptr || !bytes(*e, true, step.reply) ||
                !checkReplyEnd(*e, step.reply, profile.replyEnd)) {
                return false;
            }
            profile.steps.push_back(std::move(step));
        }
        return true;
    }

    std::string_view text_;
    std::string_view file_;
    std::vector<Section> sections_;
    std::int32_t lastLine_ = 1;
    ProfileError error_;
};

// Ends lines with CR LF, as the section headers in printProfile() do. The value is written as it
// stands, so callers put byte values through printBytes() first.
void appendKey(std::string& text, std::string_view key, std::string_view value) {
    text.append(key).append(1, '=').append(value).append("\r\n");
}

}  // namespace

// Gives "file:12: reason", or "file: reason" when the line is 0. Without a file name the reason
// stands alone and the line is left out.
std::string ProfileError::message() const {
    if (file.empty())
        return reason;
    std::string text = file;
    if (line > 0)
        text.append(":").append(std::to_string(line));
    return text.append(": ").append(reason);
}

// Decodes from left to right, with i at the next unread character. `reason` is written on failure
// without a null check, so callers must pass a string. Columns count from 1 within `text`, not
// within the line of the file. An empty text gives an empty result, not a failure; bytes() is what
// refuses it.
std::optional<ExpectedReply> parseBytes(std::string_view text, bool anyByte, std::string* reason) {
    ExpectedReply out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            *reason = "a raw byte at column " + std::to_string(i + 1) + "; write it as " +
                      escapeControls(text.substr(i, 1));
            return std::nullopt;
        }
        if (c != '<') {
            out.appendByte(c);
            ++i;
            continue;
        }
        // Tested before the search for '>', so that "<<STX>" gives the five characters "<STX>" and
        // not the control byte. A '>' on its own needs no escape and is taken literally.
        if (text.substr(i, 2) == "<<") {
            out.appendByte('<');
            i += 2;
            continue;
        }
        const std::size_t close = text.find('>', i + 1);
        const std::size_t open = text.find('<', i + 1);
        // Another '<' ahead of the '>' means this one was left open. In "<STX<ETX>" the next '<'
        // is at 4 and the '>' at 8, so the error names column 1 instead of an unknown byte
        // "STX<ETX".
        if (close == text.npos || (open != text.npos && open < close)) {
            *reason = "a '<' without its '>' at column " + std::to_string(i + 1) +
                      " (a '<' itself is written <<)";
            return std::nullopt;
        }
        const std::string_view name = text.substr(i + 1, close - i - 1);
        // -1 means "not found yet"; 0 would not do, because NUL is a valid result.
        int byte = -1;
        if (name == "?") {
            if (!anyByte) {
                *reason = "<?> (any byte) at column " + std::to_string(i + 1) +
                          " belongs in a Reply only";
                return std::nullopt;
            }
            out.appendAnyByte();
            i = close + 1;
            continue;
        }
        if (name.size() == 3 && foldAscii(name[0]) == 'x' && hexValue(name[1]) >= 0 &&
            hexValue(name[2]) >= 0) {
            // "<x1F>" gives 1 * 16 + 15 = 31. The 'x' and the digits may be in either case, but
            // there must be exactly two digits.
            byte = hexValue(name[1]) * 16 + hexValue(name[2]);
        }
        for (int b = 0; b < 256 && byte < 0; ++b) {
            const std::string_view control = controlName(static_cast<unsigned char>(b));
            // The test for an empty name keeps "<>" from matching the first byte that has no
            // control name.
            if (!control.empty() && sameAsciiCaseBlind(control, name))
                byte = b;
        }
        if (byte < 0) {
            *reason = "unknown byte <" + shown(name) + "> at column " + std::to_string(i + 1) +
                      " (a control byte by its name like <STX>, any byte as <xHH>, a '<' as <<)";
            return std::nullopt;
        }
        out.appendByte(static_cast<char>(byte));
        i = close + 1;
    }
    return out;
}

std::string printBytes(const ExpectedReply& bytes) {
    std::string text;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes.byteAt(i);
        if (bytes.isAnyByte(i))
            text += "<?>";
        else if (c == ' ' && (i == 0 || i + 1 == n))
            text += "<x20>";
        else
            text += escapeControls(std::string_view(&c, 1));
    }
    return text;
}

ProfileParse parseProfile(std::string_view text, std::string_view fileName) {
    return Parser(text, fileName).run();
}

// Writes sections and keys under the names checkNames() accepts. Nothing is validated here, so a
// profile that breaks the parser's rules, for instance one without steps, gives text that
// parseProfile() refuses.
std::string printProfile(const DeviceProfile& profile) {
    std::string text = "[Profile]\r\n";
    appendKey(text, "Version", std::to_string(kProfileVersion));
    appendKey(text, "Name", profile.name);

    const LineSettings& line = profile.line;
    text += "\r\n[Line]\r\n";
    appendKey(text, "Speed", std::to_string(line.speed));
    appendKey(text, "DataBits", std::to_string(line.dataBits));
    appendKey(text, "Parity", wordOf(kParities, line.parity));
    appendKey(text, "StopBits", wordOf(kStopBits, line.stopBits));
    appendKey(text, "FlowControl", wordOf(kFlowControls, line.flowControl));
    appendKey(text, "RTS", wordOf(kLevels, line.rts));
    appendKey(text, "DTR", wordOf(kLevels, line.dtr));

    const ReplyEnd& end = profile.replyEnd;
    text += "\r\n[Poll]\r\n";
    appendKey(text, "PeriodMs", std::to_string(profile.periodMs));
    appendKey(text, "ReplyEnd", wordOf(kReplyEnds, end.kind));
    // Writes just the key of the chosen kind, because readPoll() refuses the keys of the other
    // two.
    switch (end.kind) {
        case ReplyEnd::Kind::Byte:
            appendKey(text, "EndByte", printBytes(ExpectedReply(std::string_view(&end.byte, 1))));
            break;
        case ReplyEnd::Kind::Length:
            appendKey(text, "ReplyLength", std::to_string(end.length));
            break;
        case ReplyEnd::Kind::Silence:
            appendKey(text, "SilenceMs", std::to_string(end.silenceMs));
            break;
    }

    for (std::size_t i = 0; i < profile.steps.size(); ++i) {
        // The vector counts from 0 and the sections from 1, without gaps, as readSteps() demands.
        text += "\r\n[Step" + std::to_string(i + 1) + "]\r\n";
        appendKey(text, "Request", printBytes(ExpectedReply(profile.steps[i].request)));
        appendKey(text, "Reply", printBytes(profile.steps[i].reply));
    }
    return text;
}

}  // namespace tolv
