#pragma once
// How long the recordings of the lists last, read from their files' headers on a worker thread of
// its own: the lists ask when a row's tooltip is wanted and hear the answer by a queued call. The
// worker is never waited for: a read held up by a stalled card holds up only the worker, not a
// list, not the switch of a playback and not the program's end (the worker keeps what it shares
// with the lists alive and ends on its own). The methods run on the user-interface thread.

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace velk {

class RecordingLengths : public QObject {
public:
    explicit RecordingLengths(QObject* parent);
    ~RecordingLengths() override;

    // The length in seconds of the recording at path (the file system's bytes) when it is known,
    // 0 when it cannot be read; otherwise nothing, and the worker is asked for it.
    std::optional<double> lengthOf(const std::string& path);
    // Told of each length the worker finds, with its path.
    void setListener(std::function<void(const std::string& path)> listener) {
        m_listener = std::move(listener);
    }

private:
    struct Shared;
    // The worker's loop, on its own thread: answers the newest question first.
    static void Work(const std::shared_ptr<Shared>& shared);
    void onLength(const std::string& path, double seconds);

    std::shared_ptr<Shared> m_shared;
    // Known lengths, and -1 for one asked and not yet answered.
    std::unordered_map<std::string, double> m_lengths;
    std::function<void(const std::string&)> m_listener;
};

} // namespace velk
