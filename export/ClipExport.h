#pragma once
// A span of a recording written as a new file of the same container with every stream copied
// packet by packet (no re-encoding): both cameras, the sound and the telemetry text track. The
// cut starts at the front camera's key picture at or before the asked start, so the clip's
// first picture decodes on its own; times in the clip count from that picture. Any thread.

#include <atomic>
#include <functional>
#include <string>

namespace velk {

// The 30 s kept around a moment when no span is marked: 20 s before it and 10 s after.
inline constexpr double kClipSecondsBefore = 20;
inline constexpr double kClipSecondsAfter = 10;

struct ClipSpan {
    double start = 0; // seconds of the file
    double end = 0;
};

// The span kept for a moment without marks, clipped to [0, duration].
ClipSpan SpanAroundMoment(double moment, double duration);

struct ClipRequest {
    std::string source;
    std::string target; // its folder must exist; an earlier file of the name is replaced whole
    ClipSpan span;
};

struct ClipOutcome {
    double cutStart = 0; // the key picture the clip starts with, seconds of the source
    double end = 0;      // the asked end, clipped to the source's duration
};

// Called with the fraction written (0..1), often; on the calling thread.
using ClipProgress = std::function<void(double fraction)>;

// Writes the clip through a temporary file (SafeFile.h). 0, or a negative FFmpeg error with
// error set to a message for the user; AVERROR_EXIT after a cancel. On failure nothing of the
// target is left. A source that ends before the span's end (cut off) or disappears while it is
// read fails the export.
int ExportClip(const ClipRequest& request, const ClipProgress& progress,
               const std::atomic<bool>* cancel, std::string& error, ClipOutcome* outcome = nullptr);

// The duration of a recording in seconds (negative FFmpeg error when it cannot be opened), read
// from its header where it says it: a few reads of the file, not a scan of it.
double RecordingDuration(const std::string& path);

} // namespace velk
