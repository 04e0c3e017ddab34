#pragma once
// The telemetry lines of a whole recording, read from its text track without decoding any picture
// or sound. Any thread (the viewer reads on a worker thread); each call opens the file anew.

#include "TelemetryRecord.h"

#include <atomic>
#include <string>
#include <vector>

namespace velk {

// One telemetry line with its time in the file (the packet's presentation time, in seconds).
struct TrackLine {
    double seconds = 0;
    std::string text;
    TelemetryRecord record; // the 25-field scan of text
    int scannedFields = 0;  // how many of the 25 the scan assigned (TelemetryScan::matchedFields)
};

struct TrackReading {
    std::vector<TrackLine> lines; // in the file's order; empty texts are no lines
    bool hasTextTrack = false;
};

// Reads every text packet of the recording at path. 0 (also for a recording without a text
// track: hasTextTrack says so), or a negative FFmpeg error with error set to a message for the
// user. cancel (may be null) stops the reading between packets with AVERROR_EXIT.
int ReadTrack(const std::string& path, TrackReading& out, std::string& error,
              const std::atomic<bool>* cancel = nullptr);

// The text of one packet as the telemetry timeline reads it: a 3GPP length prefix that gives
// exactly the rest is dropped, the text ends at the first zero byte.
std::string TelemetryTextOfPacket(const unsigned char* data, int size);

// The lines whose time lies in [from, to).
std::vector<TrackLine> LinesBetween(const std::vector<TrackLine>& lines, double from, double to);

} // namespace velk
