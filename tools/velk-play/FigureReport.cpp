/*
 * Turns a PlaybackFigures record into report lines of the form "figure NAME VALUE", with counters
 * as whole numbers and times as seconds with six decimals. Each list of samples becomes a count
 * plus median, median magnitude, 95th-percentile magnitude, maximum and minimum. An empty list
 * still yields every one of those names, with "none" as its value, so a reader always gets the
 * same set of names.
 */
#include "FigureReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velk {

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Nearest-rank quantile of sorted values; q in (0, 1].
double quantile(const std::vector<double>& sorted, double q) {
    // Rank is ceil(q·n), counted from 1: for n=10 and q=0.95 it is 10, the largest value; for n=4
    // and q=0.5 it is 2, the lower middle value. The clamp keeps the rank at 1 or more. Empty
    // input must not reach here, because the caller returns first.
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void addDistribution(std::vector<std::string>& lines, const std::string& name,
                     const std::vector<double>& values) {
    lines.push_back("figure " + name + "Count " + std::to_string(values.size()));
    if (values.empty()) {
        for (const char* part : {"Median", "MedianAbs", "P95Abs", "Max", "Min"})
            lines.push_back("figure " + name + part + " none");
        return;
    }
    // Signed values feed the median, max and min, while sorted magnitudes feed the Abs figures.
    // For samples -0.3, 0.1 and 0.2, the median is 0.1 and the median magnitude is 0.2.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> magnitudes;
    magnitudes.reserve(values.size());
    for (double v : values)
        magnitudes.push_back(std::fabs(v));
    std::sort(magnitudes.begin(), magnitudes.end());
    lines.push_back("figure " + name + "Median " + seconds(quantile(sorted, 0.5)));
    lines.push_back("figure " + name + "MedianAbs " + seconds(quantile(magnitudes, 0.5)));
    lines.push_back("figure " + name + "P95Abs " + seconds(quantile(magnitudes, 0.95)));
    lines.push_back("figure " + name + "Max " + seconds(sorted.back()));
    lines.push_back("figure " + name + "Min " + seconds(sorted.front()));
}

} // namespace

std::vector<std::string> FigureLines(const PlaybackFigures& f) {
    std::vector<std::string> lines;
    lines.push_back("figure picturesShown " + std::to_string(f.picturesShown));
    lines.push_back("figure rearPicturesShown " + std::to_string(f.rearPicturesShown));
    lines.push_back("figure droppedBeforeQueue " + std::to_string(f.droppedBeforeQueue));
    lines.push_back("figure droppedAtDisplay " + std::to_string(f.droppedAtDisplay));
    lines.push_back("figure skippedByChoice " + std::to_string(f.skippedByChoice));
    // A negative value is printed as none rather than as a time.
    lines.push_back("figure firstPictureSeconds " + (f.firstPictureSeconds < 0
                                                         ? std::string("none")
                                                         : seconds(f.firstPictureSeconds)));
    // Video clock minus audio clock: positive means the picture runs ahead of the sound.
    addDistribution(lines, "videoMinusAudio", f.videoMinusAudio);
    addDistribution(lines, "seekToPicture", f.seekToPictureSeconds);
    addDistribution(lines, "frontMinusRear", f.frontMinusRear);
    addDistribution(lines, "frameStep", f.frameStepSeconds);
    lines.push_back("figure stepsBackDecodedBehind " + std::to_string(f.stepsBackDecodedBehind));
    lines.push_back("figure telemetryDelivered " + std::to_string(f.telemetryDelivered));
    return lines;
}

} // namespace velk
