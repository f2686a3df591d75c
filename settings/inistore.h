// The settings store: an in-memory copy of an INI file that is read once and written back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolv {

// Reads and writes act on memory only; the file changes only in save(), which replaces it
// atomically. Section and key names match ignoring the case of A-Z only; where a name occurs
// twice, the first occurrence is read and updated, and a name keeps the letter case it was
// first stored with.
//
// Lines the format has no place for are kept where they were: anything ahead of the first
// section header (comments included) stays ahead of it, and lines without "=" inside a section
// stay in place like comments. A leading UTF-8 byte order mark is read through and written
// back.
//
// A file is foreign when a line ahead of its first section header (any line, when it has none)
// is neither blank nor a ";" comment: a link to some other file, notes saved under the wrong
// name; so is a file larger than kMaxFileSize. load() reports a foreign file and leaves it out
// of the store, and save() never writes over it. A file of comments only is a settings file
// that holds no values yet.
class IniStore {
  public:
    // Called with the name of the fully written and synced temporary file just before it is
    // renamed over the real one. Returning false abandons the save there (the temporary file is
    // removed and the old file stays as it was); lets tests stand in for a crash at that point.
    using BeforeCommit = std::function<bool(const std::string& tempName)>;

    // A larger file is taken for foreign without being read.
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

    IniStore() = default;

    static IniStore fromText(std::string_view text);
    // The file text: every line ends in CR LF, one empty line between sections.
    std::string toText() const;

    // Fills the store from fileName and remembers the name for save(). A missing file gives an
    // empty store and true. A file that exists but cannot be read gives an empty store, false
    // and an error text naming the file and the reason; save() then refuses, so that a file
    // we could not read is never replaced by what little this store holds. A foreign file also
    // gives an empty store, false and a text saying it is left alone and why; save() then
    // writes nothing and succeeds, since that was the whole message.
    bool load(const std::string& fileName, std::string* error);
    const std::string& fileName() const { return fileName_; }
    bool foreign() const { return foreign_; }

    // Why `text` is not a settings file, or "" when it is one (or empty).
    static std::string foreignReason(std::string_view text);

    // The stored value, or def when the section or the key is missing (or a name is empty).
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // The stored value (blanks around it ignored) read by the program's integer rule, else def.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t def) const;

    // A non-empty value updates the key in place or appends it to its section, creating the
    // section at the end if needed. An empty value removes the key if present and creates
    // nothing; the section stays even when it becomes empty. Names are trimmed; a write with an
    // empty name, or one the file cannot carry (a line break in a name, a key containing "=" or
    // starting with ";" or "["), does nothing. Line breaks in a value become blanks.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);

    // Rewrites the whole file from the store: a temporary file in the same folder is written,
    // synced and renamed over the old one, which keeps its permission bits. A symbolic link is
    // followed and its target replaced, so the link stays; a read-only file is never replaced.
    // False with an error text naming the file and the reason when any step fails; the old file
    // is then untouched, and a failure the same as the one before is not told again: its error
    // text is "". Temporary files that an earlier save of the same file left behind when its
    // process died are removed; those of a process still running are not.
    bool save(std::string* error);

    void setBeforeCommit(BeforeCommit hook) { beforeCommit_ = std::move(hook); }

    std::size_t sectionCount() const { return sections_.size(); }

  private:
    // One line inside a section. A key line holds "name=value" with nameLength the length of
    // the name; any other line (comment, line without "=") has nameLength == kNotKey. Keeping
    // the line as written makes the store cost little more than the file itself.
    struct Entry {
        static constexpr std::size_t kNotKey = static_cast<std::size_t>(-1);
        std::string line;
        std::size_t nameLength = kNotKey;

        bool isKey() const { return nameLength != kNotKey; }
        std::string_view name() const { return std::string_view(line).substr(0, nameLength); }
        std::string_view value() const { return std::string_view(line).substr(nameLength + 1); }
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    void clear();
    void parse(std::string_view text);
    Section& appendSection(std::string name);
    const Section* findSection(std::string_view name) const;
    Section* findSection(std::string_view name);
    static const Entry* findKey(const Section& section, std::string_view key);

    std::vector<std::string> preamble_;  // lines ahead of the first section header
    std::vector<Section> sections_;
    // Folded section name -> index of its first occurrence. Keys are looked up by a scan of
    // their own section only, so the store needs no per-key index memory.
    std::unordered_map<std::string, std::size_t> sectionIndex_;
    std::string fileName_;
    std::string reportedFailure_;  // the error text of the last save, when it failed
    bool loadFailed_ = false;
    bool foreign_ = false;
    bool byteOrderMark_ = false;
    BeforeCommit beforeCommit_;
};

}  // namespace tolv
