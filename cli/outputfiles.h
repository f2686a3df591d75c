// The files a run writes to beside standard output: the --log file, which takes the output as it
// is printed, and the reports written at the end (--junit for the whole run; --timeline and
// --report each port's own). All are looked at and opened before the run, so that a name that
// cannot be written is a usage error before the run rather than a surprise after it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "platform/outputfile.h"

namespace tolv::cli {

class OutputFiles {
  public:
    // The files the options name, each looked at; nothing is opened yet.
    explicit OutputFiles(const Options& options);
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Why the files cannot be written as named (not a file nor a device, the port a run polls,
    // two options' files the same): nothing is opened yet, so a refusal leaves every file as it
    // was. Empty when they can.
    std::string refused() const;

    // How many files the run holds open for them.
    std::size_t count() const { return outputs_.size(); }

    // Opens every file, then empties the reports' ones: a file that cannot be opened leaves the
    // others as they were, and removes those made for the run. Empty, or why not.
    std::string open();

    // The files, once open; null for those not asked for.
    std::FILE* log() const { return log_; }
    std::FILE* junit() const { return junit_; }
    struct PortFiles {
        std::string timelineName;
        std::string reportName;
        std::FILE* timeline = nullptr;
        std::FILE* report = nullptr;
    };
    // The port's files, in the order of Options::ports.
    const PortFiles& port(std::size_t index) const { return ports_[index]; }

    // Closes them all.
    void close();

  private:
    struct Output {
        std::string option;  // "--log"
        std::string what;    // "log", for messages
        std::string name;
        bool append = false;  // the log is appended to; the reports replace what the file held
        OutputTarget target;
        std::FILE* file = nullptr;
        std::size_t port = 0;  // whose file it is, for --timeline and --report
    };
    void add(const char* option, const char* what, const std::string& name, bool append,
             std::size_t port = 0);
    void closeAll(bool removeMade);

    std::vector<std::string> portNames_;
    std::vector<Output> outputs_;
    std::FILE* log_ = nullptr;
    std::FILE* junit_ = nullptr;
    std::vector<PortFiles> ports_;
};

}  // namespace tolv::cli
