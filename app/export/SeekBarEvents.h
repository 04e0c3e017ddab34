#pragma once
// The marks of a playing recording's moments on the seek bar: the hard brakes, hard accelerations
// and impacts its telemetry shows (read on a worker thread, which touches no widget and hands the
// result back as a queued call), and the event recordings of the card that start within a
// playing normal recording. The same read hands the recording's lines to a listener (the map's
// whole route). Every method runs on the user-interface thread.

#include "DrivingEvents.h"
#include "TrackReader.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CMySliderControl;

namespace velk {

class SeekBarEvents : public QObject {
public:
    SeekBarEvents(CMySliderControl* seek, QObject* parent);
    // Readers still running are cancelled and waited for (between two packets).
    ~SeekBarEvents() override;

    // A recording began to play: path (the file system's bytes), its duration in seconds, and
    // the card's event recordings (names) that may start within it when it is a normal one.
    void OnRecordingOpened(const std::string& path, double durationSeconds,
                           const std::vector<std::string>& eventRecordings);
    // Nothing plays: no marks.
    void Clear();
    // Given the lines of each recording read, once its read has ended (not for a recording
    // replaced or cleared before); an empty list for a recording without lines.
    void setTrackListener(std::function<void(const std::vector<TrackLine>&)> listener) {
        m_trackListener = std::move(listener);
    }

private:
    struct Reader {
        std::thread thread;
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
    };
    // Draws the marks of generation's recording: its event recordings and events; read says
    // the telemetry has been read (the marks are complete).
    void apply(int generation, const std::vector<DrivingEvent>& events, bool read);
    void applyRead(int generation, const std::vector<DrivingEvent>& events,
                   const std::vector<TrackLine>& lines);
    // Readers that have ended are joined (never one still reading: a stalled card's read is not
    // waited for here).
    void collectReaders();

    QPointer<CMySliderControl> m_seek;
    int m_generation = 0;
    double m_duration = 0;
    std::vector<std::unique_ptr<Reader>> m_readers;
    // Marks known at once (the event recordings), kept while the telemetry is read.
    std::vector<std::pair<double, std::string>> m_eventRecordings;
    std::function<void(const std::vector<TrackLine>&)> m_trackListener;
};

} // namespace velk
