/*
 * Keeps an INI file as a preamble of plain lines plus sections in file order, each section a list
 * of lines, so that text written back keeps the order it was read in. load() reads the file,
 * foreignReason() judges the text, and only text that passes reaches parse(), which fills the
 * sections through appendSection(). Reads and writes find their section through the index of
 * folded names and then scan its lines. save() turns the store into text again. What load() found
 * out, held in loadFailed_ and foreign_, decides whether save() may replace the file at all.
 */
#include "settings/inistore.h"

#include <algorithm>
#include <utility>

#include "common/asciicase.h"
#include "common/initext.h"
#include "common/strtoint.h"
#include "platform/fileio.h"

namespace tolv {

namespace {

// Needs a line that is not empty, since front() of an empty view is undefined. forEachLine() skips
// empty lines, and forEachTextLine() tests again after it has cut off a mark.
bool isComment(std::string_view line) {
    return line.front() == ';';
}

// Calls onLine with each line of `text`, trimmed, skipping lines that are then empty, until it
// returns false. Lines end in CR LF, LF or CR.
template <class LineHandler>
void forEachLine(std::string_view text, LineHandler&& onLine) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == text.npos)
            end = text.size();
        const std::string_view line = trimIni(text.substr(pos, end - pos));
        pos = end;
        // A CR LF pair is stepped over as one line end: in "a\r\nb" the first line ends at 1 and
        // the next begins at 3. A last line without a line end leaves pos at the size, which ends
        // the loop.
        if (pos < text.size())
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2u : 1u;
        if (!line.empty() && !onLine(line))
            return;
    }
}

// forEachLine for a settings text that may carry a UTF-8 byte order mark: at its very start,
// or leading the first line that is kept (blank and control-only lines are not written back, so
// such a mark would come first on the next reading). Sets *mark when one was read through.
template <class LineHandler>
void forEachTextLine(std::string_view text, bool* mark, LineHandler&& onLine) {
    *mark = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (*mark)
        text.remove_prefix(kByteOrderMark.size());
    bool firstLine = true;
    forEachLine(text, [&](std::string_view line) {
        if (firstLine) {
            if (!*mark && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
                *mark = true;
                line = trimIni(line.substr(kByteOrderMark.size()));
            }
            // A line that held nothing but the mark is dropped, and firstLine stays true for the
            // line after it. As *mark is set by now, a second mark there is not cut off but stays
            // part of the line.
            if (line.empty())
                return true;
            firstLine = false;
        }
        return onLine(line);
    });
}

bool isSectionHeader(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

}  // namespace

IniStore IniStore::fromText(std::string_view text) {
    IniStore store;
    store.parse(text);
    return store;
}

void IniStore::clear() {
    preamble_.clear();
    sections_.clear();
    sectionIndex_.clear();
    byteOrderMark_ = false;
}

std::string IniStore::foreignReason(std::string_view text) {
    bool mark = false;
    bool notComment = false;
    bool header = false;
    forEachTextLine(text, &mark, [&](std::string_view line) {
        // Assigned anew for each line, and a header ends the walk, so after it `header` tells
        // whether one was reached. "; note", "hello", "[A]" gives "text ahead of the first section
        // header"; the same without "[A]" gives "no section header".
        header = isSectionHeader(line);
        if (header)
            return false;
        notComment = notComment || !isComment(line);
        return true;
    });
    if (!notComment)
        return "";
    return header ? "text ahead of the first section header" : "no section header";
}

// Adds to what the store already holds, so it needs an empty store: load() calls clear() first and
// fromText() starts with a new one.
void IniStore::parse(std::string_view text) {
    forEachTextLine(text, &byteOrderMark_, [this](std::string_view line) {
        if (isSectionHeader(line)) {
            appendSection(std::string(trimIni(line.substr(1, line.size() - 2))));
            return true;
        }
        if (sections_.empty()) {
            preamble_.emplace_back(line);
            return true;
        }
        Entry entry;
        // Only the first "=" splits a line, and a comment is not split at all, so ";a=1" stays a
        // plain line. "a = b=c" is stored as "a=b=c" with nameLength 1, which gives the value
        // "b=c".
        const std::size_t eq = isComment(line) ? line.npos : line.find('=');
        if (eq == line.npos) {
            entry.line = line;
        } else {
            const std::string_view name = trimIni(line.substr(0, eq));
            const std::string_view value = trimIni(line.substr(eq + 1));
            entry.line.reserve(name.size() + 1 + value.size());
            entry.line.append(name).append(1, '=').append(value);
            entry.nameLength = name.size();
        }
        sections_.back().entries.push_back(std::move(entry));
        return true;
    });
}

std::string IniStore::toText() const {
    // Adds up the length first so that the text is allocated once. The 2 is a line's CR LF; the 6
    // is "[", "]", the header's CR LF and that of the empty line ahead. The first section has no
    // such line, so the sum may be 2 too high but not too low.
    std::size_t size = 0;
    for (const auto& line : preamble_)
        size += line.size() + 2;
    for (const auto& section : sections_) {
        size += section.name.size() + 6;
        for (const auto& entry : section.entries)
            size += entry.line.size() + 2;
    }
    std::string text;
    text.reserve(size + kByteOrderMark.size());
    if (byteOrderMark_)
        text.append(kByteOrderMark);
    for (const auto& line : preamble_)
        text.append(line).append("\r\n");
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            text.append("\r\n");
        text.append(1, '[').append(sections_[i].name).append("]\r\n");
        for (const auto& entry : sections_[i].entries)
            text.append(entry.line).append("\r\n");
    }
    return text;
}

// The index entry must be made before the push, while sections_.size() is still the position the
// new section will get. The reference returned holds only until the next section is added, which
// may move them all.
IniStore::Section& IniStore::appendSection(std::string name) {
    // emplace keeps an existing entry: the index always points at the first occurrence.
    sectionIndex_.emplace(lowerAscii(name), sections_.size());
    sections_.push_back(Section{std::move(name), {}});
    return sections_.back();
}

const IniStore::Section* IniStore::findSection(std::string_view name) const {
    const auto it = sectionIndex_.find(lowerAscii(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniStore::Section* IniStore::findSection(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniStore::Entry* IniStore::findKey(const Section& section, std::string_view key) {
    for (const auto& entry : section.entries) {
        if (entry.isKey() && sameAsciiCaseBlind(entry.name(), key))
            return &entry;
    }
    return nullptr;
}

std::string IniStore::readString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    section = trimIni(section);
    key = trimIni(key);
    if (section.empty() || key.empty())
        return std::string(def);
    const Section* s = findSection(section);
    const Entry* e = s ? findKey(*s, key) : nullptr;
    return std::string(e ? e->value() : def);
}

std::int32_t IniStore::readInteger(std::string_view section, std::string_view key,
                                   std::int32_t def) const {
    // A value written in this session is not trimmed yet; the file would trim it on re-reading.
    return strToIntDef(trimIni(readString(section, key, {})), def);
}

void IniStore::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trimIni(section);
    key = trimIni(key);
    if (section.empty() || key.empty())
        return;
    // Names that would read back as something else are not written at all.
    if (hasLineBreak(section) || hasLineBreak(key))
        return;
    if (key.find('=') != key.npos || key.front() == ';' || key.front() == '[')
        return;

    Section* s = findSection(section);
    if (value.empty()) {
        if (s == nullptr)
            return;
        const Entry* e = findKey(*s, key);
        // findKey() returns a pointer into the vector's own storage, so its distance from data()
        // is the index to erase.
        if (e != nullptr)
            s->entries.erase(s->entries.begin() + (e - s->entries.data()));
        return;
    }
    if (s == nullptr)
        s = &appendSection(std::string(section));
    auto* e = const_cast<Entry*>(findKey(*s, key));
    if (e == nullptr) {
        s->entries.push_back(Entry{std::string(key) + '=', key.size()});
        e = &s->entries.back();
    } else {
        // Cuts the line back to its name and "=", leaving the stored spelling of the name alone:
        // "Left=100" with nameLength 4 becomes "Left=", and a new value of 7 then makes it
        // "Left=7".
        e->line.resize(e->nameLength + 1);
    }
    const std::size_t start = e->line.size();
    e->line.append(value);
    std::replace_if(
        e->line.begin() + static_cast<std::ptrdiff_t>(start), e->line.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

void IniStore::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

bool IniStore::load(const std::string& fileName, std::string* error) {
    clear();
    fileName_ = fileName;
    reportedFailure_.clear();
    loadFailed_ = false;
    foreign_ = false;
    std::string content;
    std::string reason;
    std::string foreignWhy;
    switch (readWholeFile(fileName, kMaxFileSize, &content, &reason)) {
        // Both refusal flags are still false here and the name is remembered, so a later save()
        // can create the file.
        case ReadResult::Missing:
            return true;
        case ReadResult::TooLarge:
            foreignWhy = "larger than 1 MiB";
            break;
        case ReadResult::Failed:
            loadFailed_ = true;
            if (error)
                *error = "Cannot read settings file \"" + fileName + "\": " + reason;
            return false;
        case ReadResult::Ok:
            foreignWhy = foreignReason(content);
            break;
    }
    // The check comes before parse(), so the store is still empty from clear() when a foreign file
    // is turned away.
    if (!foreignWhy.empty()) {
        foreign_ = true;
        if (error) {
            *error = "Settings file \"" + fileName + "\" left alone, it is not a settings file (" +
                     foreignWhy + ")";
        }
        return false;
    }
    parse(content);
    return true;
}

bool IniStore::save(std::string* error) {
    auto fail = [&](const std::string& reason) {
        std::string text = "Cannot write settings file \"" + fileName_ + "\": " + reason;
        // The comparison has to come before reportedFailure_ is overwritten. A successful save
        // clears that text, so the same failure is told again if it returns later.
        if (error)
            *error = text == reportedFailure_ ? std::string() : text;
        reportedFailure_ = std::move(text);
        return false;
    };
    if (foreign_)
        return true;  // never written over; load() has said so
    if (fileName_.empty())
        return fail("no file name");
    if (loadFailed_)
        return fail("it could not be read before, so it is left as it is");

    std::string reason;
    if (!replaceFile(fileName_, toText(), beforeCommit_, &reason))
        return fail(reason);
    reportedFailure_.clear();
    return true;
}

}  // namespace tolv
