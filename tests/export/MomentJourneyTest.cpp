// Finding a moment and keeping it, through the real window: a still of the paused picture (S),
// a span marked on the seek bar (I, O, Delete), a clip and an incident from the picture's menu,
// a track from the list's menu, each checked in the files it writes. Waits are hang guards only.

#include "ChildProcess.h"
#include "ExportTestSupport.h"
#include "PrivateDisplay.h"
#include "RecordingMaker.h"
#include "Strings.h"
#include "TrackReader.h"
#include "ViewerProcess.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace velk;
using namespace velk::test;

namespace {

const QRect kFrontArea(0, 42, 720, 405);
const QRect kSeekBar(50, 447, 620, 20);
const QColor kMarkIn(90, 210, 120), kMarkOut(240, 150, 60);

int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

class MomentJourney : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(UsePrivateDisplay().empty()) << "no private X server";
        // The pictures folder is $HOME/Pictures without a user-dirs file.
        m_home = ScratchFolder() + "/home";
        fs::create_directories(m_home);
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
        m_folder = ScratchFolder() + "/recordings";
        fs::create_directories(m_folder);
        m_recording = m_folder + "/20260105_083000_N.mp4";
        m_silent = m_folder + "/20260105_083100_N.mp4";
        // Long enough to play on through the whole journey.
        ASSERT_TRUE(MakeRecording(m_recording,
                                  {"--duration", "60", "--front", "640x360", "--rear", "320x180"}));
        ASSERT_TRUE(MakeRecording(m_silent, {"--duration", "3", "--front", "320x180", "--rear",
                                             "320x180", "--no-telemetry"}));
    }

    // Opens a menu by a right click and waits until it is drawn (the screen there changes).
    void openMenu(ViewerProcess& viewer, const QPoint& at) {
        const QRect below(at.x() + 2, at.y() + 2, 60, 40);
        const QImage before = viewer.grab(below);
        viewer.rightClick(at.x(), at.y());
        for (int i = 0; i < 400 && viewer.grab(below) == before; ++i)
            RunProgram({"sleep", "0.05"});
    }

    // The Qt file dialog titled title: the name typed over the proposed one, then Return.
    void answerDialog(ViewerProcess& viewer, const std::string& title, const std::string& path) {
        // Typed only once the dialog has the keyboard. On a loaded machine the dialog may be
        // found a moment before it can take the focus: the focus is asked again until it does.
        int focused = -1;
        for (int attempt = 0; attempt < 100 && focused != 0; ++attempt) {
            if (attempt) RunProgram({"sleep", "0.1"});
            focused = RunProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", title,
                                  "windowfocus", "--sync"});
        }
        ASSERT_EQ(focused, 0);
        viewer.key("ctrl+a");
        viewer.type(path);
        viewer.key("Return");
    }

    // Presses keys one after the other (xdotool takes each as an argument of its own).
    static void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"xdotool", "key"});
        RunProgram(names);
    }

    std::string m_home, m_folder, m_recording, m_silent;
};

TEST_F(MomentJourney, StillMarksClipIncidentAndTrack) {
    TrackReading source;
    std::string error;
    ASSERT_EQ(ReadTrack(m_recording, source, error), 0);
    ViewerProcess viewer({m_recording});
    ASSERT_TRUE(viewer.waitForPrefix("play "));
    ASSERT_TRUE(viewer.waitForPrefix("vehicle ")) << viewer.tail();

    // A still of the paused picture: the recorded size, the picture on screen, the moment's text.
    viewer.key("space");
    ASSERT_TRUE(viewer.waitForLine("pause 1"));
    viewer.key("s");
    const auto front = viewer.waitForPrefix("still ");
    const auto rear = viewer.waitForPrefix("still ");
    ASSERT_TRUE(front && rear) << viewer.tail();
    const std::string pictures = m_home + "/Pictures/VELK Viewer/";
    EXPECT_EQ(front->substr(6, pictures.size()), pictures);
    EXPECT_NE(front->find("20260105_083000_N "), std::string::npos);
    EXPECT_NE(front->find("s front.png"), std::string::npos);
    const QImage frontStill(QString::fromStdString(front->substr(6)));
    const QImage rearStill(QString::fromStdString(rear->substr(6)));
    ASSERT_FALSE(frontStill.isNull() || rearStill.isNull());
    EXPECT_EQ(frontStill.size(), QSize(640, 360));
    EXPECT_EQ(rearStill.size(), QSize(320, 180));
    const int shown = FrameCode(viewer.grab(kFrontArea));
    EXPECT_GE(shown, 0);
    EXPECT_EQ(FrameCode(frontStill), shown);
    EXPECT_EQ(FrameCode(rearStill), shown);
    EXPECT_EQ(frontStill.text(kStillKeys.recording), "20260105_083000_N.mp4");
    EXPECT_TRUE(frontStill.text(kStillKeys.speed).endsWith(" km/h"))
        << frontStill.text(kStillKeys.speed).toStdString();
    EXPECT_EQ(frontStill.text(kStillKeys.device), "VELK-T");
    for (const char* key :
         {kStillKeys.time, kStillKeys.latitude, kStillKeys.longitude, kStillKeys.firmware})
        EXPECT_FALSE(frontStill.text(key).isEmpty()) << key;

    // Marks on the seek bar; Delete clears them, Escape is left to the full screen.
    viewer.key("space");
    viewer.key("i");
    ASSERT_TRUE(viewer.waitForPrefix("mark in "));
    const std::size_t from = viewer.mark();
    ASSERT_TRUE(viewer.waitFor(
        [&](const std::string&) { return viewer.linesWith("vehicle ", from).size() >= 40; }));
    viewer.key("o");
    ASSERT_TRUE(viewer.waitForPrefix("mark out "));
    const QImage marked = viewer.grab(kSeekBar);
    // The window with its marks, for a person to look at.
    viewer.grab(QRect(0, 0, 1080, 645))
        .save(QStringLiteral(VELK_BINARY_DIR "/tests/export/moment-marks.png"));
    EXPECT_GT(pixelsOf(marked, kMarkIn), 0);
    EXPECT_GT(pixelsOf(marked, kMarkOut), 0);
    viewer.key("Delete");
    ASSERT_TRUE(viewer.waitForLine("mark clear"));
    const QImage cleared = viewer.grab(kSeekBar);
    EXPECT_EQ(pixelsOf(cleared, kMarkIn) + pixelsOf(cleared, kMarkOut), 0);

    // A clip of a marked span from the picture's menu; the viewer plays it with the source's
    // telemetry of that span.
    viewer.key("i");
    const auto in = viewer.waitForPrefix("mark in ");
    const std::size_t spanFrom = viewer.mark();
    ASSERT_TRUE(viewer.waitFor(
        [&](const std::string&) { return viewer.linesWith("vehicle ", spanFrom).size() >= 30; }));
    viewer.key("o");
    const auto out = viewer.waitForPrefix("mark out ");
    ASSERT_TRUE(in && out);
    openMenu(viewer, {360, 240});
    keys({"Down", "Down", "Down", "Down", "Down", "Return"}); // Export clip…
    const std::string exports = ScratchFolder() + "/exports";
    fs::create_directories(exports);
    const std::string clip = exports + "/clip.mp4";
    answerDialog(viewer, kExportClipTitle, clip);
    ASSERT_TRUE(viewer.waitForLine("clip " + clip)) << viewer.tail();
    EXPECT_EQ(ProbeStreams(clip), ProbeStreams(m_recording));
    EXPECT_EQ(FolderEntries(exports), std::vector<std::string>{"clip.mp4"});

    // The incident of the moment: a folder whose checksums sha256sum accepts.
    openMenu(viewer, {360, 240});
    // The marks are set: "Clear marks" is on.
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"}); // Export incident…
    answerDialog(viewer, kExportIncidentTitle, exports);
    const auto incident = viewer.waitForPrefix("incident ");
    ASSERT_TRUE(incident) << viewer.tail();
    const std::string folder = incident->substr(9);
    std::vector<std::string> files = FolderEntries(folder);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 6u) << folder;
    EXPECT_EQ(files.back(), "SHA256SUMS");
    EXPECT_EQ(
        RunProgram({"sh", "-c", "cd \"$1\" && sha256sum --quiet -c SHA256SUMS", "sh", folder}), 0);

    // The track of the list's rows; a recording without telemetry says so and writes nothing
    // (last in this window: its warning keeps the keyboard).
    struct Case {
        int row;
        std::string file;
        bool written;
    };
    for (const Case& c :
         {Case{0, m_folder + "/../track.gpx", true}, Case{1, m_folder + "/../silent.gpx", false}}) {
        viewer.click(800, 364 + 10 + 20 * c.row);
        openMenu(viewer, {800, 364 + 10 + 20 * c.row});
        keys({"Down", "Down", "Return"}); // Export track…
        answerDialog(viewer, kExportTrackTitle, c.file);
        if (c.written) {
            ASSERT_TRUE(viewer.waitForLine("track " + c.file)) << viewer.tail();
            const ProgramRun run =
                RunToEnd({"gpsbabel", "-t", "-i", "gpx", "-f", c.file, "-o", "unicsv", "-F", "-"});
            std::size_t usable = 0;
            for (const TrackLine& line : source.lines)
                usable += line.record.gpsState > 1;
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), long(usable) + 1);
        } else {
            ASSERT_TRUE(viewer.waitForPrefix("message The recording 20260105_083100_N.mp4 has no "
                                             "telemetry"))
                << viewer.tail();
            EXPECT_FALSE(fs::exists(c.file));
        }
    }

    const double inSeconds = std::stod(in->substr(8)), outSeconds = std::stod(out->substr(9));
    std::set<std::string> spanPairs;
    for (const TrackLine& line : LinesBetween(source.lines, inSeconds - 1.0, outSeconds))
        spanPairs.insert("vehicle " + std::to_string(line.record.speed) + " " +
                         std::to_string(line.record.engineRpm));
    // The clip in a viewer of its own (a runtime folder of its own: no hand-over to the first).
    ViewerProcess clipViewer({clip});
    ASSERT_TRUE(clipViewer.waitForLine("play " + clip)) << clipViewer.tail();
    ASSERT_TRUE(clipViewer.waitFor([&](const std::string&) {
        return clipViewer.linesWith("vehicle ").size() >= 20;
    })) << clipViewer.tail();
    for (const std::string& line : clipViewer.linesWith("vehicle "))
        EXPECT_TRUE(spanPairs.count(line)) << line;
}

} // namespace
