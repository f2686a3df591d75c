// Cost of the event log per entry: time and heap, at growing log sizes. Both must stay flat
// as the log grows, since it is never trimmed and the tool runs for days.
//
// Most of the time per entry on a fresh heap is the kernel handing out new pages (first
// touch). To see the store's own cost, keep freed pages in the process between iterations:
//   MALLOC_TRIM_THRESHOLD_=2000000000 MALLOC_TOP_PAD_=200000000 ./logpane_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logstore.h"
#include "tools/harness/harness.h"
#include "ui/logpane.h"

namespace {

// A wrong reply as the poll cycle logs it: time, text, then the reply with its CR LF.
const std::string& typicalEntry() {
    static const std::string entry = std::string("12:34:56 Falsche Antwort 1: ") + "\x02" +
                                     "0123456789ABCDEFGHIJKLMNOP" + "\x03" + "\r\n";
    return entry;
}

// Bytes currently handed out by malloc: what the heap really holds for a structure, whatever
// the structure believes it allocated.
std::int64_t heapInUse() {
    return static_cast<std::int64_t>(mallinfo2().uordblks);
}

// Time and memory per entry for a run that added n entries holding `text` bytes in all.
void reportPerEntry(benchmark::State& state, std::int64_t n, double heap, double text) {
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_B_per_entry"] = heap / static_cast<double>(n);
    state.counters["beyond_text_B_per_entry"] = (heap - text) / static_cast<double>(n);
}

void BM_LogStoreAdd(benchmark::State& state) {
    const auto n = state.range(0);
    const std::string& entry = typicalEntry();
    double heap = 0;
    double reported = 0;
    double text = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t before = heapInUse();
        auto store = std::make_unique<tolv::LogStore>();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < n; ++i)
            store->add(entry);
        benchmark::DoNotOptimize(store->lineCount());
        state.PauseTiming();
        heap = static_cast<double>(heapInUse() - before);
        reported = static_cast<double>(store->memoryBytes());
        text = static_cast<double>(store->textBytes());
        store.reset();
        state.ResumeTiming();
    }
    reportPerEntry(state, n, heap, text);
    state.counters["store_reported_B_per_entry"] = reported / static_cast<double>(n);
}
BENCHMARK(BM_LogStoreAdd)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Distribution of single adds while the log grows to n entries: no add may pay for the ones
// before it (no reallocation that copies everything stored so far), so even the slowest
// 0.01% stay in the microseconds. The maximum also catches the scheduler on a busy machine.
void BM_LogStoreSingleAdd(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string& entry = typicalEntry();
    std::vector<std::int64_t> ns(n);
    for (auto _ : state) {
        tolv::LogStore store;
        for (std::size_t i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            store.add(entry);
            const auto t1 = std::chrono::steady_clock::now();
            ns[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        }
        benchmark::DoNotOptimize(store.lineCount());
    }
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) {
        return static_cast<double>(ns[static_cast<std::size_t>(q * static_cast<double>(n - 1))]);
    };
    state.counters["p50_ns"] = at(0.5);
    state.counters["p99_ns"] = at(0.99);
    state.counters["p99.99_ns"] = at(0.9999);
    state.counters["max_ns"] = static_cast<double>(ns.back());
}
BENCHMARK(BM_LogStoreSingleAdd)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogStoreLineLookup(benchmark::State& state) {
    const auto n = state.range(0);
    tolv::LogStore store;
    for (std::int64_t i = 0; i < n; ++i)
        store.add(typicalEntry());
    const std::size_t lines = store.lineCount();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.line(i));
        i = (i + 7919) % lines;
    }
}
BENCHMARK(BM_LogStoreLineLookup)->Arg(10'000)->Arg(1'000'000);

// A pane with the log it shows, which it is told of each entry as the window's session does.
struct HeldLog {
    tolv::EventLog held;
};
class PaneWithLog : private HeldLog, public tolv::LogPane {
  public:
    PaneWithLog() : tolv::LogPane(held) {}
    bool openSession(const std::filesystem::path& folder) {
        return held.openSession(folder, std::time(nullptr)).empty();
    }
    void addEntry(std::string_view bytes) {
        held.add(bytes);
        showNewEntries();
    }
};

// A pane at the window's size, shown; with a folder, its log goes to a session file there
// (nullptr when that cannot be made).
std::unique_ptr<PaneWithLog> shownPane(const harness::TempDir* sessionFolder) {
    auto pane = std::make_unique<PaneWithLog>();
    pane->resize(438, 261);
    pane->show();
    if (sessionFolder != nullptr && !pane->openSession(sessionFolder->path()))
        return nullptr;
    return pane;
}

void BM_LogPaneAddEntry(benchmark::State& state) {
    const auto n = state.range(0);
    const std::string& entry = typicalEntry();
    double heap = 0;
    double text = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pane = shownPane(nullptr);
        QApplication::processEvents();
        const std::int64_t shown = heapInUse();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < n; ++i)
            pane->addEntry(entry);
        QApplication::processEvents();  // one repaint, as the event loop would do
        state.PauseTiming();
        heap = static_cast<double>(heapInUse() - shown);
        text = static_cast<double>(pane->store().textBytes());
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    reportPerEntry(state, n, heap, text);
}
BENCHMARK(BM_LogPaneAddEntry)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The pane as the program runs it: entries go to a session file and are read back from it, so
// the heap holds an index, not the text. Goal: at most 16 bytes per entry at 1M entries.
void BM_LogPaneOnDisk(benchmark::State& state) {
    const auto n = state.range(0);
    const std::string& entry = typicalEntry();
    double heap = 0;
    double text = 0;
    for (auto _ : state) {
        state.PauseTiming();
        harness::TempDir dir;
        auto pane = shownPane(&dir);
        if (!pane) {
            state.SkipWithError("no session file");
            return;
        }
        QApplication::processEvents();
        const std::int64_t shown = heapInUse();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < n; ++i)
            pane->addEntry(entry);
        QApplication::processEvents();
        state.PauseTiming();
        // Scroll to the oldest entries and select everything: the view reads them back.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        pane->selectAll();
        QApplication::processEvents();
        heap = static_cast<double>(heapInUse() - shown);
        text = static_cast<double>(pane->store().textBytes());
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    reportPerEntry(state, n, heap, text);
}
BENCHMARK(BM_LogPaneOnDisk)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A device that sends 64 KB lines: the heap may grow by at most 1% of the bytes logged. The
// growth is measured after a warm-up (read window, first index blocks), over the next entries.
void BM_LogPaneOnDisk64K(benchmark::State& state) {
    const auto n = state.range(0);
    const std::string entry = "12:34:56 Falsche Antwort 1: " + std::string(64 * 1024, 'x') + "\r\n";
    constexpr int kWarmUp = 256;
    double growth = 0;
    double logged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        harness::TempDir dir;
        auto pane = shownPane(&dir);
        if (!pane) {
            state.SkipWithError("no session file");
            return;
        }
        for (int i = 0; i < kWarmUp; ++i)
            pane->addEntry(entry);
        pane->selectAll();
        QApplication::processEvents();
        const std::int64_t before = heapInUse();
        const std::uint64_t textBefore = pane->store().textBytes();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < n; ++i) {
            pane->addEntry(entry);
            if (i % 64 == 0) {
                QApplication::processEvents();  // repaints, as a running program does
            }
        }
        pane->horizontalScrollBar()->setValue(pane->horizontalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        state.PauseTiming();
        growth = static_cast<double>(heapInUse() - before);
        logged = static_cast<double>(pane->store().textBytes() - textBefore);
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["logged_MB"] = logged / 1e6;
    state.counters["heap_growth_B"] = growth;
    state.counters["growth_pct_of_logged"] = 100.0 * growth / logged;
}
BENCHMARK(BM_LogPaneOnDisk64K)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

// For comparison only: the stock widget, each entry inserted as the new first line.
void BM_QPlainTextEditInsertTop(benchmark::State& state) {
    const auto n = state.range(0);
    // The entry's text without its CR LF; the line break becomes a second, empty block.
    const std::string& entry = typicalEntry();
    const QString line =
        QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size() - 2));
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<QPlainTextEdit>();
        edit->setUndoRedoEnabled(false);
        edit->resize(438, 261);
        edit->show();
        QApplication::processEvents();
        const std::int64_t shown = heapInUse();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < n; ++i) {
            QTextCursor c(edit->document());
            c.movePosition(QTextCursor::Start);
            c.insertText(line);
            c.insertBlock();
            c.insertBlock();
        }
        QApplication::processEvents();
        state.PauseTiming();
        heap = static_cast<double>(heapInUse() - shown);
        edit.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_B_per_entry"] = heap / static_cast<double>(n);
}
BENCHMARK(BM_QPlainTextEditInsertTop)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);
// The longest time the UI thread is kept from its events while Copy as text (the whole log
// selected), Save and Find (a needle only the oldest entry holds) run over 1M entries on disk:
// the call that starts each, then every pass of the event loop until it is done. Goal: at most
// 100 ms each.
constexpr double kStallGoalMs = 100;
std::vector<std::pair<std::string, double>> stalls;

void BM_LogPaneLongestStall(benchmark::State& state) {
    const auto n = state.range(0);
    const std::string& entry = typicalEntry();
    for (auto _ : state) {
        state.PauseTiming();
        harness::TempDir dir;
        auto pane = shownPane(&dir);
        if (!pane) {
            state.SkipWithError("no session file");
            return;
        }
        pane->addEntry("12:00:00 the oldest entry");
        for (std::int64_t i = 1; i < n; ++i)
            pane->addEntry(entry);
        QApplication::processEvents();
        state.ResumeTiming();
        const auto longest = [&](const std::function<void()>& start) {
            using Clock = std::chrono::steady_clock;
            auto t0 = Clock::now();
            start();
            double worst = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            while (pane->busy()) {
                t0 = Clock::now();
                QApplication::processEvents();
                worst = std::max(
                    worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            return worst;
        };
        const double copy = longest([&] {
            pane->selectAll();
            pane->copyAsText();
        });
        const double save = longest([&] { pane->saveLog(QString::fromStdString(dir.file("s.log"))); });
        pane->openFind();
        const double find = longest([&] { pane->setFindText(QStringLiteral("the oldest")); });
        state.PauseTiming();
        state.counters["copy_as_text_stall_ms"] = copy;
        state.counters["save_stall_ms"] = save;
        state.counters["find_stall_ms"] = find;
        stalls = {{"ui_stall_copy_as_text", copy}, {"ui_stall_save", save}, {"ui_stall_find", find}};
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LogPaneLongestStall)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, ms] : stalls) {
        std::printf("goal %s %.1f <=%g ms %s\n", name.c_str(), ms, kStallGoalMs,
                    ms <= kStallGoalMs ? "met" : "MISSED");
    }
    return 0;
}
