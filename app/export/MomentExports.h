#pragma once
// The exports that combine several files, run on a worker thread: the track of chosen
// recordings, and the incident folder (clip, stills, the clip's track as GPX and CSV, and a
// SHA256SUMS file). No widget; progress and cancel go through the arguments.

#include "ClipExport.h"
#include "TrackFormats.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace velk {

struct ExportOutcome {
    QString path;  // the file or folder written
    QString error; // empty on success
    QString note;  // something the user should know beside success (recordings left out)
};

// The track of recordings (full paths) in one file of target's format (by its extension). A
// recording without telemetry is left out and named in note; when none has any, nothing is
// written and error says so.
ExportOutcome ExportTracks(const QStringList& recordings, const QString& target,
                           const std::atomic<bool>* cancel);

// The clip file name for a span of a recording: "<base> 00m10.000s-00m40.000s.<source ext>".
QString ClipFileName(const QString& recordingPath, const ClipSpan& span);

// Everything of the moment in a new folder "<MomentName>" inside parent, built under a hidden
// name and renamed when whole (" (2)" and so on when the name is taken). span is the clip's.
ExportOutcome ExportIncident(const QString& recordingPath, double moment, const ClipSpan& span,
                             const QString& parent, const ClipProgress& progress,
                             const std::atomic<bool>* cancel);

} // namespace velk
