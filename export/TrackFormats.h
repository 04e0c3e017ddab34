#pragma once
// A track of one or more recordings written as GPX 1.1, CSV or GeoJSON text. Pure functions of
// their arguments (numbers are written the same in every locale), any thread.

#include "TrackReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The lines of one recording and its wall-clock start (nullopt: its name gives none, and the
// points carry no absolute time).
struct TrackPart {
    std::string recordingName; // file name, without folder
    std::optional<std::int64_t> start;
    std::vector<TrackLine> lines;
};

enum class TrackFormat { Gpx, Csv, GeoJson };

// By the extension of path (".csv", ".geojson"/".json"; anything else is GPX).
TrackFormat TrackFormatOfPath(std::string_view path);
const char* TrackFormatExtension(TrackFormat format);

// GPX 1.1: one <trk> per part, a <trkpt> per line with a usable position (gpsState above 1),
// with its time when the part has a start, and the speed with its unit in the extensions.
std::string GpxDocument(const std::vector<TrackPart>& parts);
// A header, then a row per line (also those without a position): recording, time in the file,
// absolute time (empty without a start) and every field of the telemetry record.
std::string CsvDocument(const std::vector<TrackPart>& parts);
// A FeatureCollection with one LineString feature per part over the usable positions, the
// points' times and speeds beside it in the properties.
std::string GeoJsonDocument(const std::vector<TrackPart>& parts);
std::string TrackDocument(TrackFormat format, const std::vector<TrackPart>& parts);

// The wall-clock time of a line of a part, Unix seconds; nullopt without a start.
std::optional<double> AbsoluteTime(const TrackPart& part, const TrackLine& line);

// "km/h", or "mph" when the record's unit says so.
const char* SpeedUnitText(const TelemetryRecord& record);

// The number as the exported texts write it: the shortest text that reads back as the same
// value, with a point whatever the locale.
std::string NumberText(double value);

} // namespace velk
