/*
 * Keeps the calling thread's Qt events going while a caller waits, and works out benchmark
 * figures. The two condition waits alternate between testing and dispatching events, so cond() may
 * depend on what those events change.
 */
#include "tools/harness/harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace harness {

void serveFor(int ms) {
    // Without an application there are no events to serve, so this just sleeps.
    if (QCoreApplication::instance() == nullptr) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

bool spinUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents();
    }
    return true;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    // Ranks count from 1: p = 50 of 5 samples gives ceil(2.5) = 3, the third smallest. p = 0 gives
    // rank 0, which the clamp lifts to 1.
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double numberArg(int argc, char** argv, const char* env, double fallback) {
    const char* text = argc > 1 ? argv[1] : std::getenv(env);
    if (text == nullptr)
        return fallback;
    // Text that is no number reads as 0 and so takes the fallback; a bad argv[1] doesn't bring in
    // the environment variable.
    const double value = std::atof(text);
    return value > 0 ? value : fallback;
}

}  // namespace harness
