// The export controller without the rest of the window: each destination's outcome reaches the
// user as it is (a warning for a full or read-only folder, a notice for a written file), a
// recording without telemetry gets no track, and stills of a moment land whole or not at all.

#include "ExportController.h"
#include "CMySliderControl.h"
#include "ChildProcess.h"
#include "ExportTestSupport.h"
#include "MomentExports.h"
#include "StillWriter.h"
#include "Strings.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace velk;
using namespace velk::test;

namespace {

// ok, path and error come from the controller's finished signal. notice is the controller's notice
// text, and warning is the text of the "ExportWarning" box, left empty when no such box exists.
struct Outcome {
    bool ok = false;
    QString path, error, notice, warning;
};

// Runs one export through the controller and collects what the user sees of it.
template <typename Start> Outcome run(Start start) {
    QWidget window;
    window.resize(1080, 645);
    // Parented to the window, which deletes it.
    auto* seek = new CMySliderControl(Qt::Horizontal, &window);
    ExportController controller(&window, seek);
    // Created before start, so a finished signal emitted during start is still recorded.
    QSignalSpy finished(&controller, &ExportController::finished);
    start(controller);
    Outcome outcome;
    // On a 60 s timeout the default Outcome is returned with ok false, so the test fails instead
    // of hanging.
    if (!finished.wait(60000)) return outcome;
    // The arguments are taken in signal order: success, path, error.
    const QList<QVariant> arguments = finished.takeFirst();
    outcome.ok = arguments[0].toBool();
    outcome.path = arguments[1].toString();
    outcome.error = arguments[2].toString();
    outcome.notice = controller.noticeText();
    // findChild searches the window's children recursively. The box must be parented to the window
    // and still exist after finished.
    if (auto* box = window.findChild<QMessageBox*>(QStringLiteral("ExportWarning")))
        outcome.warning = box->text();
    return outcome;
}

} // namespace

TEST(ExportControllerTest, EachDestinationShowsWhatHappened) {
    const QString source = QString::fromStdString(SmallRecording(12));
    // The full mount is a 128 KB tmpfs and the read-only one is 1024 KB. Both report ok false when
    // run without root.
    ScratchMount full(128, false), readOnly(1024, true);
    ASSERT_TRUE(full.ok() && readOnly.ok()) << "mounting a tmpfs needs root";
    struct Case {
        const char* name;
        std::string folder;
        // nullptr marks the writable case, where the export is expected to succeed.
        const char* warning; // nullptr: written
    };
    const std::string writable = ScratchFolder() + "/controller-clip";
    fs::create_directories(writable);
    for (const Case& c :
         {Case{"full", full.path(), "is full"}, Case{"read-only", readOnly.path(), "is read-only"},
          Case{"writable", writable, nullptr}}) {
        SCOPED_TRACE(c.name);
        const QString target = QString::fromStdString(c.folder + "/clip.mp4");
        const Outcome outcome = run([&](ExportController& controller) {
            // Asks for seconds 2 to 10 of the 12-second recording.
            controller.ExportClipTo(source, {2, 10}, target);
        });
        if (c.warning) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(outcome.warning.contains(QLatin1String(c.warning)))
                << outcome.warning.toStdString();
            // A refused destination must not be reported as a cancellation.
            EXPECT_FALSE(outcome.notice.contains(QLatin1String("cancelled")));
            // FolderEntries lists hidden names too, so no partial or temporary file may remain.
            EXPECT_TRUE(FolderEntries(c.folder).empty());
        } else {
            EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
            EXPECT_EQ(outcome.path, target);
            // The success notice names the file that was written.
            EXPECT_TRUE(outcome.notice.contains(target)) << outcome.notice.toStdString();
        }
    }
}

TEST(ExportControllerTest, RecordingWithoutTelemetryGetsNoTrack) {
    const QString silent = QString::fromStdString(SmallRecording(2, {"--no-telemetry"}));
    const QString target = QString::fromStdString(ScratchFolder() + "/silent.gpx");
    const Outcome outcome =
        run([&](ExportController& controller) { controller.ExportTrackTo({silent}, target); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.warning.contains(QLatin1String("has no telemetry")))
        << outcome.warning.toStdString();
    // A refused track leaves no file at the target.
    EXPECT_FALSE(fs::exists(target.toStdString()));
}

// Of several recordings, those without telemetry are left out and named; the rest is written.
TEST(ExportControllerTest, TrackOfSeveralLeavesOutThoseWithoutTelemetry) {
    const QString driven = QString::fromStdString(SmallRecording(2));
    const QString silent = QString::fromStdString(SmallRecording(2, {"--no-telemetry"}));
    const QString target = QString::fromStdString(ScratchFolder() + "/two.csv");
    // Calls the track export directly, without the controller.
    const ExportOutcome outcome = ExportTracks({driven, silent}, target, nullptr);
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.note.contains(QFileInfo(silent).fileName())) << outcome.note.toStdString();
    QFile csv(target);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(rows.size(), 1 + 20); // the header and 2 s of lines, ten a second
    // Every data row starts with the driven recording's name and a comma, so the silent recording
    // contributed no rows.
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].startsWith(QFileInfo(driven).fileName() + ','))
            << rows[i].toStdString();
}

TEST(ExportControllerTest, StillsAreWholeOrNotThere) {
    const QString source = QString::fromStdString(SmallRecording(12));
    ScratchMount readOnly(1024, true);
    ASSERT_TRUE(readOnly.ok());
    // A read-only destination with no telemetry supplied must be refused.
    const StillsResult refused =
        WriteStills(source, 3.0, QString::fromStdString(readOnly.path()), std::nullopt);
    EXPECT_TRUE(refused.error.contains(QLatin1String("read-only"))) << refused.error.toStdString();
    EXPECT_TRUE(FolderEntries(readOnly.path()).empty());

    // The test does not create this nested folder before the call.
    const QString folder = QString::fromStdString(ScratchFolder() + "/stills/new");
    const StillsResult written = WriteStills(source, 3.0, folder, TelemetryAt(source, 3.0));
    ASSERT_TRUE(written.error.isEmpty()) << written.error.toStdString();
    // One still per camera; the first is the front one.
    ASSERT_EQ(written.files.size(), 2);
    // The name ends with the moment text of 3.0 s.
    EXPECT_TRUE(written.files[0].endsWith(QLatin1String(" 00m03.000s front.png")));
    const QImage front(written.files[0]);
    // The still keeps the recording's front size.
    EXPECT_EQ(front.size(), QSize(640, 360));
    EXPECT_EQ(front.text(QLatin1String(kStillKeys.time)), QStringLiteral("00m03.000s"));
    EXPECT_TRUE(front.text(QLatin1String(kStillKeys.speed)).endsWith(QLatin1String(" km/h")));
    // Only the two stills are left in the folder.
    EXPECT_EQ(FolderEntries(folder.toStdString()).size(), 2u);
}
