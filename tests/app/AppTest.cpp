// velk-viewer started as a person starts it: one copy per user, a second start told off or
// handing its file over, a copy that died leaving nothing in the way, a bad path named.

#include "MessageLog.h"
#include "Strings.h"
#include "ViewerProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace velk::test {
namespace {

namespace fs = std::filesystem;

// A card folder with two short recordings, made once per process.
const std::string& cardFolder() {
    static const std::string root = [] {
        const std::string card = ScratchFolder() + "/card";
        fs::create_directories(card + "/ory_rec");
        fs::create_directories(card + "/evt_rec");
        fs::create_directories(card + "/usr_rec");
        for (const char* name : {"ory_rec/20200101_000000_N.mp4", "evt_rec/20200101_000100_E.mp4"})
            EXPECT_TRUE(MakeRecording(card + "/" + name, {"--duration", "30", "--front", "640x360",
                                                          "--rear", "320x180"}));
        return card;
    }();
    return root;
}

// The top-level windows a process shows with exactly this title.
std::vector<std::string> windowsOf(int pid, const std::string& title) {
    std::istringstream ids(ProgramOutput(
        {"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "^" + title + "$"}));
    std::vector<std::string> out;
    for (std::string id; ids >> id;)
        out.push_back(id);
    return out;
}

bool waitForWindow(int pid, const std::string& title, std::string* id) {
    for (int i = 0; i < 200; ++i) {
        const auto windows = windowsOf(pid, title);
        if (!windows.empty()) {
            *id = windows.front();
            return true;
        }
        usleep(50000);
    }
    return false;
}

// Answers a message box of the program with Enter, as a person would.
void answer(const std::string& window) {
    RunProgram({"xdotool", "windowfocus", "--sync", window});
    RunProgram({"xdotool", "key", "--window", window, "Return"});
}

TEST(Start, ASecondCopyIsToldOffOnceAndTheFirstGoesOn) {
    ViewerProcess first({cardFolder()});
    ASSERT_TRUE(first.waitForLine("ready")) << first.tail();
    EXPECT_EQ(first.linesWith("list ").size(), 3u) << first.tail();
    EXPECT_EQ(first.linesWith("list normal 1").size(), 1u) << first.tail();

    ViewerProcess second({}, first.runtimeFolder());
    ASSERT_TRUE(second.waitForLine(std::string("message ") + kAlreadyRunningText)) << second.tail();
    std::string box;
    ASSERT_TRUE(waitForWindow(second.pid(), "velk-viewer", &box));
    // One box, never two; a search made while the box is being mapped may miss it on a loaded
    // machine, so its presence is what waitForWindow saw.
    EXPECT_LE(windowsOf(second.pid(), "velk-viewer").size(), 1u);
    EXPECT_TRUE(windowsOf(second.pid(), kAppTitle).empty()); // no second main window
    answer(box);
    EXPECT_EQ(second.waitExit(10000), 0) << second.tail();

    // The first copy is untouched: it still plays what it is asked to.
    ASSERT_TRUE(first.running());
    first.click(800, 374, 2);
    EXPECT_TRUE(first.waitForPrefix("play " + cardFolder() + "/ory_rec/")) << first.tail();
}

TEST(Start, ACopyThatEndedOrWasKilledLeavesNothingInTheWay) {
    std::string runtime;
    {
        ViewerProcess first({cardFolder()});
        ASSERT_TRUE(first.waitForLine("ready")) << first.tail();
        runtime = first.runtimeFolder();
        first.click(800, 374, 2); // a playback to end as well
        ASSERT_TRUE(first.waitForPrefix(LoggedMessage(MsgElapsedSeconds, "control")))
            << first.tail();
        first.click(1028 + 19, 21); // the close button
        EXPECT_EQ(first.waitExit(5000), 0) << first.tail();
    }
    {
        ViewerProcess again({cardFolder()}, runtime);
        ASSERT_TRUE(again.waitForLine("ready")) << again.tail();
        kill(again.pid(), SIGKILL);
        again.waitExit(5000);
    }
    ViewerProcess afterKill({cardFolder()}, runtime);
    EXPECT_TRUE(afterKill.waitForLine("ready")) << afterKill.tail();
}

TEST(Start, ASecondStartWithAFileHandsItToTheFirst) {
    ViewerProcess first({cardFolder()});
    ASSERT_TRUE(first.waitForLine("ready")) << first.tail();
    const std::string file = cardFolder() + "/evt_rec/20200101_000100_E.mp4";
    ViewerProcess second({file}, first.runtimeFolder());
    EXPECT_EQ(second.waitExit(10000), 0) << second.tail();
    EXPECT_TRUE(windowsOf(second.pid(), "velk-viewer").empty());
    EXPECT_TRUE(first.waitForLine("handoff " + file)) << first.tail();
    EXPECT_TRUE(first.waitForLine("play " + file)) << first.tail();
}

// "Open with" from a file manager while the copy that runs plays, is paused, or plays a file
// handed over before: the handed file plays each time and the copy ends normally at the close.
TEST(Start, FilesHandedToACopyThatPlaysArePlayedAndItLivesOn) {
    ViewerProcess first({cardFolder()});
    ASSERT_TRUE(first.waitForLine("ready")) << first.tail();
    first.click(800, 374, 2);
    ASSERT_TRUE(first.waitForPrefix(LoggedMessage(MsgElapsedSeconds, "control"))) << first.tail();
    const std::string files[] = {cardFolder() + "/evt_rec/20200101_000100_E.mp4",
                                 cardFolder() + "/ory_rec/20200101_000000_N.mp4",
                                 cardFolder() + "/evt_rec/20200101_000100_E.mp4"};
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            first.key("space");
            ASSERT_TRUE(first.waitForLine("pause 1")) << first.tail();
        }
        ViewerProcess second({files[i]}, first.runtimeFolder());
        EXPECT_EQ(second.waitExit(10000), 0) << second.tail();
        ASSERT_TRUE(first.waitForLine("play " + files[i])) << first.tail();
        // The new playback opened its streams: the copy is past the hand-off.
        ASSERT_TRUE(first.waitForPrefix("call SelectViewerMode")) << first.tail();
        ASSERT_TRUE(first.running()) << first.tail();
    }
    first.key("space"); // plays on
    ASSERT_TRUE(first.waitForPrefix(LoggedMessage(MsgElapsedSeconds, "control"))) << first.tail();
    first.click(1028 + 19, 21); // the close button
    EXPECT_EQ(first.waitExit(10000), 0) << first.tail();
}

// A recording whose name is not UTF-8, given on the command line of the first copy or handed
// over by a second: it opens by its own bytes (its streams reach the panels), and the log shows
// the name with U+FFFD.
TEST(Start, ARecordingWhoseNameIsNotUtf8IsPlayedGivenOrHandedOver) {
    const std::string folder = ScratchFolder() + "/byte-names";
    fs::create_directories(folder);
    const std::string file = folder + "/20260105_0830\xff\xfe_N.mp4";
    const std::string shown = folder + "/20260105_0830\uFFFD\uFFFD_N.mp4";
    ASSERT_TRUE(MakeRecording(folder + "/made_N.mp4", {"--duration", "5"}));
    fs::rename(folder + "/made_N.mp4", file);
    for (const bool handed : {false, true}) {
        SCOPED_TRACE(handed ? "handed over" : "on the command line");
        ViewerProcess first(handed ? std::vector<std::string>{cardFolder()}
                                   : std::vector<std::string>{file});
        ASSERT_TRUE(first.waitForLine("ready")) << first.tail();
        if (handed) {
            ViewerProcess second({file}, first.runtimeFolder());
            EXPECT_EQ(second.waitExit(10000), 0) << second.tail();
        }
        ASSERT_TRUE(first.waitForLine("play " + shown)) << first.tail();
        ASSERT_TRUE(first.waitForPrefix("call SelectViewerMode")) << first.tail();
        EXPECT_TRUE(first.linesWith("message ").empty()) << first.tail();
    }
}

TEST(Start, APathThatIsNeitherFolderNorFileIsNamedAndTheWindowStays) {
    const std::string missing = ScratchFolder() + "/no such folder";
    ViewerProcess viewer({missing});
    ASSERT_TRUE(viewer.waitForLine("ready")) << viewer.tail();
    const auto message = viewer.linesWith("message ");
    ASSERT_EQ(message.size(), 1u) << viewer.tail();
    EXPECT_NE(message.front().find(missing), std::string::npos);
    EXPECT_TRUE(viewer.running());
    EXPECT_TRUE(viewer.linesWith("list ").empty());
}

TEST(Start, AMediaLayerThatCannotStartIsReportedAndTheProgramEnds) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    ViewerProcess viewer({cardFolder()});
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(viewer.waitForLine(std::string("message ") + kMediaLayerFailedText))
        << viewer.tail();
    std::string box;
    ASSERT_TRUE(waitForWindow(viewer.pid(), "velk-viewer", &box));
    answer(box);
    EXPECT_EQ(viewer.waitExit(10000), 1) << viewer.tail();
    EXPECT_TRUE(viewer.linesWith("ready").empty());
}

// Chromium will not run its sandbox for root and used to take the program down before its window
// showed; started by root without the variable the scripts set, the viewer turns it off itself.
TEST(Start, StartedByRootTheMapsWebEngineRunsAndTheWindowShows) {
    if (geteuid() != 0) GTEST_SKIP() << "only root has Chromium refuse its sandbox";
    const ScopedEnvironment online = OnlineMapEnvironment();
    ViewerProcess viewer({cardFolder()});
    ASSERT_TRUE(viewer.waitForLine("ready")) << viewer.tail();
    EXPECT_EQ(viewer.linesWith("sandbox off (root)").size(), 1u) << viewer.tail();
    EXPECT_TRUE(viewer.windowOrigin().has_value());
    EXPECT_TRUE(viewer.waitForWebEngine()) << viewer.tail();
    viewer.drain();
    EXPECT_TRUE(viewer.running()) << viewer.tail();
    EXPECT_TRUE(viewer.linesWith("map plugin").empty()) << viewer.tail();
}

// Standard error is the support log with --verbose and stays empty without it, also while the
// map's web engine starts (it reports its set-up on every start unless told not to, before it
// starts its helper processes).
// The FFmpeg and SDL libraries with everything they pull in were most of the linking before the
// window could show; the program loads them after the window, so its executable must not need them.
TEST(Start, TheProgramNeedsNeitherFFmpegNorSDLToStart) {
#if defined(__linux__) && defined(__x86_64__)
    const std::string dynamic =
        ProgramOutput({"readelf", "--dynamic", std::string(VELK_BINARY_DIR) + "/app/velk-viewer"});
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale",
                                "libswresample", "libSDL2"}) {
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " is needed at start";
    }
#else
    GTEST_SKIP() << "the libraries are loaded on first use on Linux x86-64 only";
#endif
}

TEST(Start, StandardErrorCarriesTheEventLogOnlyWithVerbose) {
    const ScopedEnvironment online = OnlineMapEnvironment();
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        ViewerProcess viewer({cardFolder()}, {}, {}, verbose);
        if (verbose) {
            ASSERT_TRUE(viewer.waitForLine("ready")) << viewer.tail();
        }
        ASSERT_TRUE(viewer.waitForWebEngine()) << viewer.tail();
        ASSERT_TRUE(viewer.windowOrigin().has_value());
        kill(viewer.pid(), SIGKILL);
        viewer.waitExit(10000);
        if (!verbose) {
            EXPECT_TRUE(viewer.lines().empty()) << viewer.tail();
            continue;
        }
        EXPECT_EQ(viewer.linesWith("list normal 1").size(), 1u) << viewer.tail();
        for (const std::string& line : viewer.lines())
            EXPECT_EQ(line.find("qt.webenginecontext"), std::string::npos) << line;
    }
}

} // namespace
} // namespace velk::test
