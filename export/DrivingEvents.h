#pragma once
// The moments of a drive worth a mark on the seek bar, found in its telemetry's G-sensor values:
// a hard brake, a hard acceleration, an impact. Pure functions, any thread.
//
// The device's axes: X along the car (positive while it speeds up, negative while it brakes),
// Y across it, Z up (about 1 g at rest; the recording's median Z is taken as its rest). The
// thresholds, in g:
// - hard brake: X at or below -0.35 (a full stop from town speed in under 4 s);
// - hard acceleration: X at or above +0.35;
// - impact: X or Y at or beyond +-1.0, Z 1.0 or more away from its rest, or any axis jumping by
//   1.0 or more from one line to the next (a tenth of a second).
// Lines over a threshold less than 2 s apart are one event, at its first line; an impact is
// marked even inside a hard brake. Lines whose G values do not scan, or are not finite, count
// neither as an event nor as the line before a jump.

#include "TrackReader.h"

#include <vector>

namespace velk {

enum class DrivingEventKind { HardBrake, HardAcceleration, Impact };

inline constexpr double kHardBrakeG = -0.35;
inline constexpr double kHardAccelerationG = 0.35;
inline constexpr double kImpactG = 1.0;
inline constexpr double kDrivingEventGapSeconds = 2.0;

struct DrivingEvent {
    double seconds = 0; // time in the file of the event's first line
    DrivingEventKind kind = DrivingEventKind::HardBrake;
    double peakG = 0; // the strongest value of the event on its axis (signed for X)
};

// The events of lines (in the file's order), by time.
std::vector<DrivingEvent> FindDrivingEvents(const std::vector<TrackLine>& lines);

// "Hard brake", "Hard acceleration", "Impact".
const char* DrivingEventName(DrivingEventKind kind);

} // namespace velk
