#pragma once
// Stills: the front and rear pictures of a moment at their recorded size, as PNG files with the
// moment's telemetry in text chunks. Runs on a worker thread (decoding and writing); no widget.

#include "TelemetryRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velk {

// The user's pictures folder with "VELK Viewer" in it (not created here).
QString StillsFolder();

// "20260105_083000_N 00m12.400s" for a recording and a time in it.
QString MomentName(const QString& recordingPath, double seconds);

struct StillsResult {
    QStringList files; // written, front first
    QString error;     // empty on success
};

// Decodes the pictures shown at `seconds` and writes "<MomentName> front.png" and, where the
// recording has a rear camera, "<MomentName> rear.png" into folder (created when missing). Each
// file appears whole or not at all; after a failure none of the two is left.
// record: the telemetry line of the moment, if there is one.
StillsResult WriteStills(const QString& recordingPath, double seconds, const QString& folder,
                         const std::optional<TelemetryRecord>& record);

// The telemetry line shown at `seconds`: the last one at or before it (the tenth it falls in).
// nullopt when the recording has none there or cannot be read.
std::optional<TelemetryRecord> TelemetryAt(const QString& recordingPath, double seconds);

} // namespace velk
