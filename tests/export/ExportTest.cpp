// The export core on real recordings: the track read from the text track and read back from GPX
// by gpsbabel, clips checked with ffprobe and with their own telemetry and pictures, single
// pictures by their frame code, and the bad cases (full, read-only, cancelled, source cut off
// or removed) leaving nothing behind.

#include "ChildProcess.h"
#include "ClipExport.h"
#include "DrivingEvents.h"
#include "ExportTestSupport.h"
#include "PictureDecoder.h"
#include "RecordingMaker.h"
#include "RecordingTime.h"
#include "SafeFile.h"
#include "Sha256.h"
#include "TrackFormats.h"
#include "TrackReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace velk;
using namespace velk::test;

namespace {

// The recordings' names are read in UTC here, so the expected times are the names' own.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} utcZone;

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string freshFolder(const std::string& name) {
    const std::string folder = ScratchFolder() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TrackPart partOf(const std::string& path) {
    TrackReading reading;
    std::string error;
    EXPECT_EQ(ReadTrack(path, reading, error), 0) << error;
    return {NameOf(path), RecordingStartFromName(NameOf(path)), reading.lines};
}

} // namespace

TEST(TrackTest, ReadsEveryLineOfTheTextTrackWithItsTime) {
    const std::string& path = SmallRecording(6);
    ASSERT_FALSE(path.empty());
    const std::vector<PrintedLine> printed = PrintedTelemetry(6);
    TrackReading reading;
    std::string error;
    ASSERT_EQ(ReadTrack(path, reading, error), 0) << error;
    EXPECT_TRUE(reading.hasTextTrack);
    ASSERT_EQ(reading.lines.size(), printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_NEAR(reading.lines[i].seconds, printed[i].key / 10.0, 1e-9);
        EXPECT_EQ(reading.lines[i].text, printed[i].text);
    }
}

TEST(TrackTest, RecordingWithoutTelemetryHasNoTrack) {
    const std::string& path = SmallRecording(2, {"--no-telemetry"});
    ASSERT_FALSE(path.empty());
    TrackReading reading;
    std::string error;
    ASSERT_EQ(ReadTrack(path, reading, error), 0) << error;
    EXPECT_FALSE(reading.hasTextTrack);
    EXPECT_TRUE(reading.lines.empty());
}

// gpsbabel reads the GPX back: the points are the lines with a usable position, in order, at the
// recording's start (from its name) plus their time in the file; one track per recording.
TEST(TrackTest, GpxReadsBackWithGpsbabel) {
    const std::vector<TrackPart> parts = {partOf(SmallRecording(6)),
                                          partOf(SmallRecording(3, {"--unit", "mph"}))};
    const std::string gpx = ScratchFolder() + "/two.gpx";
    std::string error;
    ASSERT_EQ(WriteFileWhole(gpx, GpxDocument(parts), error), 0) << error;

    std::vector<std::string> expected;
    for (const TrackPart& part : parts) {
        ASSERT_TRUE(part.start);
        for (const TrackLine& line : part.lines) {
            if (line.record.gpsState <= 1) continue;
            const std::string iso = IsoUtc(*AbsoluteTime(part, line)); // 2026-01-05T08:30:10.100Z
            char row[160];
            std::snprintf(row, sizeof row, "%.6f,%.6f,%s/%s/%s,%s", line.record.latitude,
                          line.record.longitude, iso.substr(0, 4).c_str(), iso.substr(5, 2).c_str(),
                          iso.substr(8, 2).c_str(), iso.substr(11, 12).c_str());
            expected.push_back(row);
        }
    }
    ASSERT_GT(expected.size(), 10u);

    const ProgramRun run =
        RunToEnd({"gpsbabel", "-t", "-i", "gpx", "-f", gpx, "-o", "unicsv,utc=0", "-F", "-"});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> rows = NonEmptyLines(run.output);
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin()); // header
    std::vector<std::string> read;
    for (const std::string& row : rows) {
        std::string time = row.substr(row.find(',') + 1);
        if (!time.empty() && time.back() == '\r') time.pop_back();
        // gpsbabel leaves out a zero fraction: 08:30:11 is 08:30:11.000.
        if (time.size() > 8 && time[time.size() - 9] == ',') time += ".000";
        read.push_back(time);
    }
    EXPECT_EQ(read, expected);

    const ProgramRun tracks = RunToEnd({"gpsbabel", "-t", "-i", "gpx", "-f", gpx, "-x",
                                        "nuketypes,waypoints,routes", "-o", "gpx", "-F", "-"});
    std::size_t count = 0;
    for (std::size_t at = 0; (at = tracks.output.find("<trk>", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, parts.size());
    // The speed with its unit rides in the extensions.
    EXPECT_NE(readWhole(gpx).find("<velk:speed unit=\"mph\">"), std::string::npos);
}

TEST(TrackTest, CsvHasEveryFieldOfEveryLineAndGeoJsonParses) {
    const TrackPart part = partOf(SmallRecording(6));
    const std::vector<std::string> rows = NonEmptyLines(CsvDocument({part}));
    ASSERT_EQ(rows.size(), part.lines.size() + 1);
    const auto columns = [](const std::string& row) {
        return std::count(row.begin(), row.end(), ',') + 1;
    };
    EXPECT_EQ(columns(rows[0]), 3 + kVehicleInfoFieldCount);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(columns(rows[i]), 3 + kVehicleInfoFieldCount) << rows[i];
        // Each row's fields print the same record the line scans to.
        const TelemetryRecord& r = part.lines[i - 1].record;
        EXPECT_NE(
            rows[i].find("," + std::to_string(r.speed) + "," + std::to_string(r.engineRpm) + ","),
            std::string::npos);
    }
    const std::string json = ScratchFolder() + "/t.geojson";
    std::string error;
    ASSERT_EQ(WriteFileWhole(json, GeoJsonDocument({part}), error), 0);
    const ProgramRun run =
        RunToEnd({"python3", "-c",
                  "import json,sys; d=json.load(open(sys.argv[1])); f=d['features'][0]; "
                  "print(f['geometry']['type'], len(f['geometry']['coordinates']), "
                  "len(f['properties']['times']))",
                  json});
    std::size_t usable = 0;
    for (const TrackLine& line : part.lines)
        usable += line.record.gpsState > 1;
    EXPECT_EQ(run.output,
              "LineString " + std::to_string(usable) + " " + std::to_string(usable) + "\n")
        << run.errors;
}

// A telemetry line of the device with these G values.
std::string GLine(double x, double y, double z) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "50,2000,0,0,0/0,3,8,37.500000,127.000000,90/%.2f,%.2f,%.2f,0,5,0,0,0,0/"
                  "1.2.3,144,0",
                  x, y, z);
    return line;
}

// A recording whose telemetry has known spikes: the events found in its track are those, each
// once, at its first line; lines that do not scan or are not finite make none.
TEST(DrivingEventsTest, SpikesInARecordingsTelemetryAreItsEvents) {
    const std::string folder = freshFolder("driving-events");
    std::ofstream table(folder + "/telemetry.txt");
    for (int tenth = 0; tenth < 160; ++tenth) {
        double x = 0.02, y = -0.01, z = 0.98;
        std::string text;
        if (tenth >= 30 && tenth < 40) x = tenth == 35 ? -0.61 : -0.45; // a hard brake
        if (tenth == 45) x = -0.40;              // the same brake, less than 2 s on
        if (tenth >= 80 && tenth < 83) x = 0.38; // a hard acceleration
        if (tenth == 120) x = 1.40;              // an impact
        if (tenth == 140) text = "garbage";
        if (tenth == 141) x = std::nan("");
        if (text.empty()) text = GLine(x, y, z);
        table << tenth << '\t' << text << '\n';
    }
    table.close();
    const std::string path = folder + "/20260105_083000_N.mp4";
    ASSERT_TRUE(MakeRecording(path, {"--duration", "16", "--front", "320x180", "--rear", "320x180",
                                     "--telemetry-file", folder + "/telemetry.txt"}));
    TrackReading reading;
    std::string error;
    ASSERT_EQ(ReadTrack(path, reading, error), 0) << error;
    const std::vector<DrivingEvent> events = FindDrivingEvents(reading.lines);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, DrivingEventKind::HardBrake);
    EXPECT_NEAR(events[0].seconds, 3.0, 1e-6);
    EXPECT_NEAR(events[0].peakG, -0.61, 1e-6);
    EXPECT_EQ(events[1].kind, DrivingEventKind::HardAcceleration);
    EXPECT_NEAR(events[1].seconds, 8.0, 1e-6);
    EXPECT_EQ(events[2].kind, DrivingEventKind::Impact);
    EXPECT_NEAR(events[2].seconds, 12.0, 1e-6);
    EXPECT_STREQ(DrivingEventName(events[2].kind), "Impact");
}

// A device that reads another Z at rest is not one long impact, and a calm drive has no event.
TEST(DrivingEventsTest, CalmDrivesHaveNone) {
    for (const double restZ : {0.98, 0.0, -1.0}) {
        std::vector<TrackLine> lines;
        for (int tenth = 0; tenth < 100; ++tenth) {
            TrackLine line;
            line.seconds = tenth / 10.0;
            line.text = GLine(0.1 * std::sin(tenth / 7.0), 0.05, restZ + 0.02 * std::cos(tenth));
            const TelemetryScan scan = scanVehicleInfoLine(line.text);
            line.record = scan.record;
            line.scannedFields = scan.matchedFields;
            lines.push_back(line);
        }
        EXPECT_TRUE(FindDrivingEvents(lines).empty()) << "Z at rest " << restZ;
    }
}

TEST(RecordingTimeTest, StartAndMomentTexts) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> start;
    };
    const Case cases[] = {
        {"20260105_083000_N.mp4", 1767601800},
        {"/card/evt_rec/20260105_083000_E.avi", 1767601800},
        {"20261305_083000_N.mp4", std::nullopt}, // month 13
        {"20260105-083000_N.mp4", std::nullopt},
        {"clip.mp4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingStartFromName(c.name), c.start) << c.name;
    EXPECT_EQ(MomentText(12.4), "00m12.400s");
    EXPECT_EQ(MomentText(61.0333), "01m01.033s");
    EXPECT_EQ(MinutesSecondsText(65), "01:05");
    EXPECT_EQ(MinutesSecondsText(6000), "100:00");
    EXPECT_EQ(IsoUtc(1767601812.4), "2026-01-05T08:30:12.400Z");
    EXPECT_EQ(RecordingBaseName("/a/20260105_083000_N.mp4"), "20260105_083000_N");
}

// The picture shown at a moment is the last one at or before it, at its recorded size.
TEST(PictureTest, DecodesThePictureOfTheMomentAtItsRecordedSize) {
    const std::string& path = SmallRecording(6);
    struct Case {
        CameraStream camera;
        double seconds;
        int frame, width, height;
    };
    const Case cases[] = {
        {CameraStream::Front, 0.0, 0, 640, 360},
        {CameraStream::Front, 2.0, 60, 640, 360},        // a key picture
        {CameraStream::Front, 61 / 30.0, 61, 640, 360},  // the one after it
        {CameraStream::Front, 2.5 + 0.01, 75, 640, 360}, // between two pictures
        {CameraStream::Front, 5.99, 179, 640, 360},      // the last
        {CameraStream::Rear, 89 / 30.0, 89, 320, 180},   // before a key picture
    };
    for (const Case& c : cases) {
        RgbPicture picture;
        std::string error;
        ASSERT_EQ(DecodePictureAt(path, c.camera, c.seconds, picture, error), 0) << error;
        EXPECT_EQ(FrameCodeOf(picture), c.frame) << c.seconds;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
    }
    RgbPicture none;
    std::string error;
    EXPECT_EQ(DecodePictureAt(SmallRecording(2, {"--no-rear"}), CameraStream::Rear, 1, none, error),
              1);
}

// A clip has the source's streams, starts at the key picture at or before the asked start, and
// carries the source's telemetry lines of its span, shifted to its own start.
TEST(ClipTest, CopiesEveryStreamOfTheSpanFromTheKeyPicture) {
    const std::string& source = SmallRecording(20);
    const std::string folder = freshFolder("clip");
    const std::string target = folder + "/clip.mp4";
    std::string error;
    ClipOutcome outcome;
    double lastFraction = -1;
    bool ordered = true;
    const int r = ExportClip(
        {source, target, {7.4, 15.0}},
        [&](double f) {
            ordered = ordered && f >= lastFraction;
            lastFraction = f;
        },
        nullptr, error, &outcome);
    ASSERT_EQ(r, 0) << error;
    EXPECT_TRUE(ordered);
    EXPECT_DOUBLE_EQ(lastFraction, 1.0);
    EXPECT_NEAR(outcome.cutStart, 7.0, 1e-9);
    EXPECT_EQ(ProbeStreams(target), ProbeStreams(source));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"clip.mp4"});

    const TrackPart sourceTrack = partOf(source), clipTrack = partOf(target);
    const std::vector<TrackLine> span = LinesBetween(sourceTrack.lines, 7.0, 15.0);
    ASSERT_EQ(clipTrack.lines.size(), span.size());
    for (std::size_t i = 0; i < span.size(); ++i) {
        EXPECT_NEAR(clipTrack.lines[i].seconds, span[i].seconds - 7.0, 1e-6);
        EXPECT_EQ(clipTrack.lines[i].text, span[i].text);
    }
    struct Case {
        CameraStream camera;
        double seconds;
        int frame;
    };
    for (const Case& c : {Case{CameraStream::Front, 0, 210}, Case{CameraStream::Rear, 0, 210},
                          Case{CameraStream::Front, 7.99, 449}}) {
        RgbPicture picture;
        ASSERT_EQ(DecodePictureAt(target, c.camera, c.seconds, picture, error), 0) << error;
        EXPECT_EQ(FrameCodeOf(picture), c.frame);
    }
    EXPECT_NEAR(RecordingDuration(target), 8.0, 0.1);
}

// An AVI recording (pictures and PCM sound) gives an AVI clip with the same streams.
TEST(ClipTest, AviRecordingGivesAnAviClip) {
    const std::string source = ScratchFolder() + "/20260105_090000_N.avi";
    ASSERT_TRUE(
        MakeRecording(source, {"--duration", "6", "--front", "320x180", "--rear", "320x180"}));
    const std::string target = freshFolder("avi") + "/clip.avi";
    std::string error;
    ClipOutcome outcome;
    ASSERT_EQ(ExportClip({source, target, {2.5, 5.0}}, nullptr, nullptr, error, &outcome), 0)
        << error;
    EXPECT_NEAR(outcome.cutStart, 2.0, 1e-9);
    EXPECT_EQ(ProbeStreams(target), ProbeStreams(source));
    RgbPicture picture;
    ASSERT_EQ(DecodePictureAt(target, CameraStream::Front, 0, picture, error), 0) << error;
    EXPECT_EQ(FrameCodeOf(picture), 60);
}

TEST(ClipTest, SpanAroundAMomentIsClippedToTheFile) {
    struct Case {
        double moment, duration, start, end;
    };
    for (const Case& c :
         {Case{30, 60, 10, 40}, Case{5, 60, 0, 15}, Case{55, 60, 35, 60}, Case{3, 4, 0, 4}}) {
        const ClipSpan span = SpanAroundMoment(c.moment, c.duration);
        EXPECT_DOUBLE_EQ(span.start, c.start) << c.moment;
        EXPECT_DOUBLE_EQ(span.end, c.end) << c.moment;
    }
}

// Whatever stops an export, the destination holds nothing of it afterwards and the message says
// why.
TEST(ClipTest, FailedOrCancelledExportsLeaveNothing) {
    const std::string& original = SmallRecording(20);
    ScratchMount full(256, false), readOnly(1024, true);
    ASSERT_TRUE(full.ok() && readOnly.ok()) << "mounting a tmpfs needs root";
    enum class Stop { None, Cancel, CutOff, Removed };
    struct Case {
        const char* name;
        std::string folder;
        Stop stop;
        const char* message;
    };
    const Case cases[] = {
        {"full", full.path(), Stop::None, "is full"},
        {"read-only", readOnly.path(), Stop::None, "is read-only"},
        {"cancelled", freshFolder("cancel"), Stop::Cancel, "cancelled"},
        {"source cut off", freshFolder("cutoff"), Stop::CutOff, "cut off"},
        {"source removed", freshFolder("removed"), Stop::Removed, "removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source =
            ScratchFolder() + "/source-" + std::to_string(&c - cases) + ".mp4";
        fs::copy_file(original, source, fs::copy_options::overwrite_existing);
        std::atomic<bool> cancel{false};
        bool stopped = false;
        const auto progress = [&](double f) {
            if (f < 0.3 || stopped) return;
            stopped = true;
            if (c.stop == Stop::Cancel) cancel = true;
            if (c.stop == Stop::CutOff) fs::resize_file(source, fs::file_size(source) / 2);
            if (c.stop == Stop::Removed) fs::remove(source);
        };
        std::string error;
        const int r =
            ExportClip({source, c.folder + "/clip.mp4", {0, 20}}, progress, &cancel, error);
        EXPECT_LT(r, 0);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(FolderEntries(c.folder).empty());
    }
    std::string error;
    // A clip aimed at its own recording's name would replace it at the rename.
    const std::string own = ScratchFolder() + "/own.mp4";
    fs::copy_file(original, own, fs::copy_options::overwrite_existing);
    EXPECT_LT(ExportClip({own, own, {0, 5}}, nullptr, nullptr, error), 0);
    EXPECT_NE(error.find("its own recording"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(own), fs::file_size(original));
    EXPECT_LT(WriteFileWhole(full.path() + "/big.csv", std::string(512 * 1024, 'x'), error), 0);
    EXPECT_NE(error.find("is full"), std::string::npos) << error;
    EXPECT_TRUE(FolderEntries(full.path()).empty());
}

TEST(ChecksumTest, MatchesSha256sum) {
    const std::string& path = SmallRecording(2);
    std::string hex, error;
    ASSERT_EQ(Sha256OfFile(path, hex, error), 0) << error;
    EXPECT_EQ(ProgramOutput({"sha256sum", path}).substr(0, 64), hex);
}
