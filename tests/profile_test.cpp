/*
 * Turns device profile texts into profiles and back, and checks both the values read and the exact
 * file, line and reason of a refusal. Most parsing cases start from kBase, a valid text in which
 * text() swaps single lines, so a failure comes from the swapped lines alone. pattern() builds the
 * expected replies with open positions, which the parsing, printing and matching tests compare
 * against. The later tests print profiles and byte strings, read them back and look for the same
 * value, and the last one matches received bytes against expected replies. The tests share
 * constants and helpers but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "poll/frames.h"
#include "poll/profile.h"
#include "poll/profiletext.h"
#include "poll/replymatch.h"

namespace {

using tolv::DeviceProfile;
using tolv::ExpectedReply;

// A valid profile, one line per entry, so that a case can name the line it changes.
const std::vector<std::string> kBase = {
    "[Profile]",                 // 1
    "Version=1",                 // 2
    "Name=Test",                 // 3
    "[Line]",                    // 4
    "Speed=9600",                // 5
    "DataBits=8",                // 6
    "Parity=Even",               // 7
    "StopBits=1",                // 8
    "FlowControl=None",          // 9
    "RTS=On",                    // 10
    "DTR=On",                    // 11
    "[Poll]",                    // 12
    "PeriodMs=500",              // 13
    "ReplyEnd=Byte",             // 14
    "EndByte=<LF>",              // 15
    "[Step1]",                   // 16
    "Request=<ENQ>1<CR><LF>",    // 17
    "Reply=<STX>1<?><ETX><LF>",  // 18
    "[Step2]",                   // 19
    "Request=<ENQ>2<CR><LF>",    // 20
    "Reply=<STX>2<?><ETX><LF>",  // 21
};

// kBase with lines replaced (1-based); an empty replacement leaves a blank line, so the lines
// after it keep their numbers.
std::string text(const std::vector<std::pair<int, std::string>>& changes = {},
                 const std::string& lineEnd = "\r\n") {
    std::vector<std::string> lines = kBase;
    for (const auto& [line, replacement] : changes)
        lines[static_cast<std::size_t>(line - 1)] = replacement;
    // The last line gets a line end too, so a caller can append further sections directly.
    std::string out;
    for (const std::string& l : lines)
        out += l + lineEnd;
    return out;
}

// Builds a reply in which the 0-based positions in anyAt accept any byte. The character at such a
// position is a placeholder and is dropped: "1?2" with {1} gives a fixed 1, an open byte and a
// fixed 2. A '?' whose position is not listed stays a fixed question mark.
ExpectedReply pattern(const std::string& bytes, const std::vector<std::size_t>& anyAt = {}) {
    ExpectedReply r;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Looks the position up in the whole list, so the order of anyAt and repeated entries do
        // not matter, and a position past the end of bytes has no effect.
        bool any = false;
        for (const std::size_t a : anyAt)
            any = any || a == i;
        if (any)
            r.appendAnyByte();
        else
            r.appendByte(bytes[i]);
    }
    return r;
}

TEST(Profile, BaseTextReads) {
    const tolv::ProfileParse p = tolv::parseProfile(text(), "dev.ini");
    // Has to stop the test on failure, because the lines below dereference the profile.
    ASSERT_TRUE(p.profile) << p.error.message();
    EXPECT_EQ(p.profile->name, "Test");
    ASSERT_EQ(p.profile->steps.size(), 2u);
    // The literal is split after \x05 because a hex escape takes in every hex digit that follows:
    // "\x052" would be the single byte 0x52.
    EXPECT_EQ(p.profile->steps[1].request,
              "\x05"
              "2\r\n");
    EXPECT_EQ(p.profile->steps[1].reply, pattern("\x02"
                                                 "2?\x03\n",
                                                 {2}));
}

// Every value a [Line] key of its own kind takes, in any letter case, and what it gives.
TEST(Profile, LineValuesTable) {
    // The expected settings name one field and leave the rest at the defaults of LineSettings.
    // That works because the [Line] section of kBase spells out the same values as those defaults;
    // if either is changed alone, these rows fail.
    const struct {
        std::pair<int, std::string> change;
        tolv::LineSettings line;
    } cases[] = {
        {{7, "Parity=none"}, {.parity = tolv::Parity::None}},
        {{7, "Parity=ODD"}, {.parity = tolv::Parity::Odd}},
        {{8, "StopBits=2"}, {.stopBits = tolv::StopBits::Two}},
        {{8, "StopBits=1.5"}, {.stopBits = tolv::StopBits::OnePointFive}},
        {{9, "FlowControl=RtsCts"}, {.flowControl = tolv::FlowControl::RtsCts}},
        {{9, "FlowControl=XonXoff"}, {.flowControl = tolv::FlowControl::XonXoff}},
        {{9, "FlowControl=xonxoff"}, {.flowControl = tolv::FlowControl::XonXoff}},
        {{10, "RTS=Off"}, {.rts = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change.second);
        const tolv::ProfileParse p = tolv::parseProfile(text({c.change}), "dev.ini");
        ASSERT_TRUE(p.profile) << p.error.message();
        // Compares the whole line settings, so a key that also disturbed another field would be
        // caught.
        EXPECT_EQ(p.profile->line, c.line);
    }
}

// How the log and the run report name a line.
TEST(Profile, LineSettingsTextTable) {
    // The text is speed, data bits, parity letter and stop bits, so 19200, 7, Odd and Two give
    // "19200 7O2". Flow control is added after a blank, and None adds nothing.
    const struct {
        tolv::LineSettings line;
        const char* text;
    } cases[] = {
        {{}, "9600 8E1"},
        {{19200, 7, tolv::Parity::Odd, tolv::StopBits::Two, tolv::FlowControl::RtsCts},
         "19200 7O2 RTS/CTS"},
        {{300, 5, tolv::Parity::None, tolv::StopBits::OnePointFive, tolv::FlowControl::XonXoff},
         "300 5N1.5 XON/XOFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolv::lineSettingsText(c.line), c.text);
}

// A way to spoil the valid text and the refusal it must lead to. Where one change would break a
// second rule as well, the row blanks or changes more lines, so that the intended rule is the one
// reported.
struct ErrorCase {
    const char* name;
    std::vector<std::pair<int, std::string>> changes;
    int line;
    // The reason alone, without the file name and line that message() puts before it.
    std::string reason;
};

// Columns count from 1 in the value as written, not in decoded bytes: in "<ENQ>1<CRLF>" the name
// takes columns 1 to 5 and the digit column 6, so the unknown name is at column 7. The position of
// an EndByte inside a reply counts decoded bytes from 0 instead. The NUL inside Speed is added as
// a separate character, because "\000" in one literal would be a single octal escape and lose both
// zeros.
const ErrorCase kErrors[] = {
    {"text ahead of the sections", {{1, "Profile"}}, 1, "text ahead of the first section header"},
    {"not a key line", {{8, "StopBits 1"}}, 8, "not a Key=Value line"},
    {"key without name", {{8, "=1"}}, 8, "not a Key=Value line"},
    {"key twice", {{6, "speed=4800"}}, 6, "speed given twice in [Line] (first on line 5)"},
    {"section twice", {{19, "[step1]"}}, 19, "section [step1] given twice (first on line 16)"},
    {"no profile section", {{1, ""}, {2, ""}, {3, ""}}, 1, "no [Profile] section"},
    {"no version", {{2, ""}}, 1, "[Profile] has no Version"},
    {"unknown version", {{2, "Version=2"}}, 2, "unknown Version=2: this program reads version 1"},
    {"not a version", {{2, "Version=one"}}, 2, "unknown Version=one: this program reads version 1"},
    // A later version may have keys of its own: the version is what is wrong.
    {"unknown version and key",
     {{2, "Version=2"}, {5, "Baud=9600"}},
     2,
     "unknown Version=2: this program reads version 1"},
    {"unknown section", {{12, "[Polling]"}}, 12, "unknown section [Polling]"},
    {"unknown key", {{5, "Baud=9600"}}, 5, "unknown key Baud in [Line]"},
    {"key of another section", {{3, "Speed=9600"}}, 3, "unknown key Speed in [Profile]"},
    // A name or value is shown whole, its control bytes named: a NUL would cut the message
    // where it is printed, an escape sequence would act on the terminal.
    {"NUL in a key", {{5, std::string("Sp\0eed=9600", 11)}}, 5, "unknown key Sp<NUL>eed in [Line]"},
    {"escape in a key", {{5, "Sp\x1B[2Jeed=9600"}}, 5, "unknown key Sp<ESC>[2Jeed in [Line]"},
    {"NUL in a section", {{12, std::string("[Po\0ll]", 8)}}, 12, "unknown section [Po<NUL>ll]"},
    {"NUL in a value",
     {{5, std::string("Speed=96") + '\0' + "00"}},
     5,
     "Speed=96<NUL>00: a number from 50 to 4000000 is needed"},
    {"NUL in a byte name",
     {{17, std::string("Request=<C\0R>", 14)}},
     17,
     "Request: unknown byte <C<NUL>R> at column 1 (a control byte by its name like <STX>, any "
     "byte as <xHH>, a '<' as <<)"},
    {"empty name", {{3, "Name="}}, 3, "Name is empty"},
    {"no name", {{3, ""}}, 1, "[Profile] has no Name"},
    {"no line section",
     {{4, ""}, {5, ""}, {6, ""}, {7, ""}, {8, ""}, {9, ""}, {10, ""}, {11, ""}},
     21,
     "no [Line] section"},
    {"speed no number",
     {{5, "Speed=fast"}},
     5,
     "Speed=fast: a number from 50 to 4000000 is needed"},
    {"speed zero", {{5, "Speed=0"}}, 5, "Speed=0: a number from 50 to 4000000 is needed"},
    {"data bits 9", {{6, "DataBits=9"}}, 6, "DataBits=9: a number from 5 to 8 is needed"},
    {"data bits 4", {{6, "DataBits=4"}}, 6, "DataBits=4: a number from 5 to 8 is needed"},
    {"parity mark", {{7, "Parity=Mark"}}, 7, "Parity=Mark: None, Even or Odd is needed"},
    {"stop bits 3", {{8, "StopBits=3"}}, 8, "StopBits=3: a number from 1 to 2 is needed"},
    {"stop bits 1.25", {{8, "StopBits=1.25"}}, 8, "StopBits=1.25: a number from 1 to 2 is needed"},
    {"flow xon", {{9, "FlowControl=Xon"}}, 9, "FlowControl=Xon: None, RtsCts or XonXoff is needed"},
    {"flow both",
     {{9, "FlowControl=RtsCts,XonXoff"}},
     9,
     "FlowControl=RtsCts,XonXoff: None, RtsCts or XonXoff is needed"},
    {"rts high", {{10, "RTS=High"}}, 10, "RTS=High: On or Off is needed"},
    {"no dtr", {{11, ""}}, 4, "[Line] has no DTR"},
    {"period too short",
     {{13, "PeriodMs=5"}},
     13,
     "PeriodMs=5: a number from 10 to 3600000 is needed"},
    {"reply end unknown",
     {{14, "ReplyEnd=Timeout"}},
     14,
     "ReplyEnd=Timeout: Byte, Length or Silence is needed"},
    {"no end byte", {{15, ""}}, 12, "[Poll] has no EndByte"},
    {"end byte two bytes", {{15, "EndByte=<CR><LF>"}}, 15, "EndByte: one byte is needed"},
    {"end byte any",
     {{15, "EndByte=<?>"}},
     15,
     "EndByte: <?> (any byte) at column 1 belongs in a Reply only"},
    {"key of another reply end",
     {{15, "ReplyLength=5"}},
     15,
     "ReplyLength belongs to ReplyEnd=Length, not to ReplyEnd=Byte"},
    {"length without its key",
     {{14, "ReplyEnd=Length"}, {15, ""}},
     12,
     "[Poll] has no ReplyLength"},
    {"reply of another length",
     {{14, "ReplyEnd=Length"}, {15, "ReplyLength=4"}},
     18,
     "Reply is 5 bytes long, but ReplyLength is 4"},
    {"silence as long as the period",
     {{14, "ReplyEnd=Silence"}, {15, "SilenceMs=500"}},
     15,
     "SilenceMs must be shorter than PeriodMs"},
    {"no steps",
     {{16, ""}, {17, ""}, {18, ""}, {19, ""}, {20, ""}, {21, ""}},
     21,
     "no steps: [Step1] is missing"},
    {"missing step", {{19, "[Step3]"}}, 19, "missing step: [Step2] comes before [Step3]"},
    {"missing first step", {{16, "[Step3]"}}, 19, "missing step: [Step1] comes before [Step2]"},
    {"step 17", {{19, "[Step17]"}}, 19, "[Step17]: more than 16 steps"},
    {"step 0", {{19, "[Step0]"}}, 19, "[Step0]: steps are numbered [Step1] to [Step16]"},
    {"step 02", {{19, "[Step02]"}}, 19, "[Step02]: steps are numbered [Step1] to [Step16]"},
    {"no request", {{17, ""}}, 16, "[Step1] has no Request"},
    {"empty request", {{17, "Request="}}, 17, "Request is empty"},
    {"no reply", {{21, ""}}, 19, "[Step2] has no Reply"},
    {"empty reply", {{18, "Reply="}}, 18, "Reply is empty"},
    {"unknown byte name",
     {{17, "Request=<ENQ>1<CRLF>"}},
     17,
     "Request: unknown byte <CRLF> at column 7 (a control byte by its name like <STX>, any byte "
     "as <xHH>, a '<' as <<)"},
    {"hex without x",
     {{17, "Request=<9F>"}},
     17,
     "Request: unknown byte <9F> at column 1 (a control byte by its name like <STX>, any byte "
     "as <xHH>, a '<' as <<)"},
    {"open angle",
     {{17, "Request=a<b"}},
     17,
     "Request: a '<' without its '>' at column 2 (a '<' itself is written <<)"},
    {"open angle before a name",
     {{17, "Request=a<b<CR>"}},
     17,
     "Request: a '<' without its '>' at column 2 (a '<' itself is written <<)"},
    {"any byte in a request",
     {{17, "Request=<?>1"}},
     17,
     "Request: <?> (any byte) at column 1 belongs in a Reply only"},
    {"raw tab", {{17, "Request=a\tb"}}, 17, "Request: a raw byte at column 2; write it as <HT>"},
    {"raw high byte",
     {{18, "Reply=\xC3\xA9<LF>"}},
     18,
     "Reply: a raw byte at column 1; write it as <xC3>"},
    {"reply without the end byte",
     {{18, "Reply=<STX>1<?><ETX>"}},
     18,
     "Reply must end with the EndByte <LF>"},
    {"reply ending in any byte",
     {{18, "Reply=<STX>1<?>"}},
     18,
     "Reply must end with the EndByte <LF>"},
    {"end byte inside the reply",
     {{18, "Reply=<STX><LF>1<LF>"}},
     18,
     "Reply holds the EndByte <LF> at byte 1 (0-based), where the reply would be cut off"},
};

TEST(Profile, ErrorsNameFileLineAndReason) {
    // Line numbers must come out the same whichever line ends the file uses.
    for (const std::string lineEnd : {"\r\n", "\n", "\r"}) {
        // Every row runs again for each line end, so a parser that took CR LF for two lines, or
        // did not break at a lone CR, would report wrong numbers here.
        for (const ErrorCase& c : kErrors) {
            SCOPED_TRACE(std::string(c.name) + " / line end " +
                         std::to_string(static_cast<int>(lineEnd.back())));
            const tolv::ProfileParse p = tolv::parseProfile(text(c.changes, lineEnd), "dev.ini");
            // Stops the whole test, not just this row, if a spoiled text is accepted: there would
            // be no error to look at.
            ASSERT_FALSE(p.profile);
            EXPECT_EQ(p.error.reason, c.reason);
            EXPECT_EQ(p.error.line, c.line);
            // Checks how the parts are joined. For StopBits=3 the message is "dev.ini:8:
            // StopBits=3: a number from 1 to 2 is needed".
            EXPECT_EQ(p.error.message(), "dev.ini:" + std::to_string(c.line) + ": " + c.reason);
        }
    }
}

TEST(Profile, SixteenStepsReadSeventeenDoNot) {
    // Blanks out the second step but keeps its three lines, so the base still has 21 lines and
    // only [Step1]; the loop then adds steps 2 to 16 without a duplicate.
    std::string base = text({{19, ""}, {20, ""}, {21, ""}});
    for (int n = 2; n <= 16; ++n)
        base += "[Step" + std::to_string(n) + "]\nRequest=R\nReply=A<LF>\n";
    const tolv::ProfileParse sixteen = tolv::parseProfile(base, "dev.ini");
    ASSERT_TRUE(sixteen.profile) << sixteen.error.message();
    EXPECT_EQ(sixteen.profile->steps.size(), 16u);

    const tolv::ProfileParse seventeen =
        tolv::parseProfile(base + "[Step17]\nRequest=R\nReply=A<LF>\n", "dev.ini");
    ASSERT_FALSE(seventeen.profile);
    EXPECT_EQ(seventeen.error.message(), "dev.ini:67: [Step17]: more than 16 steps");
}

// The dialect of the settings file: names in any case, blanks and comments anywhere, a byte
// order mark, sections in any order.
TEST(Profile, ReadsAsTheSettingsFileIsRead) {
    // The step stands ahead of [Poll], [Line] and [Profile], so a rule that ties a reply to the
    // poll settings cannot rely on having read those settings first. The speed is written in hex
    // with a dollar sign: $4B00 is 4 * 4096 + 11 * 256 = 19200. With replyend=silence, silencems
    // takes the place of the end byte.
    const std::string file =
        "\xEF\xBB\xBF; A counter in the reply's fourth byte\n"
        "\n"
        "[step1]\n"
        "  request =  <enq>1<CR><LF>  \n"
        "reply=<STX>1<?><ETX><LF>\n"
        "[POLL]\n"
        "; comment inside a section\n"
        "periodms=250\n"
        "replyend=silence\n"
        "silencems=20\n"
        "[line]\n"
        "speed=$4B00\n"
        "databits=7\n"
        "parity=odd\n"
        "stopbits=2\n"
        "flowcontrol=rtscts\n"
        "rts=off\n"
        "dtr=on\n"
        "[profile]\n"
        "version=1\n"
        "name = Meter with a counter \n";
    const tolv::ProfileParse p = tolv::parseProfile(file, "meter.ini");
    ASSERT_TRUE(p.profile) << p.error.message();

    DeviceProfile expected;
    // The blanks around the name in the file are gone, while those between its words stay.
    expected.name = "Meter with a counter";
    // DTR is not named here because its default is already on, which is what dtr=on in the file
    // gives.
    expected.line = {.speed = 19200,
                     .dataBits = 7,
                     .parity = tolv::Parity::Odd,
                     .stopBits = tolv::StopBits::Two,
                     .flowControl = tolv::FlowControl::RtsCts,
                     .rts = false};
    expected.periodMs = 250;
    expected.replyEnd.kind = tolv::ReplyEnd::Kind::Silence;
    expected.replyEnd.silenceMs = 20;
    // The blanks before and after the request in the file are not part of it; a blank that is to
    // be sent at either end has to be written as <x20>.
    expected.steps = {
        {"\x05"
         "1\r\n",
         pattern("\x02"
                 "1?\x03\n",
                 {2})}};
    EXPECT_EQ(*p.profile, expected);
}

TEST(Profile, BuiltinIsTodaysDevice) {
    const DeviceProfile& p = tolv::builtinProfile();
    // Ties the defaults of LineSettings to the built-in profile, and the lines below pin the
    // actual values. Other tests leave fields out and count on these defaults, so a changed
    // default shows up here as well.
    EXPECT_EQ(p.line, tolv::LineSettings{});
    EXPECT_EQ(p.line.speed, 9600);
    EXPECT_EQ(p.line.dataBits, 8);
    EXPECT_EQ(p.line.parity, tolv::Parity::Even);
    EXPECT_EQ(p.line.stopBits, tolv::StopBits::One);
    EXPECT_EQ(p.line.flowControl, tolv::FlowControl::None);
    EXPECT_TRUE(p.line.rts);
    EXPECT_TRUE(p.line.dtr);
    EXPECT_EQ(p.periodMs, 500);
    EXPECT_EQ(p.replyEnd.kind, tolv::ReplyEnd::Kind::Byte);
    EXPECT_EQ(p.replyEnd.byte, '\n');
    // Guards the indexing in the loop below, which runs over exactly three steps.
    ASSERT_EQ(p.steps.size(), 3u);
    // The frame constants and the built-in steps must stay equal byte for byte, so a change to one
    // has to be made in the other.
    const tolv::Bytes requests[] = {tolv::kRequest1, tolv::kRequest2, tolv::kRequest3};
    const tolv::Bytes replies[] = {tolv::kReply1, tolv::kReply2, tolv::kReply3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.steps[i].request, requests[i]);
        EXPECT_EQ(p.steps[i].reply, ExpectedReply(replies[i]));
        // The built-in replies are wholly fixed, so a device that sends other digits in them does
        // not match.
        EXPECT_FALSE(p.steps[i].reply.hasAnyByte());
    }
}

// The file the README shows for the built-in profile.
TEST(Profile, BuiltinPrintsAsTheReadmeShowsIt) {
    // The comparison is exact: keys in this order, CR LF line ends, one blank line between
    // sections and none after the last. Of the keys that belong to a kind of reply end, only
    // EndByte appears, as the profile ends its replies by a byte.
    EXPECT_EQ(tolv::printProfile(tolv::builtinProfile()),
              "[Profile]\r\n"
              "Version=1\r\n"
              "Name=Built-in\r\n"
              "\r\n"
              "[Line]\r\n"
              "Speed=9600\r\n"
              "DataBits=8\r\n"
              "Parity=Even\r\n"
              "StopBits=1\r\n"
              "FlowControl=None\r\n"
              "RTS=On\r\n"
              "DTR=On\r\n"
              "\r\n"
              "[Poll]\r\n"
              "PeriodMs=500\r\n"
              "ReplyEnd=Byte\r\n"
              "EndByte=<LF>\r\n"
              "\r\n"
              "[Step1]\r\n"
              "Request=<EOT>0119T10102140<ENQ><CR><LF>\r\n"
              "Reply=<EOT>0119T1010200140<STX>=0000;<ETX>0445<CR><LF>\r\n"
              "\r\n"
              "[Step2]\r\n"
              "Request=<EOT>0119T10102141<ENQ><CR><LF>\r\n"
              "Reply=<EOT>0119T1010200141<STX>=0000;<ETX>0446<CR><LF>\r\n"
              "\r\n"
              "[Step3]\r\n"
              "Request=<EOT>0119T10102142<ENQ><CR><LF>\r\n"
              "Reply=<EOT>0119T1010200142<STX>=0000;<ETX>0447<CR><LF>\r\n");
}

// Gives a profile whose settings differ from the defaults in all line fields but DTR, so a value
// that is not printed or not read back cannot pass unnoticed as a default. The replies must suit
// the end passed in, or the parser would refuse the printed text.
DeviceProfile otherProfile(tolv::ReplyEnd end) {
    DeviceProfile p;
    // A name is plain text, not byte notation: the angle brackets and the raw bytes above 0x7F
    // must come back unchanged, though the same raw bytes would be refused in a request or reply.
    p.name = "Scale <B> \xC3\xA9";
    p.line = {.speed = 115200,
              .dataBits = 7,
              .parity = tolv::Parity::Odd,
              .stopBits = tolv::StopBits::Two,
              .flowControl = tolv::FlowControl::RtsCts,
              .rts = false};
    // Must stay above the silence time of any end passed in, here 35 ms, since the parser wants
    // SilenceMs shorter than PeriodMs.
    p.periodMs = 1250;
    p.replyEnd = end;
    // Blanks at the ends, '<' and '>', a byte of every kind, open bytes first, inside and last.
    p.steps = {
        {" W<>\x7F\x80\xFF ", pattern("?\x02 <?>\x03\x1B\x9F\r", {0, 4})},
        {"S\r", pattern(" A1234567\x0C\r", {1, 2})},
    };
    // The second reply above has 11 bytes and the first has 10, so a profile with a fixed length
    // of 10 needs another second reply. In this one position 3, written as '<', is open, while the
    // question marks at 0 and 4 are fixed bytes.
    if (end.kind == tolv::ReplyEnd::Kind::Length)
        p.steps[1].reply = pattern("?\x02 <?>\x03\x1B\x9F\r", {3});
    return p;
}

TEST(Profile, PrintReadsBackToTheSameProfile) {
    tolv::ReplyEnd byCr;
    // Both replies of otherProfile() end in CR and hold no other CR; an earlier one would be
    // refused as the place where the reply is cut off.
    byCr.byte = '\r';
    tolv::ReplyEnd byLength;
    byLength.kind = tolv::ReplyEnd::Kind::Length;
    // Has to equal the length of both replies that otherProfile() gives for this kind, with open
    // positions counted as one byte each.
    byLength.length = 10;
    tolv::ReplyEnd bySilence;
    bySilence.kind = tolv::ReplyEnd::Kind::Silence;
    bySilence.silenceMs = 35;
    // Covers the values otherProfile() does not use: no parity, one and a half stop bits and
    // XON/XOFF. Assigning the whole line also puts RTS back to its default.
    DeviceProfile softFlow = otherProfile(byCr);
    softFlow.line = {300, 5, tolv::Parity::None, tolv::StopBits::OnePointFive,
                     tolv::FlowControl::XonXoff};
    const DeviceProfile profiles[] = {tolv::builtinProfile(), otherProfile(byCr),
                                      otherProfile(byLength), otherProfile(bySilence), softFlow};
    for (const DeviceProfile& p : profiles) {
        SCOPED_TRACE(p.name);
        const std::string file = tolv::printProfile(p);
        const tolv::ProfileParse back = tolv::parseProfile(file, "p.ini");
        // Shows the printed text along with the error, since the line number in the message refers
        // to that text and not to a file on disk.
        ASSERT_TRUE(back.profile) << back.error.message() << "\n" << file;
        EXPECT_EQ(*back.profile, p) << file;
        // Printing the profile that was read back must give the same text, so saving a profile
        // again does not alter its file.
        EXPECT_EQ(tolv::printProfile(*back.profile), file);
    }
}

// A piece of byte notation and the reply it stands for, open positions included.
struct NotationCase {
    const char* text;
    ExpectedReply bytes;
};

// A doubled '<' is taken first and gives one literal '<', so "<<STX>" is the five characters <STX>
// and not the control byte, and "<<?>" is no open byte. A '>' outside a name needs no escape.
TEST(Profile, ByteNotationTable) {
    const NotationCase cases[] = {
        {"", ExpectedReply()},
        {"abc", ExpectedReply("abc")},
        {"<STX><stx><Stx>", ExpectedReply("\x02\x02\x02")},
        {"<NUL><DEL><US>", ExpectedReply(std::string("\0\x7F\x1F", 3))},
        // Form feed by its name; the byte 0xFF only by its value.
        {"<FF><xFF><Xff>", ExpectedReply("\x0C\xFF\xFF")},
        {"<<STX>", ExpectedReply("<STX>")},
        {"<<<<", ExpectedReply("<<")},
        {"a>b", ExpectedReply("a>b")},
        {"<<?>", ExpectedReply("<?>")},
        {"<?><?>", pattern("??", {0, 1})},
        {"<x20>a<x20>", ExpectedReply(" a ")},
    };
    for (const NotationCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string reason;
        const auto bytes = tolv::parseBytes(c.text, true, &reason);
        // Tests that there is a result, not that it holds bytes: the empty text reads as an empty
        // reply. Refusing an empty Request or Reply is left to the profile parser.
        ASSERT_TRUE(bytes) << reason;
        EXPECT_EQ(*bytes, c.bytes);
    }
    // Every byte, and an open one, survives printing and reading again.
    ExpectedReply all;
    // The counter is an int because a byte-sized one could not reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        all.appendByte(static_cast<char>(b));
        // Adds an open byte after the values 0, 64, 128 and 192, which makes 260 positions in all.
        // The first open byte follows a fixed NUL directly, so a printer that confused the two
        // would be found out.
        if (b % 64 == 0)
            all.appendAnyByte();
    }
    std::string reason;
    // A failed parse gives an empty result, which is unequal to the reply, so it fails here too
    // and the reason is shown.
    EXPECT_EQ(tolv::parseBytes(tolv::printBytes(all), true, &reason), all) << reason;
}

// An expected reply, the bytes received and whether the two match; the lengths must be equal, as
// an open position stands for exactly one byte.
struct MatchCase {
    const char* name;
    ExpectedReply expected;
    std::string received;
    bool matches;
};

TEST(ReplyMatch, Table) {
    // Five positions: STX, the digit 1, an open byte, ETX and LF. So "17" between STX and ETX
    // matches, but "1" and "177" do not, being one byte short and one byte over.
    const ExpectedReply counter = pattern(
        "\x02"
        "1?\x03\n",
        {2});
    // The first built-in reply is 30 bytes long, so cutting it to 29 removes its final LF.
    // Received texts that contain a NUL are given an explicit length, because a plain literal
    // would end at the NUL.
    const MatchCase cases[] = {
        {"equal", ExpectedReply(tolv::kReply1), tolv::kReply1, true},
        {"one byte differs", ExpectedReply(tolv::kReply1), tolv::kReply2, false},
        {"shorter", ExpectedReply(tolv::kReply1), tolv::kReply1.substr(0, 29), false},
        {"longer", ExpectedReply(tolv::kReply1), tolv::kReply1 + "\n", false},
        {"empty against empty", ExpectedReply(), "", true},
        {"empty received", counter, "", false},
        {"open byte, any value", counter,
         "\x02"
         "17\x03\n",
         true},
        {"open byte, NUL", counter,
         std::string("\x02"
                     "1\0\x03\n",
                     5),
         true},
        {"open byte, 0xFF", counter,
         "\x02"
         "1\xFF\x03\n",
         true},
        {"open byte, fixed byte wrong", counter,
         "\x02"
         "27\x03\n",
         false},
        {"open byte, one byte short", counter,
         "\x02"
         "1\x03\n",
         false},
        {"open byte, one byte more", counter,
         "\x02"
         "177\x03\n",
         false},
        // NUL stands at an open position in bytes(); a fixed NUL is still a NUL.
        {"fixed NUL", ExpectedReply(std::string("a\0", 2)), std::string("a\0", 2), true},
        {"fixed NUL, other byte", ExpectedReply(std::string("a\0", 2)), "ab", false},
        {"all open", pattern("???", {0, 1, 2}), "xyz", true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tolv::replyMatches(c.expected, c.received), c.matches);
    }
}

}  // namespace
