/*
 * Makes and caches the recordings the export tests use, reads back the telemetry lines
 * make-recording prints, mounts small tmpfs folders that can be full or read-only, and reads
 * results back from disk, ffprobe or a decoded picture's frame code. SmallRecording and
 * PrintedTelemetry build their make-recording arguments the same way through makeOptions, so equal
 * arguments describe the same recording. A ScratchMount is unmounted when it is destroyed.
 */
#include "ExportTestSupport.h"

#include "ChildProcess.h"
#include "FrameCode.h"
#include "RecordingMaker.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <sys/mount.h>

namespace velk::test {

namespace {

std::vector<std::string> makeOptions(double seconds, const std::vector<std::string>& extra) {
    std::vector<std::string> options = {
        "--duration", std::to_string(seconds), "--front", "640x360", "--rear", "320x180"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// Each option is followed by one space, so {"--duration", "2.000000", "--front", "640x360"} gives
// "--duration 2.000000 --front 640x360 ". The same extras in another order give another key and so
// another recording.
std::string keyOf(const std::vector<std::string>& options) {
    std::string key;
    for (const std::string& o : options)
        key += o + " ";
    return key;
}

} // namespace

const std::string& SmallRecording(double seconds, const std::vector<std::string>& extra) {
    // Lives for the whole process. References returned from it stay valid because inserting into a
    // std::map does not move existing entries.
    static std::map<std::string, std::string> made;
    const std::vector<std::string> options = makeOptions(seconds, extra);
    const std::string key = keyOf(options);
    auto it = made.find(key);
    // A failed make is cached as an empty path too, so it is not tried again.
    if (it != made.end()) return it->second;
    // Named as the device names a recording: the track's times come from the name.
    const std::string path =
        ScratchFolder() + "/20260105_0830" + std::to_string(10 + made.size()) + "_N.mp4";
    std::string& kept = made[key];
    // An empty string means make-recording failed; callers test path.empty().
    kept = MakeRecording(path, options) ? path : std::string();
    return kept;
}

std::vector<PrintedLine> PrintedTelemetry(double seconds, const std::vector<std::string>& extra) {
    std::vector<std::string> options = makeOptions(seconds, extra);
    // Every call writes the same printed.mp4; only the printed output is used.
    options.insert(options.end(), {"--out", ScratchFolder() + "/printed.mp4", "--print-telemetry"});
    const ProgramRun run = RunMakeRecording(options);
    std::vector<PrintedLine> lines;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Lines without a tab are skipped. std::stol throws if the text before the tab is not a
        // number.
        if (tab != std::string::npos)
            lines.push_back({std::stol(line.substr(0, tab)), line.substr(tab + 1)});
    }
    return lines;
}

ScratchMount::ScratchMount(int kilobytes, bool readOnly) {
    // Gives each mount its own folder: mount0, mount1 and so on.
    static int counter = 0;
    m_path = ScratchFolder() + "/mount" + std::to_string(counter++);
    std::filesystem::create_directories(m_path);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    // Mounting needs privileges. Without them m_ok stays false and the destructor does not
    // unmount.
    m_ok =
        ::mount("tmpfs", m_path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
    // MNT_DETACH detaches even while the mount is busy. The empty mount folder is left in place.
    if (m_ok) ::umount2(m_path.c_str(), MNT_DETACH);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // With the error_code overload, a missing or unreadable folder gives an empty list instead of
    // throwing.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

int FrameCodeOf(const RgbPicture& picture) {
    if (picture.width <= 0) return -1;
    // Holds one byte per pixel. The RGB data is read as three packed bytes per pixel with no row
    // padding.
    std::vector<std::uint8_t> luma(std::size_t(picture.width) * picture.height);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const std::uint8_t* p = &picture.rgb[i * 3];
        // Studio-range luma again, as the strip was drawn.
        luma[i] = std::uint8_t(16 + (65.738 * p[0] + 129.057 * p[1] + 25.064 * p[2]) / 256);
    }
    // The row stride passed is the width, which matches the packed luma buffer.
    return decodeFrameCode(luma.data(), picture.width, picture.width, picture.height);
}

std::vector<std::string> ProbeStreams(const std::string& path) {
    // csv=p=0 prints the fields comma-separated without a section name. Callers compare whole
    // lists, so stream order and codecs must match as well.
    const std::string out =
        ProgramOutput({"ffprobe", "-v", "error", "-show_entries",
                       "stream=codec_type,codec_name,width,height", "-of", "csv=p=0", path});
    return NonEmptyLines(out);
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Lines are split on '\n' only; a trailing '\r' stays in the line.
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace velk::test
