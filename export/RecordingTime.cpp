/*
 * Parses the date and time at the start of a recording's name into Unix seconds through the
 * process's local time zone. It also formats times for file names and displays with snprintf into
 * fixed buffers.
 */
#include "RecordingTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace velk {

namespace {

// Reads count decimal digits starting at from. Returns false when the text is too short or any of
// those characters is not a digit.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    if (text.size() < from + count) return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::optional<std::int64_t> RecordingStartFromName(std::string_view fileName) {
    if (const auto slash = fileName.rfind('/'); slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    int year, month, day, hour, minute, second;
    if (!digits(fileName, 0, 4, year) || !digits(fileName, 4, 2, month) ||
        !digits(fileName, 6, 2, day) || fileName.size() < 9 || fileName[8] != '_' ||
        !digits(fileName, 9, 2, hour) || !digits(fileName, 11, 2, minute) ||
        !digits(fileName, 13, 2, second))
        return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies at that local time.
    t.tm_isdst = -1;
    // A date that does not exist, such as 30 February, comes back as 2 March, so its day or month
    // differs from this copy. The hour, minute and second limits are checked on the parsed values.
    std::tm check = t;
    const std::time_t start = std::mktime(&t);
    // mktime normalises 20261341 into a date of 2027: such a name names no moment.
    if (start == std::time_t(-1) || t.tm_mday != check.tm_mday || t.tm_mon != check.tm_mon ||
        second > 59 || minute > 59 || hour > 23)
        return std::nullopt;
    return std::int64_t(start);
}

std::string RecordingFileName(std::string_view path) {
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(path);
}

std::string RecordingBaseName(std::string_view path) {
    std::string name = RecordingFileName(path);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string MomentText(double seconds) {
    // Negative times show as zero. 72.4 s gives 72400 ms, which prints as "01m12.400s".
    const long long ms = std::llround(std::max(0.0, seconds) * 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%02lldm%02lld.%03llds", ms / 60000, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string MinutesSecondsText(long long wholeSeconds) {
    const long long whole = std::max(0LL, wholeSeconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string IsoUtc(double unixSeconds) {
    const long long ms = std::llround(unixSeconds * 1000);
    // Floors to whole seconds for negative times too: -1.5 s is -1500 ms, (-1500 - 999) / 1000 =
    // -2 s, and the millisecond part is then 500.
    const std::time_t whole = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm t{};
    gmtime_r(&whole, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  int(ms - std::int64_t(whole) * 1000));
    return text;
}

} // namespace velk
