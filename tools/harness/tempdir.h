// A scratch folder for tests and benchmarks. Plain C++, no Qt, for every OS the tests run on.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace harness {

// A new folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        namespace fs = std::filesystem;
        std::random_device device;
        std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            // create_directory() is false for a folder that exists: each one is ours alone.
            std::error_code ec;
            path_ = base / ("tolvaroch-" + std::to_string(random() % 1000000000000ULL));
            if (fs::create_directory(path_, ec)) {
                fs::permissions(path_, fs::perms::owner_all, ec);
                return;
            }
            if (attempt > 100)
                std::abort();
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace harness
