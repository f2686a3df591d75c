/*
 * Collects the files that the options name, checks them against each other and the polled ports,
 * opens them and hands out their streams. The constructor looks at the names, refused() judges
 * what it saw, and open() comes last, since it is the step that changes files. outputs_ owns the
 * streams; log_, junit_ and the pointers in ports_ are copies of them, set at the end of open()
 * and cleared when the files are closed.
 */
#include "cli/outputfiles.h"

#include <filesystem>
#include <system_error>

#include "platform/fileio.h"

namespace tolv::cli {

OutputFiles::OutputFiles(const Options& options)
    : portNames_(options.ports), ports_(options.ports.size()) {
    const bool several = options.ports.size() > 1;
    // With ports ttyUSB0 and ttyUSB1, "run.csv" becomes "run-ttyUSB0.csv" and "run-ttyUSB1.csv";
    // with one port it stays "run.csv". An empty name stays empty, so that add() skips it.
    const auto portFile = [several](const std::string& name, const std::string& port) {
        return several && !name.empty() ? perPortFile(name, port) : name;
    };
    add("--log", "log", options.logFile, true);
    add("--junit", "JUnit", options.junitFile, false);
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        ports_[i].timelineName = portFile(options.timelineFile, options.ports[i]);
        ports_[i].reportName = portFile(options.reportFile, options.ports[i]);
        add("--timeline", "timeline", ports_[i].timelineName, false, i);
        add("--report", "report", ports_[i].reportName, false, i);
    }
}

OutputFiles::~OutputFiles() {
    close();
}

void OutputFiles::add(const char* option, const char* what, const std::string& name, bool append,
                      std::size_t port) {
    // The look is taken before open() can make the file: closeAll() later tells by it which files
    // the run itself made.
    if (!name.empty())
        outputs_.push_back({option, what, name, append, lookAtOutput(name), nullptr, port});
}

std::string OutputFiles::refused() const {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const Output& out = outputs_[i];
        if (out.target.kind == OutputTarget::Kind::Other)
            return "cannot open the " + out.what + " file \"" + out.name +
                   "\": neither a regular file nor a device";
        // Written there, the output would go to the device as requests.
        for (const std::string& port : portNames_) {
            // A port without an identity is passed over, as an empty one says nothing about which
            // device it is.
            if (const std::string id = portIdentity(port); !id.empty() && id == out.target.identity)
                return out.option + " \"" + out.name + "\" is the port \"" + port +
                       "\" the run polls";
        }
        // One would overwrite the other. A device such as /dev/null takes any number of them.
        for (std::size_t j = 0; j < i && out.target.kind != OutputTarget::Kind::Device; ++j) {
            // Two ports whose names end in the same part get the same per-port file name, and are
            // caught here as well.
            if (outputs_[j].target.identity == out.target.identity)
                return outputs_[j].option + " \"" + outputs_[j].name + "\" and " + out.option +
                       " \"" + out.name + "\" name the same file";
        }
    }
    return {};
}

std::string OutputFiles::open() {
    for (Output& out : outputs_) {
        std::string error;
        out.file = openOutput(out.name, out.append, &error);
        if (out.file == nullptr) {
            closeAll(true);
            return "cannot open the " + out.what + " file \"" + out.name + "\": " + error;
        }
    }
    // Emptying waits until the last file has opened, so a failure in the loop above costs no
    // earlier report its contents.
    for (Output& out : outputs_) {
        std::string error;
        if (!out.append && !emptyOutput(out.file, &error)) {
            closeAll(true);
            return "cannot empty the " + out.what + " file \"" + out.name + "\": " + error;
        }
    }
    for (const Output& out : outputs_) {
        // The options are told apart by the names the constructor gave to add(); a new one needs
        // its own branch, or its stream is taken for a port's report.
        if (out.option == "--log")
            log_ = out.file;
        else if (out.option == "--junit")
            junit_ = out.file;
        else
            (out.option == "--timeline" ? ports_[out.port].timeline : ports_[out.port].report) =
                out.file;
    }
    return {};
}

void OutputFiles::close() {
    closeAll(false);
}

void OutputFiles::closeAll(bool removeMade) {
    for (Output& out : outputs_) {
        if (out.file == nullptr)
            continue;
        // Closed before the removal below, because Windows does not delete a file that is still
        // open this way.
        std::fclose(out.file);
        out.file = nullptr;
        std::error_code ec;
        if (removeMade && out.target.kind == OutputTarget::Kind::Missing)
            std::filesystem::remove(utf8Path(out.name), ec);
    }
    // These would otherwise point to closed streams. With out.file null as well, a second call
    // does nothing, as when the destructor follows close().
    log_ = nullptr;
    junit_ = nullptr;
    for (PortFiles& files : ports_)
        files.timeline = files.report = nullptr;
}

}  // namespace tolv::cli
