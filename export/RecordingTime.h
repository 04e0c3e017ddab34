#pragma once
// The wall-clock start of a recording, from the name the device gives it, and the moment texts
// the exported files are named with. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// The device names a recording after its start, "YYYYMMDD_HHMMSS_..." (20260105_083000_N.mp4),
// in the clock of the device, which is the local time where it drives. The start as Unix seconds,
// reading that clock in the time zone of this process; nullopt when the name does not start so
// or names no real date.
std::optional<std::int64_t> RecordingStartFromName(std::string_view fileName);

// The name without folder: "20260105_083000_N.mp4".
std::string RecordingFileName(std::string_view path);

// The name without folder and extension: "20260105_083000_N".
std::string RecordingBaseName(std::string_view path);

// A time in the file as exported files name it: "00m12.400s" (minutes, seconds to the thousandth).
std::string MomentText(double seconds);

// Whole seconds as the lists and marks show them: "01:05" (minutes, at least two digits).
std::string MinutesSecondsText(long long wholeSeconds);

// Unix seconds (with a fraction) as ISO 8601 in UTC to the millisecond: "2026-01-05T07:30:12.400Z".
std::string IsoUtc(double unixSeconds);

} // namespace velk
