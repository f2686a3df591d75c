#include "cli/portruns.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/messages.h"
#include "common/escape.h"
#include "platform/textout.h"

namespace tolv::cli {

// One port's session and its run. The session is the run's to follow, so it outlives it.
struct PortRuns::PortRun {
    std::string name;
    PollSession session;
    std::unique_ptr<HeadlessRun> run;
    bool tried = false;  // the run was asked to start: it has a report to give
    bool ran = false;    // and it did start
};

PortRuns::PortRuns(const Options& options, const ProfilePtr& profile, OutputFiles& files)
    : options_(options),
      files_(files),
      several_(options.ports.size() > 1),
      style_{options.json, options.raw} {
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        Options own = options;
        own.port = options.ports[i];
        auto port = std::make_unique<PortRun>();
        port->name = own.port;
        port->session.setRetention(options.keep);
        port->session.setFlatLog();  // no pane reads the entries back
        // The session file is the run's record beside the output; without it the run goes on.
        if (const std::string why = port->session.openLog(); !why.empty())
            complain((several_ ? escapeControlBytes(own.port) + ": " : std::string()) + why);
        port->run = std::make_unique<HeadlessRun>(port->session, own,
                                                  [this, name = own.port](const std::string& text) {
                                                      const std::string line = labelled(text, name);
                                                      writeText(stdout, line);
                                                      writeLog(line);
                                                  });
        port->run->setProfile(profile);
        const OutputFiles::PortFiles& ownFiles = files.port(i);
        if (ownFiles.timeline != nullptr) {
            port->run->writeTimeline([file = ownFiles.timeline, name = ownFiles.timelineName](
                                         const std::string& text, std::string* reason) {
                if (writeText(file, text))
                    return true;
                *reason = std::strerror(errno);
                complain("cannot write the timeline file \"" + name + "\": " + *reason);
                return false;
            });
        }
        ports_.push_back(std::move(port));
    }
}

PortRuns::~PortRuns() = default;

std::string PortRuns::labelled(const std::string& text, const std::string& port) const {
    // With one port each line stays as it always was.
    return several_ ? withPort(text, port, style_) : text;
}

void PortRuns::writeLog(const std::string& text) {
    if (files_.log() == nullptr || !logError_.empty())
        return;
    if (!writeText(files_.log(), text)) {
        logError_ = std::strerror(errno);
        complain("cannot write the log file \"" + options_.logFile + "\": " + logError_);
    }
}

std::size_t PortRuns::start() {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        PortRun& port = *ports_[i];
        const std::string who = several_ ? escapeControlBytes(port.name) + ": " : std::string();
        if (!port.session.startWorker()) {
            // Nothing was tried on the port: no report of it.
            status_ = worseExitStatus(
                status_, fail(who + "the serial worker could not be started", kExitPort));
            continue;
        }
        port.tried = true;
        // The ports' beats are spread evenly over the period: each cycle's requests and
        // replies then have the process to themselves.
        port.session.setPhase(std::chrono::milliseconds(port.session.profile().periodMs) *
                              static_cast<std::int64_t>(i) /
                              static_cast<std::int64_t>(ports_.size()));
        std::string reason;
        if (!port.run->start(&reason)) {
            status_ = worseExitStatus(
                status_, fail("cannot open port \"" + port.name + "\": " + reason, kExitPort));
            continue;
        }
        port.ran = true;
        ++running_;
        port.run->onEnded = [this] {
            if (--running_ == 0)
                QCoreApplication::quit();
        };
    }
    return running_;
}

void PortRuns::wait() {
    if (running_ > 0)
        QCoreApplication::exec();
}

void PortRuns::cancel() {
    for (const auto& port : ports_)
        port->run->cancel();
}

bool PortRuns::shutDown() {
    std::vector<PollSession*> sessions;
    sessions.reserve(ports_.size());
    for (const auto& port : ports_)
        sessions.push_back(&port->session);
    bool workersEnded = true;
    for (const PollSession::ShutDown& result : PollSession::shutDownAll(sessions))
        workersEnded = result.workerEnded && workersEnded;
    return workersEnded;
}

void PortRuns::writeReports() {
    for (const auto& port : ports_) {
        if (!port->ran)
            continue;
        port->run->finishTimeline();
        // Into the log file first: when that fails, the summary on standard output says so.
        if (!logError_.empty())
            port->run->logFailed(logError_);
    }
    // CI still gets a report to show when a port did not open: its test case in error.
    const auto tried = [](const auto& port) { return port->tried; };
    if (files_.junit() != nullptr && std::any_of(ports_.begin(), ports_.end(), tried)) {
        std::vector<JUnitRun> reports;
        for (const auto& port : ports_) {
            if (port->tried)
                reports.push_back(port->run->junitRun());
        }
        if (!writeText(files_.junit(), junitXml(reports))) {
            const std::string error = std::strerror(errno);
            complain("cannot write the JUnit file \"" + options_.junitFile + "\": " + error);
            for (const auto& port : ports_)
                port->run->junitFailed(error);
        }
    }
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const OutputFiles::PortFiles& files = files_.port(i);
        if (files.report == nullptr || !ports_[i]->tried ||
            writeText(files.report, ports_[i]->run->htmlReport()))
            continue;
        const std::string error = std::strerror(errno);
        complain("cannot write the report file \"" + files.reportName + "\": " + error);
        ports_[i]->run->reportFailed(error);
    }
}

int PortRuns::writeSummaries() {
    int status = status_;
    std::vector<PortStatus> statuses;
    for (const auto& port : ports_) {
        HeadlessRun& run = *port->run;
        if (!port->ran) {
            statuses.push_back({port->name, kExitPort});
            continue;
        }
        writeLog(labelled(run.summary(), port->name));
        if (!logError_.empty())
            run.logFailed(logError_);
        status = worseExitStatus(status, run.exitStatus());
        statuses.push_back({port->name, run.exitStatus()});
        writeText(stdout, labelled(run.summary(), port->name));
    }
    if (several_) {
        const std::string all = formatAllPorts(statuses, style_);
        writeLog(all);
        writeText(stdout, all);
    }
    return status;
}

}  // namespace tolv::cli
