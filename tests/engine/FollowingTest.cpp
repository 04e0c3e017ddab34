// A drive read on through its files: one playback of three consecutive recordings shows every
// picture and delivers every telemetry line of each in turn, tells the owner when the pictures
// of the next file show, and ends once, after the last. A file that is not a continuation (other
// streams, a start that does not follow) ends the playback as before.

#include "EngineFixture.h"

#include "Engine.h"
#include "VideoState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <string>
#include <vector>

namespace velk::test {
namespace {

using namespace std::chrono_literals;

// Three seconds of one drive from `from` seconds on; other options may change the streams.
std::vector<std::string> Stretch(int from, std::vector<std::string> more = {}) {
    std::vector<std::string> options{"--duration", "3",      "--front",       "320x180",
                                     "--rear",     "160x90", "--route-start", std::to_string(from)};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> TextsOf(const std::vector<std::string>& options) {
    std::vector<std::string> texts;
    for (auto& [key, text] : RecordingTelemetry(options))
        texts.push_back(text);
    return texts;
}

std::vector<std::string> DeliveredLines() {
    std::vector<std::string> texts;
    for (const RecordedMessage& m : MessagesWithId(MsgVehicleTelemetry))
        if (m.text) texts.push_back(*m.text);
    return texts;
}

using FollowingTest = EngineTest;

TEST_F(FollowingTest, ThreeConsecutiveFilesPlayAsOne) {
    const auto a = Stretch(0), b = Stretch(3), c = Stretch(6);
    const std::string first = Recording(a), second = Recording(b), third = Recording(c);
    SetFollowingRecordings({{first, second, 3.0}, {second, third, 3.0}});
    ASSERT_TRUE(PlayUntil(first, MsgEndOfPlayback, 40s));
    SetFollowingRecordings({});

    std::vector<std::string> shown;
    for (const RecordedMessage& m : MessagesWithId(MsgRecordingShown)) {
        ASSERT_TRUE(m.text);
        shown.push_back(std::to_string(m.wParam) + " " + *m.text);
        EXPECT_NEAR(double(m.lParam) / 1e6, 3.0, 0.1) << "its duration";
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"1 " + second, "2 " + third}));
    EXPECT_EQ(MessagesWithId(MsgEndOfPlayback).size(), 1u);

    std::vector<std::string> expected = TextsOf(a);
    for (const auto* options : {&b, &c})
        for (const std::string& text : TextsOf(*options))
            expected.push_back(text);
    EXPECT_EQ(DeliveredLines(), expected) << "every line of each file once, in order";

    // The seconds shown start again with each file.
    std::vector<long> seconds;
    for (const RecordedMessage& m : MessagesWithId(MsgElapsedSeconds))
        seconds.push_back(long(m.lParam));
    int restarts = 0;
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        EXPECT_LE(seconds[i], 3);
        if (seconds[i] >= seconds[i - 1]) continue;
        EXPECT_EQ(seconds[i], 0) << "a file's seconds start at 0";
        ++restarts;
    }
    EXPECT_EQ(restarts, 2);

    const PlaybackFigures figures = CurrentPlaybackFigures();
    EXPECT_GE(figures.picturesShown + figures.droppedAtDisplay + figures.droppedBeforeQueue, 268)
        << "the pictures of all three files";
}

// Paused on the first picture of the drive's second file, steps back go on into the file before,
// picture by picture: the owner is told the file shown changed, and the panels get the first
// file's lines. Then the playback plays on from there.
TEST_F(FollowingTest, StepsBackGoOnIntoTheFileBefore) {
    const auto a = Stretch(0), b = Stretch(3);
    const std::string first = Recording(a), second = Recording(b);
    std::map<int, std::string> lineOf;
    for (auto& [key, text] : RecordingTelemetry(a))
        lineOf[key] = text;
    SetFollowingRecordings({{first, second, 3.0}});
    ASSERT_TRUE(PlayUntil(first, MsgRecordingShown, 20s));
    RequestTogglePause();
    RequestSeekToFraction(30); // 0.09 s into the second file: its first picture, a key picture
    const double picture = 1.0 / 30;
    const auto shows = [&](double seconds) {
        return Poster().waitFor(
            [&](const auto&) { return std::abs(ShownPictureSeconds() - seconds) < picture / 4; },
            10s);
    };
    ASSERT_TRUE(shows(0.0)) << "shown " << ShownPictureSeconds(); // seconds of the file shown

    for (int k = 1; k <= 20; ++k) {
        const double seconds = 3.0 - k * picture;
        RequestFrameStep(-1);
        ASSERT_TRUE(shows(seconds)) << "step " << k << ": shown " << ShownPictureSeconds();
        const std::string& line = lineOf.at(static_cast<int>(seconds * 10 + 1e-6));
        EXPECT_TRUE(Poster().waitFor(
            [&](const std::vector<RecordedMessage>& log) {
                for (auto m = log.rbegin(); m != log.rend(); ++m)
                    if (m->id == MsgVehicleTelemetry && m->text) return *m->text == line;
                return false;
            },
            10s))
            << "step " << k << ": the line of " << seconds << " s";
    }
    const auto files = MessagesWithId(MsgRecordingShown);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().wParam, 0u) << "the first file shows again";
    ASSERT_TRUE(files.back().text);
    EXPECT_EQ(*files.back().text, first);

    RequestTogglePause();
    EXPECT_TRUE(Poster().waitFor(
        [&](const std::vector<RecordedMessage>& log) {
            for (auto m = log.rbegin(); m != log.rend(); ++m)
                if (m->id == MsgRecordingShown) return m->wParam == 1 && ShownPictureSeconds() > 0.2;
            return false;
        },
        20s))
        << "plays on into the second file: " << ShownPictureSeconds();
    SetFollowingRecordings({});
}

TEST_F(FollowingTest, AFileThatDoesNotContinueTheDriveEndsThePlayback) {
    struct Case {
        const char* name;
        std::vector<std::string> next;
        double startsAfter;
    };
    const Case cases[] = {
        {"another picture size", Stretch(3, {"--front", "640x360"}), 3.0},
        {"no sound", Stretch(3, {"--no-audio"}), 3.0},
        {"a start seconds after the end", Stretch(3), 9.0},
    };
    const std::string first = Recording(Stretch(0));
    for (const Case& c : cases) {
        SetFollowingRecordings({{first, Recording(c.next), c.startsAfter}});
        ASSERT_TRUE(PlayUntil(first, MsgEndOfPlayback, 20s)) << c.name;
        EXPECT_TRUE(MessagesWithId(MsgRecordingShown).empty()) << c.name;
        EXPECT_EQ(DeliveredLines(), TextsOf(Stretch(0))) << c.name;
        ASSERT_TRUE(StopPlayback()) << c.name;
    }
    SetFollowingRecordings({});
}

} // namespace
} // namespace velk::test
