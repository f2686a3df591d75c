// Console events and the session's end turned into calls on the event loop's thread: Ctrl+C
// lets the process go on, a closing console and an ending session are held until the process
// ends by itself.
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
#include "win/wine.h"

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

// The message of the session's end on a thread of its own, as the hidden window's thread gets it.
std::shared_ptr<Call> raiseSessionEnd(unsigned int message, unsigned long long wParam,
                                      long long answer) {
    auto call = std::make_shared<Call>();
    std::thread([call, message, wParam, answer] {
        EXPECT_EQ(tolv::handleSessionEndMessage(message, wParam), answer) << message;
        call->returned = true;
    }).detach();
    return call;
}

// A console program that loads user32 hears of a log-off or shut-down only through a top-level
// window: the runner has a hidden one, and its messages end the runs. Wine sends no such
// message, so they are handed to the window (where Wine can make one) and its handler directly.
TEST(TermSignalsWin, TheSessionsEndReachesTheLoopThroughAHiddenTopLevelWindow) {
    int argc = 1;
    char name[] = "termsignals_win_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tolv::catchTerminateSignals();
    tolv::catchSessionEnd();
    QObject context;
    int calls = 0;
    tolv::onTerminateSignal(&context, [&calls] { ++calls; });

    // FindWindow finds top-level windows only: not a message-only one. Wine without a display
    // makes no window at all: there the query goes to the handler directly.
    const HWND window = ::FindWindowW(tolv::kSessionEndWindowClass, nullptr);
    if (window != nullptr) {
        EXPECT_FALSE(::IsWindowVisible(window));
        DWORD_PTR agreed = FALSE;
        ASSERT_NE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                        SMTO_ABORTIFHUNG, 5000, &agreed),
                  0);
        EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE));
    } else {
        ASSERT_TRUE(testsupport::runningUnderWine()) << "no hidden top-level window";
        EXPECT_EQ(tolv::handleSessionEndMessage(WM_QUERYENDSESSION, 0), TRUE);
    }
    EXPECT_TRUE(serveUntil([&] { return calls == 1; }));

    // Another program refused: nothing more; a later end is told again, and held.
    EXPECT_TRUE(serveUntil(
        [call = raiseSessionEnd(WM_ENDSESSION, FALSE, 0)] { return call->returned.load(); }));
    EXPECT_EQ(calls, 1);
    const auto ending = raiseSessionEnd(WM_ENDSESSION, TRUE, 0);
    ASSERT_TRUE(serveUntil([&] { return calls == 2; }));
    serveUntil([] { return false; }, 30);
    EXPECT_FALSE(ending->returned);

    EXPECT_EQ(tolv::handleSessionEndMessage(WM_CLOSE, 0), -1);
}

}  // namespace
