#include "DrivingEvents.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace velk {

namespace {

// X, Y and Z of a line whose three G fields scanned to finite numbers.
std::optional<std::array<double, 3>> GValues(const TrackLine& line) {
    // The G values are fields 12 to 14 of the line.
    constexpr int kLastGField = 14;
    if (line.scannedFields < kLastGField) return std::nullopt;
    const std::array<double, 3> g{line.record.gSensorX, line.record.gSensorY, line.record.gSensorZ};
    for (const double v : g)
        if (!std::isfinite(v)) return std::nullopt;
    return g;
}

// The strength of an impact line (0 when it is none), the largest of its measures. restZ is the
// Z the device reads at rest.
double ImpactStrength(const std::array<double, 3>& g,
                      const std::optional<std::array<double, 3>>& before, double restZ) {
    double strength = std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2] - restZ)});
    if (before)
        for (std::size_t axis = 0; axis < 3; ++axis)
            strength = std::max(strength, std::abs(g[axis] - (*before)[axis]));
    return strength >= kImpactG ? strength : 0.0;
}

} // namespace

std::vector<DrivingEvent> FindDrivingEvents(const std::vector<TrackLine>& lines) {
    std::vector<DrivingEvent> events;
    // Per kind: the event being extended and the time of its last line over the threshold.
    struct Open {
        std::size_t index = 0;
        double lastSeconds = -1e300;
        bool any = false;
    };
    std::array<Open, 3> open{};
    std::vector<std::optional<std::array<double, 3>>> values;
    values.reserve(lines.size());
    std::vector<double> zs;
    for (const TrackLine& line : lines) {
        values.push_back(GValues(line));
        if (values.back()) zs.push_back((*values.back())[2]);
    }
    if (zs.empty()) return events;
    // Z at rest is what the recording reads most of the time: its median (1 g on a level road
    // for a device mounted upright, whatever it is for another).
    std::nth_element(zs.begin(), zs.begin() + std::ptrdiff_t(zs.size() / 2), zs.end());
    const double restZ = zs[zs.size() / 2];
    std::optional<std::array<double, 3>> before;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TrackLine& line = lines[i];
        const auto& g = values[i];
        if (!g) continue;
        // The peak of every kind is its value of the largest magnitude (a brake's most negative X).
        const auto note = [&](DrivingEventKind kind, double value) {
            Open& o = open[std::size_t(kind)];
            if (o.any && line.seconds - o.lastSeconds < kDrivingEventGapSeconds) {
                DrivingEvent& e = events[o.index];
                if (std::abs(value) > std::abs(e.peakG)) e.peakG = value;
            } else {
                o.index = events.size();
                o.any = true;
                events.push_back({line.seconds, kind, value});
            }
            o.lastSeconds = line.seconds;
        };
        const double x = (*g)[0];
        if (const double strength = ImpactStrength(*g, before, restZ); strength > 0)
            note(DrivingEventKind::Impact, strength);
        else if (x <= kHardBrakeG)
            note(DrivingEventKind::HardBrake, x);
        else if (x >= kHardAccelerationG)
            note(DrivingEventKind::HardAcceleration, x);
        before = g;
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const DrivingEvent& a, const DrivingEvent& b) { return a.seconds < b.seconds; });
    return events;
}

const char* DrivingEventName(DrivingEventKind kind) {
    switch (kind) {
    case DrivingEventKind::HardBrake:
        return "Hard brake";
    case DrivingEventKind::HardAcceleration:
        return "Hard acceleration";
    case DrivingEventKind::Impact:
        return "Impact";
    }
    return "";
}

} // namespace velk
