#!/usr/bin/env python3
"""Time to export 30 s of the 60 s full-size recording as a clip (every stream copied), beside
the ffmpeg tool's stream copy of the same span from the key picture before it (-ss before -i,
-map 0 -c copy), and time to read the recording's whole telemetry track and find its driving
events (as the viewer does when a recording starts) beside ffmpeg copying the text stream alone,
in alternating rounds in the same run. Prints one table."""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench  # noqa: E402  the 60 s recording the engine's bench makes and keeps

START, LENGTH = 15.0, 30.0


def timed(argv):
    started = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    source, _ = bench.make_recording(args.build, args.out)
    tool = os.path.join(args.build, "bench", "export", "velk-export-bench")
    ours, reference = [], []
    for i in range(args.rounds):
        target = os.path.join(args.out, "export-clip.mp4")
        copy = os.path.join(args.out, "export-ffmpeg.mp4")
        runs = [
            (ours, [tool, source, str(START), str(START + LENGTH), target]),
            (reference, ["ffmpeg", "-v", "error", "-y", "-ss", str(START), "-i", source, "-t",
                         str(LENGTH), "-map", "0", "-c", "copy", copy]),
        ]
        if i % 2:
            runs.reverse()
        for figures, argv in runs:
            figures.append(timed(argv))
    track, track_reference = [], []
    for i in range(args.rounds):
        runs = [
            (track, [tool, "--track", source]),
            (track_reference, ["ffmpeg", "-v", "error", "-i", source, "-map", "0:3", "-c", "copy",
                               "-f", "null", "-"]),
        ]
        if i % 2:
            runs.reverse()
        for figures, argv in runs:
            if argv[1] == "--track":
                out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
                figures.append(float(out.split()[0]))
            else:
                figures.append(timed(argv))
    med, ref = statistics.median(ours), statistics.median(reference)
    print("| figure | velk | reference | ratio | goal |")
    print("|---|---|---|---|---|")
    print("| export 30 s of the 60 s full-size recording (median of %d, ms) | %.0f | %.0f "
          "(ffmpeg -c copy, same span) | %.2fx | at most 1.2x |"
          % (args.rounds, med * 1000, ref * 1000, med / ref))
    tmed, tref = statistics.median(track), statistics.median(track_reference)
    print("| read the 60 s recording's telemetry track and its driving events (median of %d, ms) "
          "| %.1f | %.1f (ffmpeg copying the text stream alone, whole process) | %.2fx "
          "| at most 50 ms a minute |" % (args.rounds, tmed * 1000, tref * 1000, tmed / tref))


if __name__ == "__main__":
    main()
