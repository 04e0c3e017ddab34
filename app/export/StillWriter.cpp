/*
 * Writes stills. TelemetryAt finds the telemetry line shown at a moment. WriteStills decodes the
 * front and, when present, rear picture at that moment and saves each as a PNG carrying recording,
 * time, camera and telemetry text keys. Every picture is saved under a temporary target first; the
 * final names are committed only once all of them were written, and a failed commit removes the
 * ones already committed. MomentName gives the base name shared by the stills and by the incident
 * folder.
 */
#include "StillWriter.h"

#include "PictureDecoder.h"
#include "RecordingTime.h"
#include "SafeFile.h"
#include "Strings.h"
#include "TrackFormats.h"
#include "TrackReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <cerrno>
#include <memory>
#include <vector>

namespace velk {

QString StillsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
           QStringLiteral("/VELK Viewer");
}

QString MomentName(const QString& recordingPath, double seconds) {
    return QString::fromStdString(RecordingBaseName(recordingPath.toStdString())) +
           QLatin1Char(' ') + QString::fromStdString(MomentText(seconds));
}

std::optional<TelemetryRecord> TelemetryAt(const QString& recordingPath, double seconds) {
    TrackReading reading;
    std::string error;
    if (ReadTrack(recordingPath.toStdString(), reading, error) < 0) return std::nullopt;
    // The loop keeps the latest line not after the moment; the 1e-6 margin lets a line at exactly
    // the moment count. With lines at 12.3 and 12.4, a moment of 12.45 picks 12.4, and a moment
    // before the first line gives nullopt.
    const TrackLine* shown = nullptr;
    // Lines are keyed by tenths: the one of the tenth the moment falls in.
    for (const TrackLine& line : reading.lines)
        if (line.seconds <= seconds + 1e-6 && (!shown || line.seconds >= shown->seconds))
            shown = &line;
    if (!shown) return std::nullopt;
    return shown->record;
}

StillsResult WriteStills(const QString& recordingPath, double seconds, const QString& folder,
                         const std::optional<TelemetryRecord>& record) {
    StillsResult result;
    // mkpath returns only a bool, so the message is built with EACCES.
    if (!QDir().mkpath(folder)) {
        result.error = QString::fromStdString(DestinationMessage(folder.toStdString(), EACCES));
        return result;
    }
    const QString base = MomentName(recordingPath, seconds);
    const std::string path = recordingPath.toStdString();
    struct Shot {
        CameraStream camera;
        const char* word;
    };
    std::vector<std::unique_ptr<TemporaryTarget>> written;
    // Front is handled before rear, which puts front first in result.files.
    for (const Shot shot : {Shot{CameraStream::Front, "front"}, Shot{CameraStream::Rear, "rear"}}) {
        RgbPicture picture;
        std::string error;
        // A result of 1 skips that camera; a negative one ends the whole write with nothing
        // committed.
        const int r = DecodePictureAt(path, shot.camera, seconds, picture, error);
        if (r == 1) continue; // no rear camera
        if (r < 0) {
            result.error = QString::fromStdString(error);
            return result;
        }
        // Wraps the decoder's buffer with rows of width × 3 bytes, matching packed RGB888.
        QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                     QImage::Format_RGB888);
        image = image.copy(); // owns its pixels beyond the decoder's buffer
        image.setText(QLatin1String(kStillKeys.recording), QFileInfo(recordingPath).fileName());
        // The time key is the decoded picture's own time, which may differ from the requested
        // seconds that name the file.
        image.setText(QLatin1String(kStillKeys.time),
                      QString::fromStdString(MomentText(picture.seconds)));
        image.setText(QLatin1String(kStillKeys.camera), QLatin1String(shot.word));
        // Without telemetry the PNG carries only the recording, time and camera keys.
        if (record) {
            image.setText(QLatin1String(kStillKeys.speed),
                          QStringLiteral("%1 %2")
                              .arg(record->speed)
                              .arg(QLatin1String(SpeedUnitText(*record))));
            // Without a fix the device's numbers are no position.
            const bool fix = mapUsesPosition(*record);
            image.setText(QLatin1String(kStillKeys.latitude),
                          fix ? QString::fromStdString(NumberText(record->latitude))
                              : QStringLiteral("no fix"));
            image.setText(QLatin1String(kStillKeys.longitude),
                          fix ? QString::fromStdString(NumberText(record->longitude))
                              : QStringLiteral("no fix"));
            const VersionReport version = versionReport(*record);
            const std::string_view model = deviceModelName(record->deviceCode);
            // An empty model or version leaves that key out rather than writing an empty text.
            if (!model.empty())
                image.setText(QLatin1String(kStillKeys.device),
                              QString::fromUtf8(model.data(), qsizetype(model.size())));
            if (!version.versionText.empty())
                image.setText(QLatin1String(kStillKeys.firmware),
                              QString::fromStdString(version.versionText));
        }
        // For example "<MomentName> front.png", in the given folder.
        const QString target = folder + QLatin1Char('/') + base + QLatin1Char(' ') +
                               QLatin1String(shot.word) + QStringLiteral(".png");
        auto temporary = std::make_unique<TemporaryTarget>(target.toStdString());
        std::string error2;
        if (temporary->Create(error2) < 0) {
            result.error = QString::fromStdString(error2);
            return result;
        }
        if (!image.save(QString::fromStdString(temporary->path()), "PNG")) {
            // save gives no reason, so the message is built with ENOSPC.
            result.error = QString::fromStdString(DestinationMessage(target.toStdString(), ENOSPC));
            return result;
        }
        // The temporary stays owned here until commit, while files already lists the final name.
        written.push_back(std::move(temporary));
        result.files << target;
    }
    // Both pictures are whole before either name appears.
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::string error;
        // When a later commit fails, the pictures already committed are removed by their final
        // names, so no partial set stays visible.
        if (written[i]->Commit(error) < 0) {
            for (std::size_t j = 0; j < i; ++j)
                QFile::remove(result.files[qsizetype(j)]);
            result.files.clear();
            result.error = QString::fromStdString(error);
            return result;
        }
    }
    return result;
}

} // namespace velk
