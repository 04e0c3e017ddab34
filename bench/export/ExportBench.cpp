// velk-export-bench SOURCE START END TARGET: exports the span [START, END) of SOURCE into TARGET
// with the viewer's clip export and prints the wall seconds it took.
// velk-export-bench --track SOURCE: reads SOURCE's whole telemetry track and finds its driving
// events, as the viewer does when a recording starts, and prints the wall seconds and the lines.

#include "ClipExport.h"
#include "DrivingEvents.h"
#include "TrackReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int TimeTrack(const char* source) {
    const auto started = std::chrono::steady_clock::now();
    velk::TrackReading reading;
    std::string error;
    if (velk::ReadTrack(source, reading, error) < 0) {
        std::fprintf(stderr, "velk-export-bench: %s\n", error.c_str());
        return 1;
    }
    const auto events = velk::FindDrivingEvents(reading.lines);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.6f %zu %zu\n", seconds, reading.lines.size(), events.size());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--track") return TimeTrack(argv[2]);
    if (argc != 5) {
        std::fprintf(stderr, "usage: velk-export-bench SOURCE START END TARGET | --track SOURCE\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    const int r = velk::ExportClip({argv[1], argv[4], {std::atof(argv[2]), std::atof(argv[3])}},
                                   nullptr, nullptr, error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (r < 0) {
        std::fprintf(stderr, "velk-export-bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}
