// Byte strings as text for people and as JSON strings.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "common/escape.h"
#include "poll/frames.h"

namespace {

using tolv::escapeControls;
using tolv::jsonString;

TEST(Escape, ControlBytesByTheirNames) {
    const struct {
        std::string bytes;
        const char* text;
    } rows[] = {
        {"plain text 123", "plain text 123"},
        {tolv::kReply1, "<EOT>0119T1010200140<STX>=0000;<ETX>0445<CR><LF>"},
        {std::string("\x00\x01\x1f\x7f", 4), "<NUL><SOH><US><DEL>"},
        {"\t\x0b\x0c\x1b", "<HT><VT><FF><ESC>"},
        {"\x80\xff\xe4", "<x80><xFF><xE4>"},
        {"<STX>", "<<STX>"},  // a literal bracket stays apart from an escape
        {"a<<b>", "a<<<<b>"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(escapeControls(row.bytes), row.text) << row.text;
}

// For a terminal: a control byte can neither act nor split a line, while a UTF-8 path and text
// that is escaped already stay as they are.
TEST(Escape, ForATerminalOnlyControlBytesAreNamed) {
    const struct {
        std::string bytes;
        const char* text;
    } rows[] = {
        {"a\x1b[2J\nb", "a<ESC>[2J<LF>b"},
        {std::string("\x00\x7f\r", 3), "<NUL><DEL><CR>"},
        {"/home/J\xc3\xbcrgen/ttyUSB0", "/home/J\xc3\xbcrgen/ttyUSB0"},
        {"key Na<NUL>me", "key Na<NUL>me"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::escapeControlBytes(row.bytes), row.text) << row.text;
}

TEST(Escape, JsonStringsCarryEveryByteAsOneCodePoint) {
    const struct {
        std::string bytes;
        const char* json;
    } rows[] = {
        {"Abbruch", R"("Abbruch")"},
        {"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
        {"\r\n\t\b\f", R"("\r\n\t\b\f")"},
        {std::string("\x00\x04\x1f\x7f", 4), R"("\u0000\u0004\u001F\u007F")"},
        {"\xe4\xff", R"("\u00E4\u00FF")"},
        {"", R"("")"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jsonString(row.bytes), row.json) << row.json;

    // A JSON reader gets every byte back as the code point of the same value.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string doc = "{\"m\":" + jsonString(all) + "}";
    QJsonParseError error{};
    const QJsonDocument parsed =
        QJsonDocument::fromJson(QByteArray(doc.data(), static_cast<qsizetype>(doc.size())), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QString back = parsed.object().value("m").toString();
    ASSERT_EQ(back.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(back[b].unicode(), b);
}

TEST(XmlEscape, EscapesEveryByteThatWouldBreakTheDocument) {
    const struct {
        std::string text;
        const char* xml;
    } rows[] = {
        {"a < b & c > \"d\" 'e'", "a &lt; b &amp; c &gt; &quot;d&quot; &apos;e&apos;"},
        {"line\nnext", "line\nnext"},
        {std::string("\x02=0\x03\r\x00", 6), "&lt;STX&gt;=0&lt;ETX&gt;&lt;CR&gt;&lt;NUL&gt;"},
        {"\x7f\xe4\xff", "&lt;DEL&gt;&lt;xE4&gt;&lt;xFF&gt;"},
        {"\x1b[0m\t", "&lt;ESC&gt;[0m&lt;HT&gt;"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::xmlEscape(row.text), row.xml) << tolv::escapeControls(row.text);
}

}  // namespace
