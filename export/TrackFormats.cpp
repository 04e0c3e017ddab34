/*
 * Turns telemetry lines, grouped by recording, into GPX, CSV or GeoJSON text, with the format
 * chosen from the target's extension. Each format writes one track, block of rows or feature per
 * part, in the given order. GPX and GeoJSON keep only the lines mapUsesPosition accepts, while CSV
 * writes every line with all its fields. Absolute times are the part's start plus the line's time
 * in the file. When the name gave no start they are left out, empty or null. Names are escaped for
 * each format, and numbers are written with to_chars.
 */
#include "TrackFormats.h"

#include "RecordingTime.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace velk {

namespace {

// Escapes the characters that matter in element text and in double-quoted attributes.
std::string xmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string jsonText(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Text without a comma, quote or line break goes out as it is. Otherwise it is quoted with inner
// quotes doubled, so a"b,c becomes "a""b,c".
std::string csvText(std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string floatText(float value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

// The shortest text that reads back as the same double, with a dot as the decimal separator in any
// locale.
std::string NumberText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

TrackFormat TrackFormatOfPath(std::string_view path) {
    // Compares the end of the path with a lowercase tail without regard to case, so data.JSON
    // counts as GeoJSON. The cast keeps tolower defined for bytes above 0x7f.
    const auto endsWith = [&](std::string_view tail) {
        if (path.size() < tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(path[path.size() - tail.size() + i])) !=
                tail[i])
                return false;
        return true;
    };
    if (endsWith(".csv")) return TrackFormat::Csv;
    if (endsWith(".geojson") || endsWith(".json")) return TrackFormat::GeoJson;
    // Any other extension, or none, gives GPX.
    return TrackFormat::Gpx;
}

const char* TrackFormatExtension(TrackFormat format) {
    switch (format) {
    case TrackFormat::Csv:
        return ".csv";
    case TrackFormat::GeoJson:
        return ".geojson";
    case TrackFormat::Gpx:
        break;
    }
    return ".gpx";
}

std::optional<double> AbsoluteTime(const TrackPart& part, const TrackLine& line) {
    // nullopt when the recording's name gave no start.
    if (!part.start) return std::nullopt;
    return double(*part.start) + line.seconds;
}

const char* SpeedUnitText(const TelemetryRecord& record) {
    // 1 means mph; every other value is written as km/h.
    return record.speedUnit == 1 ? "mph" : "km/h";
}

std::string GpxDocument(const std::vector<TrackPart>& parts) {
    std::string gpx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"VELK Viewer\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:velk=\"urn:velk-viewer:telemetry:1\"\n"
        "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
        "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
    for (const TrackPart& part : parts) {
        gpx += "  <trk>\n    <name>" + xmlText(part.recordingName) + "</name>\n    <trkseg>\n";
        for (const TrackLine& line : part.lines) {
            // GPX takes latitude and longitude as attributes, and a line without an absolute time
            // gets no time element.
            if (!mapUsesPosition(line.record)) continue;
            gpx += "      <trkpt lat=\"" + NumberText(line.record.latitude) + "\" lon=\"" +
                   NumberText(line.record.longitude) + "\">";
            if (const auto t = AbsoluteTime(part, line)) gpx += "<time>" + IsoUtc(*t) + "</time>";
            gpx += "<extensions><velk:speed unit=\"" + std::string(SpeedUnitText(line.record)) +
                   "\">" + std::to_string(line.record.speed) + "</velk:speed><velk:timeInFile>" +
                   NumberText(line.seconds) + "</velk:timeInFile></extensions></trkpt>\n";
        }
        gpx += "    </trkseg>\n  </trk>\n";
    }
    return gpx + "</gpx>\n";
}

std::string CsvDocument(const std::vector<TrackPart>& parts) {
    std::string csv =
        "recording,time_in_file,absolute_time,speed,engine_rpm,left_turn_signal,"
        "right_turn_signal,brake,aux6,gps_state,aux8,latitude,longitude,aux11,g_sensor_x,"
        "g_sensor_y,g_sensor_z,lane_departure_state,forward_collision_state,pedestrian_state,"
        "aux18,aux19,aux20,firmware_major,firmware_minor,firmware_patch,device_code,speed_unit\n";
    for (const TrackPart& part : parts) {
        for (const TrackLine& line : part.lines) {
            const TelemetryRecord& r = line.record;
            // Every line gets a row, positioned or not. The columns follow the header's order,
            // with absolute_time left empty when it is unknown.
            const auto t = AbsoluteTime(part, line);
            csv += csvText(part.recordingName) + "," + NumberText(line.seconds) + "," +
                   (t ? IsoUtc(*t) : std::string());
            for (int value : {r.speed, r.engineRpm, r.leftTurnSignal, r.rightTurnSignal, r.brake,
                              r.aux6, r.gpsState, r.aux8})
                csv += "," + std::to_string(value);
            csv += "," + NumberText(r.latitude) + "," + NumberText(r.longitude) + "," +
                   std::to_string(r.aux11);
            for (float value : {r.gSensorX, r.gSensorY, r.gSensorZ})
                csv += "," + floatText(value);
            for (int value : {r.laneDepartureState, r.forwardCollisionState, r.pedestrianState,
                              r.aux18, r.aux19, r.aux20, r.firmwareMajor, r.firmwareMinor,
                              r.firmwarePatch, r.deviceCode, r.speedUnit})
                csv += "," + std::to_string(value);
            csv += "\n";
        }
    }
    return csv;
}

std::string GeoJsonDocument(const std::vector<TrackPart>& parts) {
    std::string json = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool firstFeature = true;
    for (const TrackPart& part : parts) {
        std::string coordinates, times, timesInFile, speeds;
        int count = 0;
        for (const TrackLine& line : part.lines) {
            if (!mapUsesPosition(line.record)) continue;
            // count++ puts a comma before every entry but the first, so the four arrays stay
            // aligned index for index.
            const char* comma = count++ ? "," : "";
            // GeoJSON orders a position as longitude, then latitude.
            coordinates += comma + ("[" + NumberText(line.record.longitude) + "," +
                                    NumberText(line.record.latitude) + "]");
            const auto t = AbsoluteTime(part, line);
            times += comma + (t ? "\"" + IsoUtc(*t) + "\"" : std::string("null"));
            timesInFile += comma + NumberText(line.seconds);
            speeds += comma + std::to_string(line.record.speed);
        }
        // A part with no positioned line gets a null geometry, one line gives a Point and more
        // give a LineString.
        std::string geometry = "null";
        if (count == 1) geometry = "{\"type\":\"Point\",\"coordinates\":" + coordinates + "}";
        if (count > 1) geometry = "{\"type\":\"LineString\",\"coordinates\":[" + coordinates + "]}";
        // The unit comes from the part's first line, positioned or not, and is km/h for a part
        // without lines.
        const char* unit = part.lines.empty() ? "km/h" : SpeedUnitText(part.lines.front().record);
        json += std::string(firstFeature ? "" : ",") +
                "\n{\"type\":\"Feature\",\"geometry\":" + geometry +
                ",\"properties\":{\"recording\":" + jsonText(part.recordingName) + ",\"times\":[" +
                times + "],\"timesInFile\":[" + timesInFile + "],\"speeds\":[" + speeds +
                "],\"speedUnit\":\"" + unit + "\"}}";
        firstFeature = false;
    }
    return json + "\n]}\n";
}

std::string TrackDocument(TrackFormat format, const std::vector<TrackPart>& parts) {
    switch (format) {
    case TrackFormat::Csv:
        return CsvDocument(parts);
    case TrackFormat::GeoJson:
        return GeoJsonDocument(parts);
    // Gpx, and any value outside the enumeration, falls through to GPX.
    case TrackFormat::Gpx:
        break;
    }
    return GpxDocument(parts);
}

} // namespace velk
