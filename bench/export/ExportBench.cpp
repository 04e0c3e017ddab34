// velk-export-bench SOURCE START END TARGET: exports the span [START, END) of SOURCE into TARGET
// with the viewer's clip export and prints the wall seconds it took.

#include "ClipExport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: velk-export-bench SOURCE START END TARGET\n");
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
