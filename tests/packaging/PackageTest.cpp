// The Debian package as a user gets it: built by CPack from this build, its files in the places
// a distribution expects, its dependencies from dpkg-shlibdeps plus what the viewer loads by
// name, and the viewer unpacked from it (dpkg -x) starting on a card with its map.

#include "ViewerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <csignal>

namespace velk::test {
namespace {

namespace fs = std::filesystem;

// The package of this build, made once per process; empty when CPack failed.
const std::string& packageFile() {
    static const std::string file = [] {
        const std::string folder = ScratchFolder() + "/package";
        const ProgramRun run = RunToEnd({"cpack", "--config", VELK_CPACK_CONFIG, "-B", folder});
        EXPECT_EQ(run.status, 0) << run.output << run.errors;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".deb") return entry.path().string();
        ADD_FAILURE() << "no .deb in " << folder << "\n" << run.output;
        return std::string();
    }();
    return file;
}

// The paths the package holds (./usr/bin/velk-viewer, ...).
std::set<std::string> packageContents() {
    std::set<std::string> paths;
    std::istringstream listing(ProgramOutput({"dpkg-deb", "-c", packageFile()}));
    for (std::string line; std::getline(listing, line);) {
        const auto at = line.find(" ./");
        if (at == std::string::npos) continue;
        std::string path = line.substr(at + 1);
        if (const auto link = path.find(" -> "); link != std::string::npos) path.resize(link);
        paths.insert(path);
    }
    return paths;
}

TEST(Package, HoldsTheProgramInTheStandardPlaces) {
    ASSERT_FALSE(packageFile().empty());
    const std::set<std::string> paths = packageContents();
    std::vector<std::string> expected = {
        "./usr/bin/velk-viewer",
        "./usr/lib/velk-viewer/libvelk-map-web.so",
        "./usr/share/velk-viewer/html/googlemap_en.html",
        "./usr/share/velk-viewer/html/googlemap_kr.html",
        "./usr/share/velk-viewer/html/velk-map.js",
        "./usr/share/applications/velk-viewer.desktop",
        "./usr/share/metainfo/org.velk.viewer.metainfo.xml",
        "./usr/share/man/man1/velk-viewer.1.gz",
        "./usr/share/icons/hicolor/scalable/apps/velk-viewer.svg",
    };
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        expected.push_back(std::string("./usr/share/icons/hicolor/") + size + "x" + size +
                           "/apps/velk-viewer.png");
    for (const std::string& path : expected)
        EXPECT_EQ(paths.count(path), 1u) << path;
    for (const std::string& path : paths)
        EXPECT_EQ(path.find("/bin/html"), std::string::npos) << path;
}

TEST(Package, DependsOnWhatTheViewerLinksAndLoads) {
    ASSERT_FALSE(packageFile().empty());
    const std::string depends = ProgramOutput({"dpkg-deb", "-f", packageFile(), "Depends"});
    // From dpkg-shlibdeps over the viewer and its plugin, and named for what is loaded by name.
    for (const char* package : {"libavformat59", "libsdl2-2.0-0", "libqt6widgets6",
                                "libqt6webenginewidgets6", "libqt6webenginecore6-bin",
                                "fonts-noto-cjk"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in: " << depends;
}

// The web engine is the plugin's alone: the viewer's start never loads it.
TEST(Package, TheViewerDoesNotLinkTheWebEngine) {
    ASSERT_FALSE(packageFile().empty());
    const std::string root = ScratchFolder() + "/linked";
    ASSERT_EQ(RunProgram({"dpkg", "-x", packageFile(), root}), 0);
    const std::string viewer = ProgramOutput({"readelf", "-d", root + "/usr/bin/velk-viewer"});
    const std::string plugin =
        ProgramOutput({"readelf", "-d", root + "/usr/lib/velk-viewer/libvelk-map-web.so"});
    EXPECT_NE(viewer.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(viewer.find("WebEngine"), std::string::npos) << viewer;
    EXPECT_NE(plugin.find("libQt6WebEngineWidgets"), std::string::npos) << plugin;
}

// Unpacked into a scratch root, the installed viewer finds its pages and map plugin relative to
// itself and starts on a card; as root without the sandbox variable, the map runs too.
TEST(Package, TheUnpackedViewerStartsOnACardWithItsMap) {
    ASSERT_FALSE(packageFile().empty());
    const std::string root = ScratchFolder() + "/root";
    ASSERT_EQ(RunProgram({"dpkg", "-x", packageFile(), root}), 0);
    const std::string card = ScratchFolder() + "/card";
    for (const char* folder : {"/ory_rec", "/evt_rec", "/usr_rec"})
        fs::create_directories(card + folder);
    ASSERT_TRUE(MakeRecording(card + "/ory_rec/20200101_000000_N.mp4",
                              {"--duration", "10", "--front", "640x360", "--rear", "320x180"}));

    const ScopedEnvironment online = OnlineMapEnvironment();
    ViewerProcess viewer({card}, {}, root + "/usr/bin/velk-viewer");
    ASSERT_TRUE(viewer.waitForLine("ready")) << viewer.tail();
    EXPECT_EQ(viewer.linesWith("list normal 1").size(), 1u) << viewer.tail();
    EXPECT_TRUE(viewer.windowOrigin().has_value());
    ASSERT_TRUE(viewer.waitForWebEngine()) << viewer.tail();
    // The line is written as the view is made, which starts the helper: it may still be on its way.
    EXPECT_TRUE(viewer.waitForPrefix("map page " + root + "/usr/share/velk-viewer/html/"))
        << viewer.tail();
    EXPECT_EQ(viewer.linesWith("map page ").size(), 1u) << viewer.tail();
    EXPECT_TRUE(viewer.linesWith("map plugin").empty()) << viewer.tail();
    EXPECT_TRUE(viewer.running());
}

} // namespace
} // namespace velk::test
