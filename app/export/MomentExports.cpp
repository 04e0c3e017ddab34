/*
 * Builds the two multi-file exports on the calling thread, with no widget. ExportTracks reads each
 * recording's telemetry, keeps the recordings that have lines and writes them all as one document
 * in the target's format. ExportIncident reserves a hidden name in the parent folder and fills a
 * working folder beside it with the clip, the stills, the clip's track as GPX and CSV, and a
 * checksum list. It then renames that folder to its visible name. A Cleanup guard removes the
 * working folder on every return before that rename, and the shared cancel flag is handed to the
 * track reads and the clip export.
 */
#include "MomentExports.h"

#include "RecordingTime.h"
#include "SafeFile.h"
#include "Sha256.h"
#include "StillWriter.h"
#include "TrackReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace velk {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// The part of a recording's track between from and to, with its own start.
TrackPart partOf(const QString& recordingPath, const std::vector<TrackLine>& lines) {
    // The part's start time is derived from the file name alone, not from anything inside the
    // recording.
    const std::string name = NameOf(recordingPath.toStdString());
    return {name, RecordingStartFromName(name), lines};
}

} // namespace

ExportOutcome ExportTracks(const QStringList& recordings, const QString& target,
                           const std::atomic<bool>* cancel) {
    ExportOutcome outcome;
    std::vector<TrackPart> parts;
    QStringList without;
    for (const QString& recording : recordings) {
        // The track's file would take the recording's place.
        if (SameFile(recording.toStdString(), target.toStdString())) {
            // One clash ends the whole export before anything is written, even when the other
            // recordings are fine.
            outcome.error =
                QStringLiteral("The track cannot replace the recording %1.").arg(recording);
            return outcome;
        }
        TrackReading reading;
        std::string error;
        // Any failed read aborts the whole export; when the cancel flag is set, the plain cancel
        // message replaces whatever the reader put in error.
        if (ReadTrack(recording.toStdString(), reading, error, cancel) < 0) {
            outcome.error = cancel && cancel->load() ? QStringLiteral("The export was cancelled.")
                                                     : fromStd(error);
            return outcome;
        }
        // A recording with no text track, or with an empty one, is set aside by file name instead
        // of failing. Three recordings with one lacking telemetry give a two-part track and a note
        // naming the third.
        if (!reading.hasTextTrack || reading.lines.empty()) {
            without << QFileInfo(recording).fileName();
            continue;
        }
        parts.push_back(partOf(recording, reading.lines));
    }
    // This is an error only when every recording lacked lines; the count picks the wording, so one
    // name gives "The recording X has no telemetry: there is no track to export."
    if (parts.empty()) {
        outcome.error =
            (without.size() == 1 ? QStringLiteral("The recording %1 has no telemetry")
                                 : QStringLiteral("The recordings %1 have no telemetry"))
                .arg(without.join(QStringLiteral(", "))) +
            QStringLiteral(": there is no track to export.");
        return outcome;
    }
    const std::string path = target.toStdString();
    std::string error;
    // The format comes from the target's extension, and the whole document is built in memory and
    // handed to WriteFileWhole in one piece.
    if (WriteFileWhole(path, TrackDocument(TrackFormatOfPath(path), parts), error) < 0) {
        outcome.error = fromStd(error);
        return outcome;
    }
    outcome.path = target;
    if (!without.isEmpty())
        outcome.note =
            QStringLiteral("Left out, no telemetry: ") + without.join(QStringLiteral(", "));
    return outcome;
}

// The suffix is lowercased, so a recording ending in ".MP4" gives a clip ending in ".mp4"; a
// recording with no suffix also gets ".mp4".
QString ClipFileName(const QString& recordingPath, const ClipSpan& span) {
    const QString suffix = QFileInfo(recordingPath).suffix().toLower();
    return fromStd(RecordingBaseName(recordingPath.toStdString())) + QLatin1Char(' ') +
           fromStd(MomentText(span.start)) + QLatin1Char('-') + fromStd(MomentText(span.end)) +
           QLatin1Char('.') + (suffix.isEmpty() ? QStringLiteral("mp4") : suffix);
}

ExportOutcome ExportIncident(const QString& recordingPath, double moment, const ClipSpan& span,
                             const QString& parent, const ClipProgress& progress,
                             const std::atomic<bool>* cancel) {
    ExportOutcome outcome;
    // mkpath returns only a bool, so the message is built with EACCES.
    if (!QDir().mkpath(parent)) {
        outcome.error = fromStd(DestinationMessage(parent.toStdString(), EACCES));
        return outcome;
    }
    // Built under a hidden name: the folder's own name appears only once everything is in it.
    TemporaryTarget reserved((parent + QStringLiteral("/incident")).toStdString());
    std::string error;
    if (reserved.Create(error) < 0) {
        outcome.error = fromStd(error);
        return outcome;
    }
    // The working folder is the reserved path plus ".d", so it sits in parent and the final rename
    // stays within one directory.
    const QString work = fromStd(reserved.path()) + QStringLiteral(".d");
    // Until keep is set, leaving this function by any return deletes the working folder and
    // everything written into it.
    struct Cleanup {
        QString folder;
        bool keep = false;
        ~Cleanup() {
            if (!keep) QDir(folder).removeRecursively();
        }
    } cleanup{work};
    if (!QDir().mkdir(work)) {
        // Uses errno when mkdir left one, else EACCES.
        outcome.error = fromStd(DestinationMessage(work.toStdString(), errno ? errno : EACCES));
        return outcome;
    }

    const QString clipName = ClipFileName(recordingPath, span);
    ClipOutcome clip;
    // clip receives the cut that was actually made; its cutStart and end later bound the track
    // lines, so the track matches the clip file rather than the requested span.
    if (ExportClip(
            {recordingPath.toStdString(), (work + QLatin1Char('/') + clipName).toStdString(), span},
            progress, cancel, error, &clip) < 0) {
        outcome.error = fromStd(error);
        return outcome;
    }
    // The stills go straight into the working folder; TelemetryAt reads the track on its own,
    // without the cancel flag.
    const StillsResult stills =
        WriteStills(recordingPath, moment, work, TelemetryAt(recordingPath, moment));
    if (!stills.error.isEmpty()) {
        outcome.error = stills.error;
        return outcome;
    }
    TrackReading reading;
    if (ReadTrack(recordingPath.toStdString(), reading, error, cancel) < 0) {
        outcome.error = fromStd(error);
        return outcome;
    }
    QStringList files = {clipName};
    for (const QString& still : stills.files)
        files << QFileInfo(still).fileName();
    // A recording without lines still gives a folder, holding only the clip, the stills and
    // SHA256SUMS.
    if (!reading.lines.empty()) {
        const std::vector<TrackPart> parts = {
            partOf(recordingPath, LinesBetween(reading.lines, clip.cutStart, clip.end))};
        const QString base =
            fromStd(RecordingBaseName(recordingPath.toStdString())) + QStringLiteral(" track");
        // Both formats are written from the same parts, as "<base> track" plus each format's
        // extension.
        for (TrackFormat format : {TrackFormat::Gpx, TrackFormat::Csv}) {
            const QString name = base + QLatin1String(TrackFormatExtension(format));
            if (WriteFileWhole((work + QLatin1Char('/') + name).toStdString(),
                               TrackDocument(format, parts), error) < 0) {
                outcome.error = fromStd(error);
                return outcome;
            }
            files << name;
        }
    }
    // "HASH  NAME": the form sha256sum -c reads, run in the folder.
    std::string sums;
    // Files are hashed in list order: clip, stills front then rear, then GPX and CSV. SHA256SUMS
    // itself is not in the list.
    for (const QString& name : files) {
        std::string hex;
        if (Sha256OfFile((work + QLatin1Char('/') + name).toStdString(), hex, error) < 0) {
            outcome.error = fromStd(error);
            return outcome;
        }
        sums += hex + "  " + name.toStdString() + "\n";
    }
    if (WriteFileWhole((work + QStringLiteral("/SHA256SUMS")).toStdString(), sums, error) < 0) {
        outcome.error = fromStd(error);
        return outcome;
    }
    // A cancel that arrives after the last step still stops the export here, and Cleanup removes
    // the finished working folder.
    if (cancel && cancel->load()) {
        outcome.error = QStringLiteral("The export was cancelled.");
        return outcome;
    }
    // When "<MomentName>" exists, the loop tries "<MomentName> (2)", then "(3)", until a name is
    // free.
    QString folder = parent + QLatin1Char('/') + MomentName(recordingPath, moment);
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = parent + QLatin1Char('/') + MomentName(recordingPath, moment) +
                 QStringLiteral(" (%1)").arg(n);
    // The filled folder takes its visible name in a single rename. On failure Cleanup still
    // removes the working folder.
    if (std::rename(work.toLocal8Bit().constData(), folder.toLocal8Bit().constData()) != 0) {
        outcome.error = fromStd(DestinationMessage(folder.toStdString(), errno));
        return outcome;
    }
    // Only this path keeps the folder.
    cleanup.keep = true;
    outcome.path = folder;
    return outcome;
}

} // namespace velk
