#pragma once
// One picture of a recording decoded at the size it was recorded, for stills: independent of
// the playback (its own demuxer and decoder, opened per call). Any thread; the viewer calls it on
// a worker thread.

#include <cstdint>
#include <string>
#include <vector>

namespace velk {

enum class CameraStream { Front, Rear }; // the first and the second video stream

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // 8-bit R, G, B, rows width * 3 bytes apart
    double seconds = 0;            // the picture's presentation time in the file
};

// Decodes the camera's picture shown at `seconds` of the file: the last one whose time is at or
// before it (a few microseconds of rounding allowed), reached from the key picture before it.
// 0; 1 when the recording has no such camera; a negative FFmpeg error with error set.
int DecodePictureAt(const std::string& path, CameraStream camera, double seconds,
                    RgbPicture& picture, std::string& error);

} // namespace velk
