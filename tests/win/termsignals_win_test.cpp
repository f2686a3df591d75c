// Console events turned into calls on the event loop's thread: Ctrl+C lets the process go on,
// a closing console is held until the process ends by itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/termsignals.h"

namespace {

struct Call {
    std::atomic<bool> returned{false};
};

// The handler on a thread of its own, as the system runs it. Detached: a held one ends with the
// process.
std::shared_ptr<Call> raise(unsigned long event) {
    auto call = std::make_shared<Call>();
    std::thread([call, event] {
        EXPECT_EQ(tolv::handleConsoleEvent(event), TRUE);
        call->returned = true;
    }).detach();
    return call;
}

// Serves events until `done`, or for `rounds` ticks of 10 ms at most.
template <typename Done>
bool serveUntil(Done done, int maxRounds = 1000) {
    QEventLoop loop;
    QTimer tick;
    int rounds = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || ++rounds > maxRounds)
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    return done();
}

TEST(TermSignalsWin, ConsoleEventsReachTheLoopAndAClosingConsoleIsHeldUntilTheProcessEnds) {
    int argc = 1;
    char name[] = "termsignals_win_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tolv::catchTerminateSignals();
    QObject context;
    int calls = 0;
    tolv::onTerminateSignal(&context, [&calls] { ++calls; });

    for (const unsigned long event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        const int before = calls;
        const auto call = raise(event);
        EXPECT_TRUE(serveUntil([&] { return calls > before && call->returned; })) << event;
    }

    const auto closing = raise(CTRL_CLOSE_EVENT);
    ASSERT_TRUE(serveUntil([&] { return calls == 3; }));
    // The run's shut-down happens now, on this thread; the handler must not let the system end
    // the process meanwhile.
    serveUntil([] { return false; }, 30);
    EXPECT_FALSE(closing->returned);

    EXPECT_EQ(tolv::handleConsoleEvent(CTRL_LOGOFF_EVENT), FALSE);
}

}  // namespace
