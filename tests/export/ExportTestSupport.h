#pragma once
// Shared by the export tests: small recordings made once per process, mounts that fail writes
// the way a full or read-only card does, and the frame code of a decoded picture.

#include "PictureDecoder.h"

#include <string>
#include <vector>

namespace velk::test {

// make-recording's small recording of `seconds` (640x360 front, 320x180 rear, sound and text),
// made once per process and argument list; extra options are appended.
const std::string& SmallRecording(double seconds, const std::vector<std::string>& extra = {});

// The lines make-recording wrote: key in tenths and text.
struct PrintedLine {
    long key;
    std::string text;
};
std::vector<PrintedLine> PrintedTelemetry(double seconds,
                                          const std::vector<std::string>& extra = {});

// A folder on a mount of its own, removed (unmounted) with the object: a tmpfs of `kilobytes`,
// mounted read-only when readOnly.
class ScratchMount {
public:
    ScratchMount(int kilobytes, bool readOnly);
    ~ScratchMount();
    const std::string& path() const { return m_path; }
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
};

// The files of a folder (names), hidden ones too.
std::vector<std::string> FolderEntries(const std::string& folder);

// The frame index make-recording drew into a decoded picture; -1 when unreadable.
int FrameCodeOf(const RgbPicture& picture);

// The lines of a text that are not empty.
std::vector<std::string> NonEmptyLines(const std::string& text);

// One line per stream as ffprobe sees it: "type codec WxH" (WxH for pictures only).
std::vector<std::string> ProbeStreams(const std::string& path);

} // namespace velk::test
