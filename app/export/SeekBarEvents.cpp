/*
 * Draws a playing recording's moments on the seek bar in two steps. Event recordings whose start
 * falls inside a normal recording are drawn at once. Driving events found in the telemetry are
 * added when a worker thread finishes reading and posts back a queued call. A generation counter,
 * raised by every Clear, tags each read, so a result for a replaced or cleared recording draws
 * nothing. Each read has a Reader with cancel and done flags; ended readers are joined as they are
 * found, and the destructor cancels and joins the rest.
 */
#include "SeekBarEvents.h"

#include "CMySliderControl.h"
#include "Catalogue.h"
#include "EventLog.h"
#include "RecordingTime.h"
#include "Strings.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace velk {

namespace {

const QColor kHardBrakeColour(235, 70, 60);
const QColor kHardAccelerationColour(250, 215, 60);
const QColor kImpactColour(225, 80, 225);
const QColor kEventRecordingColour(80, 170, 255);

// Any kind outside the three cases falls back to the impact colour.
QColor ColourOf(DrivingEventKind kind) {
    switch (kind) {
    case DrivingEventKind::HardBrake:
        return kHardBrakeColour;
    case DrivingEventKind::HardAcceleration:
        return kHardAccelerationColour;
    case DrivingEventKind::Impact:
        return kImpactColour;
    }
    return kImpactColour;
}

// A moment is labelled by the second it falls in.
QString MomentLabel(double seconds) {
    // The cast truncates, so 12.9 s is labelled as second 12.
    return QString::fromStdString(MinutesSecondsText(static_cast<long long>(seconds)));
}

} // namespace

SeekBarEvents::SeekBarEvents(CMySliderControl* seek, QObject* parent)
    : QObject(parent), m_seek(seek) {}

// Every reader is told to stop before any join, so they wind down together rather than one after
// another.
SeekBarEvents::~SeekBarEvents() {
    for (auto& reader : m_readers)
        reader->cancel = true;
    for (auto& reader : m_readers)
        if (reader->thread.joinable()) reader->thread.join();
}

void SeekBarEvents::collectReaders() {
    // Only readers that set done are joined; done is their last step, so the join waits just for
    // the thread to return.
    std::erase_if(m_readers, [](const std::unique_ptr<Reader>& reader) {
        if (!reader->done) return false;
        reader->thread.join();
        return true;
    });
}

void SeekBarEvents::Clear() {
    // Raising the generation first turns queued results of earlier reads into no-ops. Cancelled
    // readers that have not ended stay in the list until a later collect or the destructor.
    ++m_generation;
    for (auto& reader : m_readers)
        reader->cancel = true;
    collectReaders();
    m_eventRecordings.clear();
    if (m_seek) m_seek->setEventMarks({});
}

void SeekBarEvents::OnRecordingOpened(const std::string& path, double durationSeconds,
                                      const std::vector<std::string>& eventRecordings) {
    Clear();
    m_duration = durationSeconds;
    // With no known duration there are no marks and no read, and Clear has already emptied the
    // bar.
    if (durationSeconds <= 0) return;
    const std::string name = RecordingFileName(path);
    const auto start = RecordingStartFromName(name);
    // Event recordings are placed only on a normal recording whose name gives a start. One
    // starting 70 s after that start gets offset 70 and is kept while 70 is below the duration.
    if (start && CategoryOfName(name, true) == RecordingCategory::Normal) {
        for (const std::string& event : eventRecordings) {
            const auto eventStart = RecordingStartFromName(event);
            if (!eventStart) continue;
            const double offset = double(*eventStart - *start);
            if (offset >= 0 && offset < durationSeconds)
                m_eventRecordings.emplace_back(offset, event);
        }
    }
    // The event-recording marks appear at once; read is false, so nothing is logged yet.
    apply(m_generation, {}, false);

    const int generation = m_generation;
    auto reader = std::make_unique<Reader>();
    Reader* r = reader.get();
    // The lambda uses this and r directly; the destructor cancels and joins every reader before
    // either goes.
    r->thread = std::thread([this, r, path, generation] {
        // Held by shared_ptr, so the queued call shares these lines instead of copying them.
        auto reading = std::make_shared<TrackReading>();
        std::string error;
        std::vector<DrivingEvent> events;
        // On a failed read the lines are cleared, so the listener gets an empty list and no events
        // are drawn.
        if (ReadTrack(path, *reading, error, &r->cancel) == 0)
            events = FindDrivingEvents(reading->lines);
        else
            reading->lines.clear();
        // Dropped with this object if it goes first (its destructor waits for this thread).
        if (!r->cancel)
            QMetaObject::invokeMethod(
                this,
                [this, generation, events, reading] {
                    applyRead(generation, events, reading->lines);
                },
                Qt::QueuedConnection);
        // done is set after the post, so collectReaders never joins a thread that has yet to post.
        r->done = true;
    });
    m_readers.push_back(std::move(reader));
}

void SeekBarEvents::applyRead(int generation, const std::vector<DrivingEvent>& events,
                              const std::vector<TrackLine>& lines) {
    apply(generation, events, true);
    // The listener hears only the current recording's lines.
    if (generation == m_generation && m_trackListener) m_trackListener(lines);
}

void SeekBarEvents::apply(int generation, const std::vector<DrivingEvent>& events, bool read) {
    collectReaders();
    // Ended readers are joined first; then a stale generation, a vanished seek bar or an unknown
    // duration draws nothing.
    if (generation != m_generation || !m_seek || m_duration <= 0) return;
    const int maximum = m_seek->maximum();
    const auto positionOf = [&](double seconds) {
        // With a duration of 60 s and a maximum of 1000, an event at 15 s lands at 250; times past
        // the end clamp to the maximum.
        return int(std::lround(std::clamp(seconds / m_duration, 0.0, 1.0) * maximum));
    };
    std::vector<CMySliderControl::EventMark> marks;
    for (const auto& [offset, name] : m_eventRecordings)
        marks.push_back({positionOf(offset), kEventRecordingColour,
                         QString::fromLatin1(kEventRecordingMarkFormat)
                             .arg(QString::fromStdString(name), MomentLabel(offset))});
    for (const DrivingEvent& e : events)
        marks.push_back({positionOf(e.seconds), ColourOf(e.kind),
                         QString::fromLatin1(kDrivingEventMarkFormat)
                             .arg(QLatin1String(DrivingEventName(e.kind)), MomentLabel(e.seconds))
                             .arg(e.peakG, 0, 'f', 2)});
    m_seek->setEventMarks(marks);
    // Only the complete set, drawn after the read, is logged.
    if (read) LogEvent(QStringLiteral("seek marks %1").arg(marks.size()));
}

} // namespace velk
