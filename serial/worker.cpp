#include "serial/worker.h"

#include <QMetaObject>
#include <exception>

namespace tolv {

namespace {

constexpr int kReadTimeoutMs = 10;
constexpr int kIdleSleepMs = 10;

// A small stack is enough for the loop; the sanitizers need far more.
#ifdef TOLVAROCH_SANITIZED
constexpr unsigned kStackSize = 0;
#else
constexpr unsigned kStackSize = 256 * 1024;
#endif

std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

TThreadSer::TThreadSer(std::shared_ptr<SerialLink> link) : link_(std::move(link)) {
    setStackSize(kStackSize);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TThreadSer::run() {
    while (!isInterruptionRequested()) {
        try {
            pass();
        } catch (...) {
            // A failing pass must neither end the worker (shut-down would then wait for a
            // final call that never comes) nor spin: report it and carry on after a pause.
            notice("Error in COM-Thread: " + describe(std::current_exception()));
            msleep(kIdleSleepMs);
        }
        passes_.fetch_add(1, std::memory_order_relaxed);
    }
    syncCall([this] { SyncDone(); });
}

void TThreadSer::pass() {
    SerialPort& port = link_->Ser;
    if (port.handle() == SerialPort::kInvalidHandle) {
        framer_.clear();
        brokenReported_ = false;
        msleep(kIdleSleepMs);
        return;
    }
    const std::string bytes = port.read(kReadTimeoutMs);
    if (!bytes.empty()) {
        framer_.feed(bytes, [this](std::string_view line) {
            FLine.assign(line);
            syncCall([this] { SyncLine(); });
        });
        if (framer_.overflows() != overflowsReported_) {
            overflowsReported_ = framer_.overflows();
            notice("Error: more than " + std::to_string(LineFramer::kMaxPending) +
                   " bytes without line end received, discarded");
        }
    }
    watchPort();
    link_->Tx.serve([&port](const std::string& frame) { port.write(frame); });
}

void TThreadSer::watchPort() {
    if (!link_->Ser.brokenPort()) {
        brokenReported_ = false;
    } else if (!brokenReported_) {
        brokenReported_ = true;
        notice("Error: COM Port lost");
    }
}

void TThreadSer::syncCall(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(
        this,
        [&fn] {
            try {
                fn();
            } catch (...) {
                // Nothing may escape into the UI thread's event loop.
            }
        },
        Qt::BlockingQueuedConnection);
}

void TThreadSer::SyncLine() {
    if (!OnLine)
        return;
    try {
        OnLine(FLine);
    } catch (...) {
        if (OnNotice)
            OnNotice("Error in line handler: " + describe(std::current_exception()));
    }
}

void TThreadSer::SyncDone() {
    if (OnDone)
        OnDone();
}

void TThreadSer::notice(const std::string& text) {
    syncCall([this, &text] {
        if (OnNotice)
            OnNotice(text);
    });
}

}  // namespace tolv
