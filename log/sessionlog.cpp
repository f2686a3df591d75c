#include "log/sessionlog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "log/logstore.h"
#include "platform/errortext.h"
#include "platform/fileio.h"
#include "platform/folders.h"
#include "platform/timetext.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 19;  // YYYY-MM-DD_HH-MM-SS
constexpr int kMaxSessionsPerSecond = 100000;

bool digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start time part and the sequence number of a session file name, for ordering.
struct SessionKey {
    std::string stamp;
    long seq;
    bool operator<(const SessionKey& o) const {
        return stamp != o.stamp ? stamp < o.stamp : seq < o.seq;
    }
};

SessionKey sessionKey(std::string_view name) {
    std::string_view rest = name.substr(kStampLength, name.size() - kStampLength - 4);
    long seq = 1;
    if (!rest.empty())
        seq = std::strtol(std::string(rest.substr(1)).c_str(), nullptr, 10);
    return {std::string(name.substr(0, kStampLength)), seq};
}

// mkdir -p; "" or why not.
std::string makeFolders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (std::string parent = makeFolders(folder.parent_path()); !parent.empty())
            return parent;
    }
    if (const int err = makeFolder(folder))
        return systemErrorText(err);
    if (!fs::is_directory(folder, ec))
        return std::make_error_code(std::errc::not_a_directory).message();
    return {};
}

}  // namespace

std::string sessionFileName(const std::tm& localStart, int seq) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &localStart);
    std::string name = stamp;
    if (seq > 1) {
        name += '-';
        name += std::to_string(seq);
    }
    return name + ".log";
}

bool isSessionFileName(std::string_view name) {
    if (name.size() < kStampLength + 4 || name.substr(name.size() - 4) != ".log")
        return false;
    const std::string_view s = name.substr(0, kStampLength);
    const std::string_view rest = name.substr(kStampLength, name.size() - kStampLength - 4);
    return digits(s.substr(0, 4)) && s[4] == '-' && digits(s.substr(5, 2)) && s[7] == '-' &&
           digits(s.substr(8, 2)) && s[10] == '_' && digits(s.substr(11, 2)) && s[13] == '-' &&
           digits(s.substr(14, 2)) && s[16] == '-' && digits(s.substr(17, 2)) &&
           (rest.empty() || (rest[0] == '-' && digits(rest.substr(1))));
}

std::string openSessionLog(LogStore& store, const fs::path& folder, std::time_t start,
                           const SessionRetention& keep) {
    const std::string lead = "Error: Log is not saved, it is kept in memory only: ";
    if (folder.empty())
        return lead + kNoLogFolder;
    if (const std::string why = makeFolders(folder); !why.empty())
        return lead + pathText(folder) + ": " + why;
    const std::tm local = localTime(start);
    std::string error;
    for (int seq = 1;; ++seq) {
        const fs::path path = folder / sessionFileName(local, seq);
        if (store.openFile(path, &error))
            break;
        std::error_code ec;
        // Another start within the same second took the name: take the next one. A run of many
        // ports starts a session for each within one second, so no small number of them is
        // enough; the bound only guards against a folder that cannot be told apart from full.
        if (!fs::exists(path, ec) || seq >= kMaxSessionsPerSecond)
            return lead + error;
    }
    // A file another program cut short is followed by one named after the time it starts.
    store.setFreshFileName([folder](int attempt) {
        return folder / sessionFileName(localTime(std::time(nullptr)), attempt);
    });
    pruneSessionLogs(
        folder, store.filePath(), keep,
        std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(start)));
    return {};
}

fs::path detailFileOf(const fs::path& sessionFile) {
    fs::path details = sessionFile;
    return details.replace_extension(".details");
}

std::optional<std::chrono::seconds> parseKeepDays(std::string_view text) {
    if (text.empty() || text.size() > 6 || !digits(text))
        return std::nullopt;
    const long days = std::strtol(std::string(text).c_str(), nullptr, 10);
    if (days < 1 || days > kMaxKeepDays)
        return std::nullopt;
    return std::chrono::hours(24 * days);
}

std::optional<std::uint64_t> parseKeepSize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
    }
    if (shift != 0)
        text.remove_suffix(1);
    // Up to 1 PiB: 16 digits hold it, so the number cannot overflow on the way.
    constexpr std::uint64_t kMax = std::uint64_t{1} << 50;
    if (text.empty() || text.size() > 16 || !digits(text))
        return std::nullopt;
    const std::uint64_t count = std::strtoull(std::string(text).c_str(), nullptr, 10);
    if (count < 1 || count > (kMax >> shift))
        return std::nullopt;
    return count << shift;
}

namespace {

// What a file named like a session file begins with.
enum class Head {
    Empty,     // a session file just made
    Dated,     // a file stamp and a space: this version's, told apart by its details file
    TimeOnly,  // "HH:MM:SS ": an older version's, which cannot say whether it holds a run
    Foreign,   // anything else: not this program's file, whatever its name
};

// Whether `text` begins as `pattern`, each 'd' of which stands for a digit.
bool beginsAs(std::string_view text, std::string_view pattern) {
    if (text.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool same =
            pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!same)
            return false;
    }
    return true;
}

Head headOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    constexpr std::string_view kStamp = "dddd-dd-dd dd:dd:dd.ddd ";
    static_assert(kStamp.size() == kFileStampSize + 1);
    char head[kStamp.size()] = {};
    in.read(head, sizeof head);
    const std::string_view text(head, static_cast<std::size_t>(in.gcount()));
    if (text.empty())
        return Head::Empty;
    if (beginsAs(text, kStamp))
        return Head::Dated;
    if (beginsAs(text, "dd:dd:dd "))
        return Head::TimeOnly;
    return Head::Foreign;
}

}  // namespace

std::vector<fs::path> pruneSessionLogs(const fs::path& folder, const fs::path& current,
                                       const SessionRetention& keep, fs::file_time_type now) {
    struct Session {
        SessionKey key;
        fs::path path;
        std::uint64_t size;
        fs::file_time_type written;
    };
    std::vector<Session> runs;
    std::vector<Session> runless;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = pathText(item.path().filename());
        std::error_code itemError;
        if (!isSessionFileName(name) || item.path() == current ||
            !item.is_regular_file(itemError)) {
            continue;
        }
        std::uint64_t size = item.file_size(itemError);
        if (itemError)
            size = 0;
        fs::file_time_type written = item.last_write_time(itemError);
        if (itemError)
            written = now;  // not told: taken as young rather than removed
        // A file of the user's that is only named like one of ours is never removed.
        const Head head = headOf(item.path());
        if (head == Head::Foreign)
            continue;
        const std::uint64_t details = fs::file_size(detailFileOf(item.path()), itemError);
        const bool run = !itemError || head == Head::TimeOnly;
        Session s{sessionKey(name), item.path(), size + (itemError ? 0 : details), written};
        (run ? runs : runless).push_back(std::move(s));
    }
    const auto newestFirst = [](const Session& a, const Session& b) { return b.key < a.key; };
    std::sort(runs.begin(), runs.end(), newestFirst);
    std::sort(runless.begin(), runless.end(), newestFirst);
    // A file written after `now` (a clock set back) is as young as can be.
    const auto young = [now](const Session& s, std::chrono::seconds age) {
        return now - s.written <= age;
    };

    std::vector<fs::path> removed;
    const auto remove = [&removed](const Session& s) {
        // Another running instance holds its own file: that one stays.
        if (removeUnheldFile(s.path)) {
            removed.push_back(s.path);
            removeUnheldFile(detailFileOf(s.path));
        }
    };
    std::uint64_t bytes = 0;
    bool full = false;
    for (const Session& s : runs) {
        if (!full && young(s, keep.maxAge) && s.size <= keep.maxBytes - bytes) {
            bytes += s.size;
            continue;
        }
        full = true;  // what is older than a file that had to go goes too
        remove(s);
    }
    std::size_t kept = 0;
    for (const Session& s : runless) {
        if (kept < keep.maxRunless && young(s, keep.runlessAge)) {
            ++kept;
            continue;
        }
        remove(s);
    }
    return removed;
}

}  // namespace tolv
