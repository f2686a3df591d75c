#include "settings/inistore.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "settings/strtoint.h"

namespace tolv {

namespace {

bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = foldAscii(c);
    }
    return folded;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isComment(std::string_view line) {
    return line.front() == ';';
}

// Calls onLine with each line of `text`, trimmed, skipping lines that are then empty, until it
// returns false. Lines end in CR LF, LF or CR.
template <class OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == text.npos)
            end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size()) {
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }
        if (!line.empty() && !onLine(line))
            return;
    }
}

bool isSectionHeader(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

std::string reasonOf(int err) {
    return std::generic_category().message(err);
}

// Closes the descriptor on every path, retrying only the calls that may be interrupted.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Returns 0 or the errno of a failed close, which for a written file can mean lost data.
    int close() {
        int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult readWholeFile(const std::string& name, std::string* content, std::string* reason) {
    // O_NONBLOCK so that a FIFO or device put in place of the file cannot block us in open().
    Fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return ReadResult::Missing;
        *reason = reasonOf(err);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *reason = reasonOf(errno);
        return ReadResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = reasonOf(EISDIR);
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        return ReadResult::Failed;
    }
    content->clear();
    if (st.st_size > 0)
        content->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return ReadResult::Ok;
        } else if (errno != EINTR) {
            *reason = reasonOf(errno);
            return ReadResult::Failed;
        }
    }
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The folder part of a path including its trailing "/", or "" for a bare name.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == path.npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links so that the save replaces the file a link points to rather than the
// link itself. A dangling link resolves to the missing target, which the save then creates.
bool resolveLinks(const std::string& name, std::string* target, int* err) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) {
                *err = errno;
                return false;
            }
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed under us and grew
        }
        path = (!link.empty() && link.front() == '/') ? link : folderOf(path) + link;
    }
    *err = ELOOP;
    return false;
}

// Whether `name` is one of save()'s temporary files for the file `base` ("<base>.<pid>-<n>.tmp")
// and gives the process that wrote it.
bool isTempFileOf(std::string_view name, std::string_view base, pid_t* pid) {
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
        return false;
    }
    name.remove_prefix(base.size() + 1);
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    name.remove_suffix(kSuffix.size());
    const auto dash = name.find('-');
    if (dash == name.npos)
        return false;
    const std::string_view pidText = name.substr(0, dash);
    const std::string_view counterText = name.substr(dash + 1);
    const auto allDigits = [](std::string_view t) {
        return !t.empty() && t.size() <= 10 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!allDigits(pidText) || !allDigits(counterText))
        return false;
    const unsigned long long value = std::stoull(std::string(pidText));
    if (value == 0 || value > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
        return false;
    *pid = static_cast<pid_t>(value);
    return true;
}

// Removes the temporary files of saves of `target` whose process has died during the save (a
// kill in the middle of writing). Another process's save still under way keeps its file.
void removeStaleTempFiles(const std::string& target) {
    std::string folder = folderOf(target);
    const std::string base = target.substr(folder.size());
    if (folder.empty())
        folder = "./";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;  // best effort: the save itself does not depend on it
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!isTempFileOf(entry->d_name, base, &pid) || pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;  // alive, or not ours to judge
        stale.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(name.c_str());
    }
}

void syncFolder(const std::string& file) {
    std::string folder = folderOf(file);
    if (folder.empty())
        folder = ".";
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the rename is done; a folder that cannot be synced does not undo it.
    if (fd.get() >= 0)
        ::fsync(fd.get());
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
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    bool anyLine = false;
    bool notComment = false;
    bool header = false;
    forEachLine(text, [&](std::string_view line) {
        header = isSectionHeader(line);
        if (header)
            return false;
        anyLine = true;
        notComment = notComment || !isComment(line);
        return true;
    });
    if (!header)
        return anyLine ? "no section header" : "";
    return notComment ? "text ahead of the first section header" : "";
}

void IniStore::parse(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    forEachLine(text, [this](std::string_view line) {
        if (isSectionHeader(line)) {
            appendSection(std::string(trim(line.substr(1, line.size() - 2))));
            return true;
        }
        if (sections_.empty()) {
            preamble_.emplace_back(line);
            return true;
        }
        Entry entry;
        const std::size_t eq = isComment(line) ? line.npos : line.find('=');
        if (eq == line.npos) {
            entry.line = line;
        } else {
            const std::string_view name = trim(line.substr(0, eq));
            const std::string_view value = trim(line.substr(eq + 1));
            entry.line.reserve(name.size() + 1 + value.size());
            entry.line.append(name).append(1, '=').append(value);
            entry.nameLength = name.size();
        }
        sections_.back().entries.push_back(std::move(entry));
        return true;
    });
}

std::string IniStore::toText() const {
    std::size_t size = 0;
    for (const auto& line : preamble_) {
        size += line.size() + 2;
    }
    for (const auto& section : sections_) {
        size += section.name.size() + 6;
        for (const auto& entry : section.entries) {
            size += entry.line.size() + 2;
        }
    }
    std::string text;
    text.reserve(size + kByteOrderMark.size());
    if (byteOrderMark_)
        text.append(kByteOrderMark);
    for (const auto& line : preamble_) {
        text.append(line).append("\r\n");
    }
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            text.append("\r\n");
        text.append(1, '[').append(sections_[i].name).append("]\r\n");
        for (const auto& entry : sections_[i].entries) {
            text.append(entry.line).append("\r\n");
        }
    }
    return text;
}

IniStore::Section& IniStore::appendSection(std::string name) {
    // emplace keeps an existing entry: the index always points at the first occurrence.
    sectionIndex_.emplace(fold(name), sections_.size());
    sections_.push_back(Section{std::move(name), {}});
    return sections_.back();
}

const IniStore::Section* IniStore::findSection(std::string_view name) const {
    const auto it = sectionIndex_.find(fold(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniStore::Section* IniStore::findSection(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniStore::Entry* IniStore::findKey(const Section& section, std::string_view key) {
    for (const auto& entry : section.entries) {
        if (entry.isKey() && sameName(entry.name(), key))
            return &entry;
    }
    return nullptr;
}

std::string IniStore::readString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    section = trim(section);
    key = trim(key);
    if (section.empty() || key.empty())
        return std::string(def);
    const Section* s = findSection(section);
    const Entry* e = s ? findKey(*s, key) : nullptr;
    return std::string(e ? e->value() : def);
}

std::int32_t IniStore::readInteger(std::string_view section, std::string_view key,
                                   std::int32_t def) const {
    // A value written in this session is not trimmed yet; the file would trim it on re-reading.
    return strToIntDef(trim(readString(section, key, {})), def);
}

void IniStore::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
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
    loadFailed_ = false;
    foreign_ = false;
    std::string content;
    std::string reason;
    switch (readWholeFile(fileName, &content, &reason)) {
        case ReadResult::Missing:
            return true;
        case ReadResult::Failed:
            loadFailed_ = true;
            if (error)
                *error = "Cannot read settings file \"" + fileName + "\": " + reason;
            return false;
        case ReadResult::Ok:
            break;
    }
    if (const std::string reason = foreignReason(content); !reason.empty()) {
        foreign_ = true;
        if (error) {
            *error = "Settings file \"" + fileName + "\" left alone, it is not a settings file (" +
                     reason + ")";
        }
        return false;
    }
    parse(content);
    return true;
}

bool IniStore::save(std::string* error) {
    auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Cannot write settings file \"" + fileName_ + "\": " + reason;
        return false;
    };
    if (foreign_)
        return true;  // never written over; load() has said so
    if (fileName_.empty())
        return fail("no file name");
    if (loadFailed_)
        return fail("it could not be read before, so it is left as it is");

    std::string target;
    int err = 0;
    if (!resolveLinks(fileName_, &target, &err))
        return fail(reasonOf(err));
    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return fail(reasonOf(EISDIR));
        if (!S_ISREG(old.st_mode))
            return fail("not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        return fail(reasonOf(errno));
    }

    removeStaleTempFiles(target);

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + '.' + std::to_string(::getpid()) + '-' + std::to_string(counter++) + ".tmp";
        // 0666 lets the umask decide for a new file, as for any file the user creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(reasonOf(errno));
    Fd file(fd);
    auto abandon = [&](const std::string& reason) {
        if (file.get() >= 0)
            file.close();
        ::unlink(temp.c_str());
        return fail(reason);
    };

    if (exists) {
        // Owner first: changing the owner may clear set-id bits that fchmod then restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] int ignored = ::fchown(file.get(), old.st_uid, old.st_gid);
        }
        if (::fchmod(file.get(), old.st_mode & 07777) != 0)
            return abandon(reasonOf(errno));
    }
    if ((err = writeAll(file.get(), toText())) != 0)
        return abandon(reasonOf(err));
    if (::fsync(file.get()) != 0)
        return abandon(reasonOf(errno));
    if ((err = file.close()) != 0)
        return abandon(reasonOf(err));
    if (beforeCommit_ && !beforeCommit_(temp))
        return abandon("interrupted before replacing it");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(reasonOf(errno));
    syncFolder(target);
    return true;
}

}  // namespace tolv
