#include "PlaybackSession.h"

#include "AppGlobals.h"
#include "Engine.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <utility>

namespace velk {

namespace {

// How soon engineRunning is read again when the player's last message came a moment before it
// cleared the flag.
constexpr int kEndedRecheckMilliseconds = 1;

} // namespace

PlaybackSession::PlaybackSession(QObject* parent) : QObject(parent) {
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        auto step = std::exchange(m_step, nullptr);
        if (step && !m_closed) step();
    });
}

bool PlaybackSession::Switch(std::function<void()> start) {
    if (m_closed || m_pending) return false;
    // A recording chosen while Next or Previous waits out its interval is the later wish: the
    // step would move on from it.
    m_stepTimer.stop();
    m_step = nullptr;
    AppGlobals& g = Globals();
    if (g.playing) {
        RequestStop();
        g.playing = false;
    }
    m_pending = std::move(start);
    whenEnded();
    return true;
}

void PlaybackSession::whenEnded() {
    // At most one thing waits: the start of a switch, or, once closed, what follows the close.
    std::function<void()>& waiting = m_afterClose ? m_afterClose : m_pending;
    if (!waiting) return;
    // The last message of a playback started is still to come: OnPlayerEnded calls again.
    if (m_ended < m_started) return;
    if (m_started > 0 && engineRunning.load() != 0) {
        // That message came a moment before its thread cleared the flag: look again shortly.
        QTimer::singleShot(kEndedRecheckMilliseconds, this, [this] { whenEnded(); });
        return;
    }
    std::exchange(waiting, nullptr)();
}

void PlaybackSession::OnPlayerEnded() {
    ++m_ended;
    whenEnded();
}

void PlaybackSession::StepAfterDoubleClickWait(std::function<void()> carry) {
    if (m_closed || m_pending) return;
    if (m_stepTimer.isActive()) {
        // The second click of a double click: the step it interrupts goes at once, alone.
        m_stepTimer.stop();
        if (auto step = std::exchange(m_step, nullptr)) step();
        return;
    }
    m_step = std::move(carry);
    m_stepTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void PlaybackSession::CancelWaiting() { m_pending = nullptr; }

void PlaybackSession::Close() {
    m_closed = true;
    m_pending = nullptr;
    m_step = nullptr;
    m_stepTimer.stop();
}

void PlaybackSession::CloseThen(std::function<void()> then, int limitMilliseconds) {
    Close();
    if (m_afterClose) return; // already closing
    m_afterClose = std::move(then);
    if (m_ended < m_started) RequestQuit();
    Globals().playing = false;
    QTimer::singleShot(limitMilliseconds, this, [this] {
        if (auto then = std::exchange(m_afterClose, nullptr)) then();
    });
    whenEnded();
}

} // namespace velk
