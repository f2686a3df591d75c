// A long seeded run of the real window, worker and serial layer against the simulated device on
// a pseudo-terminal, with a random mix of misbehaviour in every cycle. A model of the poll rules
// written here, apart from the program's own, predicts every log entry, the request count and
// the run's tally, and the run must match it entry for entry. It runs twice: once with the
// window as the view, once with the command-line runner's view (its output read back).
//
// Nothing may depend on timing, so the test ticks by hand and the device never sends a line that
// the worker could read together with an earlier one (two lines in one read would both be
// handled before the first one's request is written, and the device would never see it). A line
// goes out at once only in answer to the request the previous line brought about; in every other
// case (a noise line before a reply, a reply to a request that queued up behind a held one, a
// reply held past the next tick) the device holds it until the test has seen everything settle
// and releases it.
//
// TOLV_SOAK_CYCLES sets the number of cycles (default 2000), TOLV_SOAK_SEED the seed (decimal or
// 0x hex; "random" draws one). A failure names both, so the run can be repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "common/escape.h"
#include "poll/frames.h"
#include "support/app.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/polltimer.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using tolv::Bytes;

// ---------------------------------------------------------------------------------------------
// The replies the program must accept, written down here rather than taken from the program:
// EOT, header "0119T101020014" and the step digit, STX "=0000;" ETX, check characters, CR LF.

Bytes expectedReply(int step) {
    static const char* const checks[] = {"0445", "0446", "0447"};
    Bytes r;
    r += '\x04';
    r += "0119T101020014";
    r += static_cast<char>('0' + step - 1);
    r += '\x02';
    r += "=0000;";
    r += '\x03';
    r += checks[step - 1];
    r += "\r\n";
    return r;
}

// What the device puts on the line for a reply, as the worker hands it over: NULs and the split
// into pieces leave no trace.
Bytes sentReply(int step, bool corrupt) {
    static const Bytes* const replies[] = {&tolv::kReply1, &tolv::kReply2, &tolv::kReply3};
    return corrupt ? devsim::corruptReply(*replies[step - 1]) : *replies[step - 1];
}

// ---------------------------------------------------------------------------------------------
// The fault plan.

// splitmix64: the same numbers from the same seed on every platform and library.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

  private:
    std::uint64_t state_;
};

// How the device treats the request of one step in one cycle.
struct StepFault {
    bool silent = false;   // no reply
    bool corrupt = false;  // one wrong byte
    bool noise = false;    // a noise line before the reply
    bool late = false;     // step 3 only: the reply arrives after the next tick
    int pieces = 1;        // the reply in pieces ...
    int gapMs = 0;         // ... this far apart
    int nuls = 0;          // NULs inside the reply
};

struct CyclePlan {
    std::array<StepFault, 3> steps{};
};

CyclePlan drawPlan(Rng& rng) {
    CyclePlan plan;
    if (rng.chance(35))
        return plan;  // a cycle without any fault
    for (int k = 0; k < 3; ++k) {
        StepFault& f = plan.steps[k];
        if (rng.chance(5)) {
            f.silent = true;
            continue;
        }
        f.corrupt = rng.chance(12);
        if (rng.chance(15)) {
            f.pieces = 2 + rng.below(4);
            f.gapMs = rng.below(2);
        }
        if (rng.chance(12))
            f.nuls = 1 + rng.below(4);
        f.noise = rng.chance(7);
        if (k == 2)
            f.late = rng.chance(6);
    }
    return plan;
}

std::string describe(const CyclePlan& plan) {
    std::string out;
    for (int k = 0; k < 3; ++k) {
        const StepFault& f = plan.steps[k];
        std::vector<std::string> parts;
        if (f.silent)
            parts.push_back("missing");
        if (f.noise)
            parts.push_back("noise before");
        if (f.corrupt)
            parts.push_back("wrong byte");
        if (f.pieces > 1)
            parts.push_back("in " + std::to_string(f.pieces) + " pieces " +
                            std::to_string(f.gapMs) + " ms apart");
        if (f.nuls > 0)
            parts.push_back(std::to_string(f.nuls) + " NULs");
        if (f.late)
            parts.push_back("late");
        std::string text;
        for (const std::string& p : parts)
            text += (text.empty() ? "" : ", ") + p;
        out += (k ? "; " : "") + std::string("reply ") + std::to_string(k + 1) + ": " +
               (text.empty() ? "right" : text);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// What can be observed once everything has settled. The model predicts it; the run must reach
// it. Every counter only grows, so a state on the way can never pass for the settled one.

struct Snapshot {
    std::array<int, 3> requests{};  // requests the device has read, per step
    int unknownRequests = 0;
    int repliesSent = 0;
    int noiseSent = 0;
    int held = 0;          // replies the device has held
    bool holding = false;  // one is held now
    int linesSeen = 0;     // lines the worker handed to the window
    std::int32_t state = 0;
    std::int32_t count = 0;
    bool timedOut = false;
    std::size_t logEntries = 0;  // since the run started
    bool slotEmpty = true;       // the last request queued has gone out

    bool operator==(const Snapshot&) const = default;
};

std::string describe(const Snapshot& s) {
    std::ostringstream o;
    o << "device read CMD1/2/3 " << s.requests[0] << "/" << s.requests[1] << "/" << s.requests[2]
      << ", unknown " << s.unknownRequests << ", replies " << s.repliesSent << ", noise "
      << s.noiseSent << ", held " << s.held << (s.holding ? " (holding)" : "") << "; window saw "
      << s.linesSeen << " lines, FState " << s.state << ", FCount " << s.count << ", FTimedOut "
      << s.timedOut << ", " << s.logEntries << " log entries, slot "
      << (s.slotEmpty ? "empty" : "full");
    return o.str();
}

// ---------------------------------------------------------------------------------------------
// The model: the poll rules as the window must apply them, the worker that writes each queued
// request, and the device with its queue of unread requests, played through one test action
// (a tick or a release) at a time up to the point where everything has settled.

class Model {
  public:
    struct Decision {
        int step;
        devsim::ReplyAction action;
    };

    void beginCycle(int cycle, const CyclePlan& plan) {
        cycle_ = cycle;
        plan_ = plan;
        lateUsed_ = false;
    }

    void tick() {
        if (snap_.state >= 1 && snap_.state <= 3) {
            if (!snap_.timedOut) {
                log("Timeout Antwort: " + std::to_string(snap_.state));
                ++timeoutsLogged;
            }
            snap_.timedOut = true;
        } else {
            snap_.timedOut = false;
        }
        if (snap_.state >= 1 && snap_.state <= 3)
            ++timeOuts;
        snap_.state = 1;
        ++snap_.count;
        // Everything has settled before a tick, so kRequest1 answers the device's last line as much
        // as any request can.
        requestWritten(1, lastLine_);
        serveDevice();
    }

    void release() {
        const Held h = *held_;
        held_.reset();
        snap_.holding = false;
        ++snap_.repliesSent;
        sendLine(h.reply);
        serveDevice();
    }

    bool holding() const { return held_.has_value(); }
    // The device holds a reply that this cycle planned to arrive after the next tick.
    bool holdingLateOf(int cycle) const { return held_ && held_->late && held_->cycle == cycle; }

    const Snapshot& expected() const { return snap_; }
    std::vector<Bytes> takeLog() { return std::exchange(newLog_, {}); }
    std::map<int, Decision> takeDecisions() { return std::exchange(newDecisions_, {}); }

    int timeoutsLogged = 0;
    int timeOuts = 0;  // every incomplete cycle, logged or not
    int answered = 0;  // lines taken as a reply, right or wrong
    int wrongLogged = 0;
    int lateReplies = 0;
    int holds = 0;

  private:
    struct Request {
        int step;
        int answers;  // the device line whose handling made the program write it
    };
    struct Held {
        Bytes reply;
        int cycle;
        bool late;
    };

    void log(Bytes entry) {
        newLog_.push_back(std::move(entry));
        ++snap_.logEntries;
    }

    // The window's line handler.
    void receiveLine(const Bytes& line, int lineId) {
        ++snap_.linesSeen;
        const int step = snap_.state;
        if (step < 1 || step > 3)
            return;
        ++answered;
        if (line != expectedReply(step)) {
            log("Falsche Antwort " + std::to_string(step) + ": " + line);
            ++wrongLogged;
        }
        snap_.state = step + 1;
        if (step < 3) {
            ++snap_.count;
            requestWritten(step + 1, lineId);
        }
    }

    // The worker writes each queued request before it reads the next line: the device never
    // sends a line before the previous one has been handled, so no request is replaced unsent.
    void requestWritten(int step, int answers) { inbox_.push_back({step, answers}); }

    void sendLine(const Bytes& line) {
        lastLine_ = ++lines_;
        receiveLine(line, lastLine_);
    }

    void serveDevice() {
        while (!held_ && !inbox_.empty()) {
            const Request r = inbox_.front();
            inbox_.pop_front();
            ++snap_.requests[r.step - 1];
            const int index = ++requestsRead_;
            const StepFault& f = plan_.steps[r.step - 1];
            // A request written in answer to the device's last line may be answered at once:
            // that line has been handled, and nothing else is on its way.
            const bool direct = r.answers == lastLine_;
            devsim::ReplyAction a;
            bool late = false;
            if (f.silent) {
                a.silent = true;
            } else {
                a.corrupt = f.corrupt;
                a.pieces = f.pieces;
                a.gapMs = f.gapMs;
                a.nuls = f.nuls;
                a.noiseBefore = f.noise && direct;
                a.hold = !direct || a.noiseBefore;
                if (r.step == 3 && f.late && !lateUsed_) {
                    a.hold = true;
                    late = true;
                    lateUsed_ = true;
                }
            }
            newDecisions_[index] = {r.step, a};
            if (a.silent)
                continue;
            if (a.noiseBefore) {
                ++snap_.noiseSent;
                sendLine(devsim::kNoiseLine);
            }
            const Bytes reply = sentReply(r.step, a.corrupt);
            if (a.hold) {
                held_ = Held{reply, cycle_, late};
                snap_.holding = true;
                ++snap_.held;
                ++holds;
                lateReplies += late;
                return;
            }
            ++snap_.repliesSent;
            sendLine(reply);
        }
    }

    int cycle_ = 0;
    CyclePlan plan_;
    bool lateUsed_ = false;
    Snapshot snap_;
    std::deque<Request> inbox_;  // written by the program, not read by the device yet
    std::optional<Held> held_;
    int lines_ = 0;  // lines the device has sent
    int lastLine_ = 0;
    int requestsRead_ = 0;
    std::vector<Bytes> newLog_;
    std::map<int, Decision> newDecisions_;
};

// ---------------------------------------------------------------------------------------------
// Reading the window's log back: entries newest first, each a first line with "HH:mm:ss " and
// its continuation lines (the pane breaks an entry at CR LF, LF and a lone CR).

bool stamped(std::string_view line) {
    auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 9 && digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) &&
           line[5] == ':' && digit(6) && digit(7) && line[8] == ' ';
}

// An entry as the pane shows it: line breaks as "\n", no time stamp.
std::string shownInPane(const Bytes& entry) {
    std::string out;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\r') {
            out += '\n';
            if (i + 1 < entry.size() && entry[i + 1] == '\n')
                ++i;
        } else {
            out += entry[i];
        }
    }
    return out;
}

// What the run drives and reads back: the session, and the log entries as the view shows them.
class View {
  public:
    virtual ~View() = default;
    virtual tolv::PollSession& session() = 0;
    virtual void start(const std::string& port) = 0;
    virtual void cancel() = 0;
    virtual bool shutDown() = 0;  // true: the worker ended
    virtual std::size_t entryCount() const = 0;
    // The newest n entries, oldest of them first, as shown (no time stamp).
    virtual std::vector<std::string> newestEntries(std::size_t n) const = 0;
    // How the view shows a message.
    virtual std::string shown(const Bytes& entry) const = 0;
    // What the view shows at the end beyond its log.
    virtual void checkEnd(std::int32_t state, std::int32_t count) const = 0;

    harness::TestPollTimer timer;  // the session's: the run ticks it
};

class WindowView : public View {
  public:
    explicit WindowView(const testsupport::TempDir& dir) : w(env(dir, timer)) { w.show(); }
    tolv::PollSession& session() override { return WindowProbe(w).session; }
    void start(const std::string& port) override {
        WindowProbe(w).session.setPort(port);
        w.spProgClick();
    }
    void cancel() override { w.spCancalClick(); }
    bool shutDown() override { return w.FormDestroy(); }
    std::size_t entryCount() const override { return WindowProbe(w).memFile->store().entryCount(); }
    std::vector<std::string> newestEntries(std::size_t n) const override {
        const tolv::LogStore& store = WindowProbe(w).memFile->store();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < store.lineCount(); ++i) {
            const std::string line = store.line(i);
            if (stamped(line)) {
                if (out.size() == n)
                    break;
                out.emplace_back(line.substr(9));
            } else if (!out.empty()) {
                out.back() += '\n';
                out.back() += line;
            }
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
    std::string shown(const Bytes& entry) const override { return shownInPane(entry); }
    void checkEnd(std::int32_t state, std::int32_t count) const override {
        EXPECT_EQ(WindowProbe(w).stBar->panelText(2), std::to_string(state));
        EXPECT_EQ(WindowProbe(w).stBar->panelText(3), std::to_string(count));
    }

  private:
    static tolv::MainWindowEnv env(const testsupport::TempDir& dir,
                                   const harness::TestPollTimer& timer) {
        tolv::MainWindowEnv e = testsupport::windowEnv(dir, {"ttyUSB0"});
        e.createPollTimer = timer.factory();
        return e;
    }

    tolv::TfrmMain w;
};

// The command-line runner's view, its output kept line by line: each entry is one line.
class RunnerView : public View {
  public:
    RunnerView() { session_.startWorker(); }
    tolv::PollSession& session() override { return session_; }
    void start(const std::string& port) override {
        // The runner takes its port from the command line.
        tolv::cli::Options options;
        options.port = port;
        run.emplace(session_, options, [this](const std::string& text) { output.push_back(text); });
        std::string reason;
        EXPECT_TRUE(run->start(&reason)) << reason;
    }
    void cancel() override { run->cancel(); }
    bool shutDown() override { return session_.shutDown().workerEnded; }
    std::size_t entryCount() const override { return output.size(); }
    std::vector<std::string> newestEntries(std::size_t n) const override {
        std::vector<std::string> out;
        for (std::size_t i = output.size() - std::min(n, output.size()); i < output.size(); ++i) {
            const std::string& line = output[i];
            EXPECT_TRUE(stamped(line) && line.back() == '\n') << line;
            out.push_back(line.substr(9, line.size() - 10));
        }
        return out;
    }
    std::string shown(const Bytes& entry) const override { return tolv::escapeControls(entry); }
    void checkEnd(std::int32_t, std::int32_t) const override {
        const tolv::RunTally& t = session_.tally();
        EXPECT_EQ(run->exitStatus(), t.clean() ? 0 : 1);
        const std::string summary = run->summary();
        EXPECT_NE(summary.find("cycles:        " + std::to_string(t.cycles) + " ("),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("requests:      " + std::to_string(t.requests) + "\n"),
                  std::string::npos)
            << summary;
    }

  private:
    tolv::PollSession session_{timer.sessionEnv()};
    std::vector<std::string> output;
    std::optional<tolv::cli::HeadlessRun> run;
};

// ---------------------------------------------------------------------------------------------
// Settings from the environment.

int cyclesFromEnv() {
    const char* v = std::getenv("TOLV_SOAK_CYCLES");
    if (v == nullptr || *v == '\0')
        return 2000;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? static_cast<int>(std::min<long>(n, 1'000'000'000)) : 2000;
}

std::uint64_t seedFromEnv() {
    const char* v = std::getenv("TOLV_SOAK_SEED");
    if (v == nullptr || *v == '\0')
        return 0x70C0A5;
    if (std::string(v) == "random") {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }
    return std::strtoull(v, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// The run.

constexpr int kSettleMs = 10000;  // only keeps a broken run from hanging

enum class ViewKind { Window, Runner };

class Soak : public ::testing::TestWithParam<ViewKind> {
  protected:
    void SetUp() override {
        testsupport::app();
        if (GetParam() == ViewKind::Window) {
            view = std::make_unique<WindowView>(dir);
        } else {
            view = std::make_unique<RunnerView>();
        }
        session = &view->session();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return session->worker() && session->worker()->isRunning(); }));
        // Count the lines the worker hands over: a line in step 4 changes nothing else.
        tolv::SerialWorker* worker = session->worker();
        worker->onLine = [this, inner = worker->onLine](const std::string& line) {
            ++linesSeen;
            if (inner)
                inner(line);
        };

        devsim::Options options;
        options.replyPlan = [this](int step, int index) { return decide(step, index); };
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }

    void TearDown() override {
        if (device)
            device->stop();
        EXPECT_TRUE(view->shutDown());
    }

    // On the device's thread: what the model decided for this request.
    devsim::ReplyAction decide(int step, int index) {
        std::lock_guard lock(decisionsMutex);
        const auto it = decisions.find(index);
        if (it == decisions.end() || it->second.step != step) {
            if (surprise.empty()) {
                surprise = "the device read CMD" + std::to_string(step) + " as request " +
                           std::to_string(index) + ", the model expected " +
                           (it == decisions.end() ? std::string("no such request")
                                                  : "CMD" + std::to_string(it->second.step));
            }
            return devsim::ReplyAction{.silent = true};
        }
        const devsim::ReplyAction a = it->second.action;
        decisions.erase(it);
        return a;
    }

    std::string surpriseSeen() {
        std::lock_guard lock(decisionsMutex);
        return surprise;
    }

    Snapshot observed() const {
        const devsim::Counters c = device->counters();
        Snapshot s;
        std::copy_n(c.requests.begin(), s.requests.size(), s.requests.begin());
        s.unknownRequests = c.unknownRequests;
        s.repliesSent = c.repliesSent;
        s.noiseSent = c.noiseSent;
        s.held = c.held;
        s.holding = c.holding;
        s.linesSeen = linesSeen;
        s.state = session->state();
        s.count = session->count();
        s.timedOut = session->timedOut();
        s.logEntries = view->entryCount() - logBase;
        s.slotEmpty = session->link()->slot.peek().empty();
        return s;
    }

    enum class Action { Tick, Release };

    // Plays one action through the model, does it, waits until the run has settled where the
    // model says and compares the new log entries. False, with the failure reported, if not.
    bool play(Action action) {
        ++actions;
        action == Action::Tick ? model.tick() : model.release();
        {
            std::lock_guard lock(decisionsMutex);
            decisions.merge(model.takeDecisions());
        }
        if (action == Action::Tick) {
            if (!view->timer.tick()) {
                ADD_FAILURE() << where(action) << "\nthe poll timer is not running";
                return false;
            }
        } else {
            device->release();
        }
        const Snapshot& want = model.expected();
        const bool settled = testsupport::waitUntil(
            [&] { return !surpriseSeen().empty() || observed() == want; }, kSettleMs);
        const std::vector<Bytes> wantLog = model.takeLog();
        if (!settled || !surpriseSeen().empty()) {
            ADD_FAILURE() << where(action) << "\n"
                          << (surpriseSeen().empty() ? "" : surpriseSeen() + "\n")
                          << "expected: " << describe(want) << "\n"
                          << "observed: " << describe(observed()) << "\n"
                          << logDifference(wantLog);
            return false;
        }
        const std::vector<std::string> got = view->newestEntries(wantLog.size());
        for (std::size_t i = 0; i < wantLog.size(); ++i) {
            if (i >= got.size() || got[i] != view->shown(wantLog[i])) {
                ADD_FAILURE() << where(action) << "\n" << logDifference(wantLog);
                return false;
            }
        }
        checkedEntries += wantLog.size();
        return true;
    }

    std::string where(Action action) const {
        std::ostringstream o;
        o << "cycle " << cycle << " of " << cycles << ", after a "
          << (action == Action::Tick ? "tick" : "release of a held reply") << "\n"
          << "this cycle's plan:     " << describe(plan) << "\n"
          << "previous cycle's plan: " << describe(previousPlan);
        return o.str();
    }

    // The first entry of this action's share of the log that differs from the model's.
    std::string logDifference(const std::vector<Bytes>& wantLog) const {
        const std::size_t entries = view->entryCount() - logBase;
        const std::size_t newEntries = entries > checkedEntries ? entries - checkedEntries : 0;
        const std::vector<std::string> got =
            view->newestEntries(std::max(newEntries, wantLog.size()));
        for (std::size_t i = 0; i < std::max(got.size(), wantLog.size()); ++i) {
            const std::string want = i < wantLog.size() ? view->shown(wantLog[i]) : "(none)";
            const std::string have = i < got.size() ? got[i] : "(none)";
            if (want != have) {
                return "first differing log entry: #" + std::to_string(checkedEntries + i) +
                       " of the run\n  expected: " + devsim::escapeBytes(want) +
                       "\n  observed: " + devsim::escapeBytes(have);
            }
        }
        return "the log entries of this step match";
    }

    testsupport::TempDir dir;
    devsim::PtyPair pty;
    std::unique_ptr<View> view;
    tolv::PollSession* session = nullptr;
    std::unique_ptr<devsim::Device> device;
    int linesSeen = 0;  // UI thread only

    std::mutex decisionsMutex;
    std::map<int, Model::Decision> decisions;  // by request number, until the device asks
    std::string surprise;

    Model model;
    std::size_t logBase = 0;
    std::size_t checkedEntries = 0;
    int cycles = 0;
    int cycle = 0;
    CyclePlan plan;
    CyclePlan previousPlan;
    long actions = 0;
};

TEST_P(Soak, SeededFaultMixMatchesThePollRules) {
    cycles = cyclesFromEnv();
    const std::uint64_t seed = seedFromEnv();
    char seedText[32];
    std::snprintf(seedText, sizeof seedText, "0x%" PRIX64, seed);
    SCOPED_TRACE("repeat with TOLV_SOAK_SEED=" + std::string(seedText) +
                 " TOLV_SOAK_CYCLES=" + std::to_string(cycles));
    std::cout << "soak: seed " << seedText << ", " << cycles << " cycles" << std::endl;

    view->start(pty.slavePath());
    ASSERT_NE(session->link()->port.handle(), -1);
    logBase = view->entryCount();

    const auto started = std::chrono::steady_clock::now();
    Rng rng(seed);
    std::array<int, 6> faultCycles{};  // silent, corrupt, noise, split, nuls, late
    bool ok = true;
    for (cycle = 1; cycle <= cycles && ok; ++cycle) {
        previousPlan = plan;
        plan = drawPlan(rng);
        for (const StepFault& f : plan.steps) {
            faultCycles[0] += f.silent;
            faultCycles[1] += f.corrupt;
            faultCycles[2] += f.noise;
            faultCycles[3] += f.pieces > 1;
            faultCycles[4] += f.nuls > 0;
            faultCycles[5] += f.late;
        }
        model.beginCycle(cycle, plan);
        ok = play(Action::Tick);
        // Held replies go as soon as all has settled, except one this cycle holds past the next
        // tick.
        while (ok && model.holding() && !model.holdingLateOf(cycle))
            ok = play(Action::Release);
        if (cycle % 100000 == 0)
            std::cout << "soak: " << cycle << " cycles" << std::endl;
    }
    --cycle;
    while (ok && model.holding())
        ok = play(Action::Release);
    ASSERT_TRUE(ok);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const Snapshot& end = model.expected();
    EXPECT_EQ(session->count(), end.count);
    EXPECT_EQ(view->entryCount() - logBase, checkedEntries);
    const tolv::RunTally& tally = session->tally();
    EXPECT_EQ(tally.cycles, cycles);
    EXPECT_EQ(tally.requests, end.count);
    EXPECT_EQ(tally.wrongTotal(), model.wrongLogged);
    EXPECT_EQ(tally.timeOutTotal(), model.timeOuts);
    EXPECT_EQ(tally.rightReplies + tally.wrongTotal(), model.answered);
    // The run summary both views show counts the same as the model.
    const tolv::RunSummary summary = session->summary();
    EXPECT_TRUE(summary.started.has_value());
    EXPECT_EQ(summary.tally.cycles, cycles);
    EXPECT_EQ(summary.tally.requests, end.count);
    EXPECT_EQ(summary.tally.wrongTotal(), model.wrongLogged);
    EXPECT_EQ(summary.tally.timeOutTotal(), model.timeOuts);
    EXPECT_EQ(summary.tally.rightReplies + summary.tally.wrongTotal(), model.answered);
    EXPECT_EQ(summary.lastError.has_value(), model.wrongLogged + model.timeOuts > 0);
    view->checkEnd(end.state, end.count);
    {
        std::lock_guard lock(decisionsMutex);
        EXPECT_TRUE(decisions.empty()) << decisions.size() << " planned replies never asked for";
    }

    std::cout << "soak: " << cycles << " cycles, " << actions << " ticks and releases in "
              << seconds << " s; FCount " << end.count << ", " << checkedEntries << " log entries ("
              << model.timeoutsLogged << " time-outs, " << model.wrongLogged << " wrong replies), "
              << end.linesSeen << " lines, " << model.holds << " held replies ("
              << model.lateReplies << " late)" << std::endl;
    std::cout << "soak: steps planned missing " << faultCycles[0] << ", wrong byte "
              << faultCycles[1] << ", noise " << faultCycles[2] << ", split " << faultCycles[3]
              << ", NULs " << faultCycles[4] << ", late " << faultCycles[5] << std::endl;

    view->cancel();
    EXPECT_EQ(view->newestEntries(1), std::vector<std::string>{"Abbruch"});
}

INSTANTIATE_TEST_SUITE_P(Views, Soak, ::testing::Values(ViewKind::Window, ViewKind::Runner),
                         [](const auto& view) {
                             return view.param == ViewKind::Window ? "Window" : "Runner";
                         });

}  // namespace
