/*
 * Drives one poll session without a window: passes its entries to a sink, ends the run at the set
 * cycles, the set duration or a lost port, and gives the results afterwards. Once start() has
 * opened the port, the work is done in the handlers connected by the constructor and in two
 * timers. The handlers note the first failures of the steps in steps_, while end_ collects what
 * could not be written; summary, exit status and JUnit data are made from these and the session.
 * setProfile() belongs before start(), finishTimeline() after the end.
 */
#include "cli/runner.h"

#include <algorithm>

#include "report/reporthtml.h"
#include "report/timelinecsv.h"
#include "serial/openerror.h"
#include "serial/portlist.h"

namespace tolv::cli {

HeadlessRun::HeadlessRun(PollSession& session, const Options& options, Sink sink,
                         std::function<QDateTime()> clock)
    : session_(session),
      options_(options),
      style_{options.json, options.raw},
      sink_(std::move(sink)),
      clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    session_.setPort(options_.port);
    session_.setBaud(kPortBaud);
    steps_.resize(session_.profile().steps.size());
    timeOutsSeen_.resize(steps_.size());
    session_.setReconnect(options_.reconnect);
    session_.setLimits(options_.limits);
    // Zero means no limit for both, so the session is told of an end only when one of them is set.
    session_.setEndSet(options_.cycles > 0 || options_.duration.count() > 0);
    // Entries, time-outs and ends come at once; a clean run's tally can wait a few seconds.
    session_.setQuietReplies(true);
    // Direct: an entry is written out, and the end of the run noticed, before the next report is
    // signalled.
    QObject::connect(
        &session_, &PollSession::loggedWithDetail, &receiver_,
        [this](const std::string& message, const std::optional<WrongReply>& reply) {
            onEntry(message, reply);
        },
        Qt::DirectConnection);
    QObject::connect(
        &session_, &PollSession::polled, &receiver_, [this] { onPolled(); }, Qt::DirectConnection);
    QObject::connect(
        &session_, &PollSession::runEvent, &receiver_,
        [this](const RunEvent& event) {
            // Not reconnecting, the session keeps a lost port closed for the rest of the run:
            // nothing more can be tested.
            if (event.kind == RunEvent::Kind::PortLost)
                session_.windDown(RunEndReason::PortLost);
        },
        Qt::DirectConnection);
    QObject::connect(
        &session_, &PollSession::runChanged, &receiver_,
        [this](bool running) {
            // A stop counts only after start() has begun, and only once. PortRuns counts its
            // running ports down in onEnded, so a second call for one port would end the event
            // loop too early.
            if (running || !started_ || ended_)
                return;
            ended_ = true;
            durationTimer_.stop();
            progressTimer_.stop();
            if (onEnded)
                onEnded();
        },
        Qt::DirectConnection);
    durationTimer_.setSingleShot(true);
    durationTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&durationTimer_, &QTimer::timeout, &durationTimer_,
                     [this] { onDurationTimer(); });
    QObject::connect(&progressTimer_, &QTimer::timeout, &progressTimer_, [this] {
        // The cycles since the last report taken, and maybe the run's end: a run that has
        // ended reports no progress.
        session_.flushReports();
        if (sink_ && !ended_)
            sink_(formatProgress(clock_(), session_.summary(), style_));
    });
}

HeadlessRun::~HeadlessRun() = default;

void HeadlessRun::onEntry(const std::string& message, const std::optional<WrongReply>& reply) {
    // Steps count from 1 in a reply and from 0 in steps_: a wrong reply to step 3 goes to index 2.
    // A step outside the profile is not recorded here, but its entry is still written below.
    if (reply && reply->step >= 1 && static_cast<std::size_t>(reply->step) <= steps_.size()) {
        StepFailures& step = steps_.at(static_cast<std::size_t>(reply->step - 1));
        if (!step.firstWrong) {
            step.firstWrong = *reply;
            step.firstWrongAt = clock_();
        }
    }
    if (sink_) {
        sink_(reply ? formatWrongReply(clock_(), message, *reply, style_)
                    : formatEntry(clock_(), message, style_));
    }
}

void HeadlessRun::onPolled() {
    // A minute has ended once the timeline has one after it.
    const std::size_t minutes = session_.timeline().minutes().size();
    // With three minutes in the timeline, minutes 0 and 1 are written and minute 2 waits, as it
    // can still change.
    if (minutes > 1)
        writeMinutes(minutes - 1);
    const RunTally& tally = session_.tally();
    for (std::size_t i = 0; i < timeOutsSeen_.size() && i < tally.timeOuts.size(); ++i) {
        // A count above the one last seen means a new time-out. Going from 0 to 1 sets the time;
        // going from 1 to 2 leaves it, since the first is wanted.
        if (tally.timeOuts.at(i) > timeOutsSeen_.at(i) && !steps_.at(i).firstTimeOutAt.isValid())
            steps_.at(i).firstTimeOutAt = clock_();
        timeOutsSeen_.at(i) = tally.timeOuts.at(i);
    }
}

std::chrono::milliseconds nextTimerWait(std::chrono::steady_clock::duration remaining) {
    if (remaining <= std::chrono::steady_clock::duration::zero())
        return std::chrono::milliseconds(0);
    // Rounded up, because 0.4 ms cut to 0 would end the run before its deadline. A wait longer
    // than kLongestTimerWait is made in several parts.
    return std::min(std::chrono::ceil<std::chrono::milliseconds>(remaining), kLongestTimerWait);
}

void HeadlessRun::onDurationTimer() {
    // Measured anew against the steady clock at each timeout, so a partial wait or a timer that
    // fires early just starts the next wait, and setting the system's time does not change the
    // run's length.
    const auto wait = nextTimerWait(deadline_ - std::chrono::steady_clock::now());
    if (wait.count() > 0) {
        durationTimer_.start(wait);
    } else {
        session_.windDown(RunEndReason::DurationDone);
    }
}

void HeadlessRun::setProfile(ProfilePtr profile) {
    session_.setProfile(std::move(profile));
    // Read back from the session, so the profile has to be set there first. This replaces the
    // speed the constructor set.
    session_.setBaud(session_.profile().line.speed);
}

bool HeadlessRun::start(std::string* reason) {
    started_ = true;
    // Sized again because setProfile() may have changed the number of steps since the constructor;
    // with too few places, onEntry() would drop the failures of the later steps.
    steps_.assign(session_.profile().steps.size(), {});
    timeOutsSeen_.assign(steps_.size(), 0);
    // Counted where the cycles begin: output that blocks this thread cannot let one more in.
    session_.windDownAfter(options_.cycles);
    session_.start();
    // Whether the port opened decides what follows: the runner waits for the engine here.
    session_.sync();
    if (!session_.portOpen()) {
        // Without a link there is no error number to explain, and 0 selects the general text
        // below.
        const int error = session_.link() ? session_.link()->port.openError() : 0;
        if (reason != nullptr)
            *reason =
                error != 0 ? openRefusalText(session_.port(), error) : "the port did not open";
        session_.stop();
        return false;
    }
    if (options_.duration.count() > 0) {
        // The duration counts from here, after the port has opened, so the time spent opening it
        // does not shorten the run.
        deadline_ = std::chrono::steady_clock::now() + options_.duration;
        durationTimer_.start(nextTimerWait(options_.duration));
    }
    if (options_.progress.count() > 0)
        progressTimer_.start(options_.progress);
    // A failed header does not stop the run. The error must not stay empty, though, because an
    // empty timelineError means that writing works and writeMinutes() would carry on.
    if (timelineSink_ && !timelineSink_(timelineCsvHeader(), &end_.timelineError) &&
        end_.timelineError.empty())
        end_.timelineError = "not written";
    return true;
}

void HeadlessRun::cancel() {
    // PortRuns::cancel() calls this for every port, including those whose run did not start or has
    // ended.
    if (!session_.running())
        return;
    session_.cancel();
}

void HeadlessRun::writeMinutes(std::size_t end) {
    if (!timelineSink_ || !end_.timelineError.empty())
        return;
    const auto& minutes = session_.timeline().minutes();
    const std::optional<RunSummary::WallTime> started = session_.summary().started;
    std::string text;
    // minutesWritten_ carries on from the last call: at 1, with end 2, only minute 1 is added. The
    // lines go to the sink as one text. After a failed write the count has still moved on, but
    // timelineError then keeps later calls from writing.
    for (; minutesWritten_ < std::min(end, minutes.size()); ++minutesWritten_) {
        const auto minute = static_cast<std::int64_t>(minutesWritten_);
        // The wall time at which the minute began, counted from the start of the run: for a start
        // at 10:00:30, minute 2 is marked 10:02:30. It is empty when the start is not known.
        const std::string at =
            started ? isoTime(QDateTime::fromMSecsSinceEpoch(
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              (*started + std::chrono::minutes(minute)).time_since_epoch())
                              .count()))
                    : std::string();
        text += timelineCsvLine(minute, at, minutes[minutesWritten_], session_.tally().steps());
    }
    if (!text.empty() && !timelineSink_(text, &end_.timelineError) && end_.timelineError.empty())
        end_.timelineError = "not written";
}

void HeadlessRun::finishTimeline() {
    // Takes in the last minute, which onPolled() holds back. A minute written is not written
    // again, so this has to wait until the run is over.
    writeMinutes(session_.timeline().minutes().size());
}

void HeadlessRun::logFailed(const std::string& reason) {
    end_.logError = reason;
}

void HeadlessRun::junitFailed(const std::string& reason) {
    end_.junitError = reason;
}

void HeadlessRun::reportFailed(const std::string& reason) {
    end_.reportError = reason;
}

RunEnd HeadlessRun::end() const {
    // Put together at each call, so a failure reported through logFailed() or its siblings shows
    // in the next summary() and exitStatus(). PortRuns relies on this when it asks for the summary
    // a second time after a log failure.
    RunEnd end = end_;
    const RunOutcome outcome = session_.outcome();
    end.cutShort = outcome.cutShort;
    end.portLost = outcome.portLost;
    return end;
}

Verdict HeadlessRun::verdict() const {
    return session_.verdict();
}

int HeadlessRun::exitStatus() const {
    // Qualified because the bare name would find this member, which takes no arguments.
    return cli::exitStatus(verdict(), end());
}

std::string HeadlessRun::summary() const {
    return formatSummary(session_.summary(), verdict(), exitStatus(), style_, end());
}

JUnitRun HeadlessRun::junitRun() const {
    // The default style gives the report the plain text summary, even when the run prints JSON.
    return {options_.port, session_.summary(), verdict(), steps_,
            formatSummary(session_.summary(), verdict(), exitStatus(), {}, end())};
}

std::string HeadlessRun::htmlReport() const {
    return runReportHtml(session_.report());
}

}  // namespace tolv::cli
