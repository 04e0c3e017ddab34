#pragma once
// The owner of the switch from one playback to the next on the user-interface thread. Whoever
// wants another recording played (a double click, Enter, Next and Previous, the end of a
// recording, "Open with") asks here; the session stops the running playback and starts the next
// one when the player thread says it has ended (MsgPlayerEnded), without waiting for it: no
// nested event loop, no spin over processEvents, no sleep. Next and Previous wait out the
// double-click interval on a timer the same way. User-interface thread only.

#include <QObject>
#include <QTimer>

#include <functional>

namespace velk {

class PlaybackSession : public QObject {
public:
    explicit PlaybackSession(QObject* parent);

    // Runs start once no playback runs any more: at once when none does, else when the running
    // one has ended (it is asked to stop here). False, and start is dropped, when a switch is
    // already waiting (its recording is chosen: a second double click must not change it) or
    // the session is closed.
    bool Switch(std::function<void()> start);
    bool isSwitching() const { return static_cast<bool>(m_pending); }

    // Next or Previous: carry runs after the double-click interval, unless another step comes
    // within it, which carries out the waiting one at once and is itself dropped (a double click
    // on the button is one step). Dropped while a switch waits.
    void StepAfterDoubleClickWait(std::function<void()> carry);

    // A player thread was started, and one said it has ended with its last message (the control
    // panel reports both): a switch waits for the message of every playback started, so that
    // nothing the stopped one posted comes after the next one has started.
    void OnPlayerStarted() { ++m_started; }
    void OnPlayerEnded();

    // The recording a waiting switch would start is no longer wanted (the card went).
    void CancelWaiting();
    // The window closes: nothing waiting starts, and nothing new is taken.
    void Close();
    // Closes, asks a running playback to quit, and runs then once every playback started has
    // ended, or after limitMilliseconds at the latest (a player held up by a stalled card).
    void CloseThen(std::function<void()> then, int limitMilliseconds);

private:
    // Runs what waits for the engine (a switch's start, or what follows the close) once every
    // playback started has said its last message and its thread is done.
    void whenEnded();

    std::function<void()> m_pending; // the start a switch waits to run
    std::function<void()> m_step;    // the step the double-click interval holds back
    std::function<void()> m_afterClose;
    QTimer m_stepTimer;
    bool m_closed = false;
    long m_started = 0, m_ended = 0;
};

} // namespace velk
