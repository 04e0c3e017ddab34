/*
 * Turns the command line into an Options record. parseOptions walks argv once and tries each word
 * first as a flag from kFlags, then as a name from the value list, handing the next word to
 * setValue, which routes it through the table of int options or one of the named parsers. Every
 * parser reports a bad value with one message through bad and returns false, and parsing stops
 * there. checkOptions then runs once over the filled record: it derives the container from the
 * extension and refuses combinations that would write nothing. A repeated option simply overwrites
 * the earlier value.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velk {
namespace {

// Printed verbatim by --help. Nothing derives this text from kFlags, kWithValue or setValue, so an
// option added there appears here only when written in by hand.
const char kUsage[] =
    "Usage: make-recording --out FILE [options]\n"
    "Writes a recording the way the VELK dashcam does: front video, rear video, audio and, in\n"
    ".mp4, the telemetry text track (stream 3, time base 1/10 s, one line per tenth).\n"
    "Every picture shows its frame number and time, and the frame code strip of FrameCode.h;\n"
    "at every whole second both pictures flash white and the sound clicks (5 ms).\n"
    "\n"
    "  --out FILE             output, .mp4 (front, rear, AAC audio, text) or .avi (front,\n"
    "                         rear, PCM s16le audio; AVI cannot carry the text track)\n"
    "  --duration SECONDS     length, fractions allowed (default 10)\n"
    "  --fps N                pictures per second (default 30)\n"
    "  --gop SECONDS          key frame interval (default 1)\n"
    "  --front WxH            front picture size (default 1920x1080)\n"
    "  --rear WxH             rear picture size (default 1280x720)\n"
    "  --no-front             no video stream at all: audio (and text) only\n"
    "  --no-rear              no rear video stream\n"
    "  --no-audio             no audio stream\n"
    "  --no-telemetry         no text stream\n"
    "  --audio-rate HZ        audio sample rate (default 48000)\n"
    "  --audio-channels N     audio channels (default 2)\n"
    "  --front-bitrate KBPS   front peak bit rate (default 12000 at 1920x1080, scaled by area)\n"
    "  --rear-bitrate KBPS    rear peak bit rate (default 6000 at 1280x720, scaled by area)\n"
    "  --device t|rs          device model in the telemetry: VELK-T (code 144) or VELK-RS (85)\n"
    "  --unit kmh|mph         speed unit in the telemetry (default kmh)\n"
    "  --seed N               seed of the simulated drive (default 1)\n"
    "  --preset NAME          libx264 preset (default ultrafast)\n"
    "  --detail               camera-like detail (a panning textured scene with grain) that\n"
    "                         costs what a real road scene does; the bit rates become targets\n"
    "  --scene code|road      the picture: frame codes with a flash and a click every second\n"
    "                         (default), or a day-lit road that moves with the simulated drive\n"
    "                         (lane marks, a car ahead braking with it) and a small frame code\n"
    "  --route random|demo    the simulated drive: phases drawn from the seed (default), or a\n"
    "                         town route that loops (lights, braking, turns, a fast road)\n"
    "  --route-start SECONDS  seconds of the route already driven (files that follow on)\n"
    "  --telemetry-file FILE  text packets from FILE instead of the simulated drive: each line\n"
    "                         \"KEY<TAB>TEXT\" becomes one packet with pts KEY (tenths) and\n"
    "                         payload TEXT exactly as given, unpadded, in file order\n"
    "  --print-telemetry      print \"KEY<TAB>PAYLOAD\" for every text packet written, to stdout\n"
    "  --help                 this text\n"
    "Streams appear in the order front, rear, audio, text; left-out streams are skipped.\n";

// Always returns false, so a caller can fail and report in one step with return bad(...). The
// value is quoted exactly as given.
bool bad(const char* option, const char* value, const char* why) {
    std::fprintf(stderr, "make-recording: bad value \"%s\" for %s: %s\n", value, option, why);
    return false;
}

// Accepts only a base-10 whole number that fills the entire text. errno catches overflow of long,
// end == text catches an empty or non-numeric start, and *end catches trailing characters, so
// "30fps" and "" both fail. A leading sign or whitespace is still taken by strtol. The range is
// inclusive: --fps 240 passes and 241 fails.
bool parseInt(const char* option, const char* text, long min, long max, long& out) {
    // Cleared first because strtol only sets errno on failure and never resets it.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end) return bad(option, text, "not a whole number");
    if (v < min || v > max) {
        char why[96];
        std::snprintf(why, sizeof why, "must be from %ld to %ld", min, max);
        return bad(option, text, why);
    }
    out = v;
    return true;
}

// Uses the same whole-text rule as parseInt but with strtod, so "1.5" and "2e1" pass. "inf" and
// "nan" parse but are refused by isfinite. Zero and negatives are out of range, so the accepted
// set is (0, max].
bool parseSeconds(const char* option, const char* text, double max, double& out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v)) return bad(option, text, "not a number");
    if (v <= 0 || v > max) return bad(option, text, "out of range");
    out = v;
    return true;
}

bool parseSize(const char* option, const char* text, int& w, int& h) {
    int n = 0;
    // %n records how many characters the two numbers used, so text[n] rejects trailing text such
    // as "640x360p".
    if (std::sscanf(text, "%dx%d%n", &w, &h, &n) != 2 || text[n])
        return bad(option, text, "expected WIDTHxHEIGHT, e.g. 640x360");
    if (w < 40 || h < 24 || w > 8192 || h > 8192 || w % 2 || h % 2)
        return bad(option, text, "width and height must be even, 40x24 to 8192x8192");
    return true;
}

// Case-sensitive, so "x.MP4" does not match. The size test keeps compare from starting before the
// beginning of the string.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The options without a value, and what each sets.
struct FlagOption {
    const char* name;
    // A pointer to member, so one table row can set that field in whichever Options object setFlag
    // is handed.
    bool Options::*field;
    bool value;
};
// The --no- entries clear a field that defaults to true; the others set one that defaults to
// false. --help is not listed because parseOptions handles it before flags are tried.
constexpr FlagOption kFlags[] = {{"--no-front", &Options::front, false},
                                 {"--no-rear", &Options::rear, false},
                                 {"--no-audio", &Options::audio, false},
                                 {"--no-telemetry", &Options::telemetry, false},
                                 {"--print-telemetry", &Options::printTelemetry, true},
                                 {"--detail", &Options::detail, true}};

// Sets the flag arg names; false when arg is no flag.
bool setFlag(const char* arg, Options& o) {
    // Names must match exactly, so "--no-rear=1" is no flag; it then fails takesValue and is
    // reported as unknown.
    for (const FlagOption& flag : kFlags) {
        if (std::strcmp(arg, flag.name) == 0) {
            o.*flag.field = flag.value;
            return true;
        }
    }
    return false;
}

// Only decides whether the next word is consumed as a value. A name listed here that setValue does
// not match is accepted and its value ignored.
bool takesValue(const char* arg) {
    static const char* const kWithValue[] = {
        "--out",          "--duration",       "--fps",
        "--gop",          "--front",          "--rear",
        "--audio-rate",   "--audio-channels", "--front-bitrate",
        "--rear-bitrate", "--device",         "--unit",
        "--seed",         "--preset",         "--telemetry-file",
        "--scene",        "--route",          "--route-start"};
    for (const char* name : kWithValue)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

// The options with a whole number of the int fields, and its range.
struct IntOption {
    const char* name;
    long min, max;
    int Options::*field;
};
// Ranges are inclusive and lie within int, so the cast in setValue keeps the number. A bit rate of
// 0 (scaled from the picture size) cannot be given here; it can only be left as the default.
constexpr IntOption kIntOptions[] = {{"--fps", 1, 240, &Options::fps},
                                     {"--audio-rate", 8000, 192000, &Options::audioRate},
                                     {"--audio-channels", 1, 8, &Options::audioChannels},
                                     {"--front-bitrate", 50, 200000, &Options::frontKbps},
                                     {"--rear-bitrate", 50, 200000, &Options::rearKbps}};

// Takes value into field when it is a or b.
bool setOneOf(const char* option, const char* value, const char* a, const char* b,
              std::string& field) {
    // On a mismatch the field keeps its previous value.
    if (std::strcmp(value, a) == 0 || std::strcmp(value, b) == 0) {
        field = value;
        return true;
    }
    // The temporary message string lives until the end of the full expression, which covers the
    // call to bad.
    return bad(option, value, (std::string("expected ") + a + " or " + b).c_str());
}

// Stores the numeric model code for the telemetry, not the letter given.
bool setDevice(const char* option, const char* v, Options& o) {
    if (std::strcmp(v, "t") == 0)
        o.deviceCode = 144;
    else if (std::strcmp(v, "rs") == 0)
        o.deviceCode = 85;
    else
        return bad(option, v, "expected t or rs");
    return true;
}

bool setUnit(const char* option, const char* v, Options& o) {
    if (std::strcmp(v, "kmh") == 0)
        o.mph = false;
    else if (std::strcmp(v, "mph") == 0)
        o.mph = true;
    else
        return bad(option, v, "expected kmh or mph");
    return true;
}

// Takes the value v of an option that takes one; false after a message when v is bad.
bool setValue(const char* option, const char* v, Options& o) {
    auto is = [&](const char* name) { return std::strcmp(option, name) == 0; };
    // Table options are checked first. parseInt writes n only on success, so a bad value leaves 0
    // in the field; parseOptions then returns -1 at once.
    for (const IntOption& number : kIntOptions) {
        if (!is(number.name)) continue;
        long n = 0;
        const bool ok = parseInt(option, v, number.min, number.max, n);
        o.*number.field = static_cast<int>(n);
        return ok;
    }
    // The seed range starts at 0 and goes beyond int, so it is parsed apart from the table and
    // cast to uint32_t.
    if (is("--seed")) {
        long n = 0;
        const bool ok = parseInt(option, v, 0, 0xFFFFFFFFl, n);
        o.seed = static_cast<uint32_t>(n);
        return ok;
    }
    // A duration may be up to 36000 s and a key frame interval up to 3600 s; both must be above
    // zero.
    if (is("--duration")) return parseSeconds(option, v, 36000, o.duration);
    if (is("--gop")) return parseSeconds(option, v, 3600, o.gop);
    // parseSeconds refuses zero, so the exact text "0" is let through first. routeStart is reset
    // beforehand, so "0" gives 0 even after an earlier --route-start. Other spellings of zero,
    // such as "0.0", still fail.
    if (is("--route-start")) {
        // Zero is the start of the route, as without the option.
        o.routeStart = 0;
        return std::strcmp(v, "0") == 0 || parseSeconds(option, v, 36000, o.routeStart);
    }
    if (is("--front")) return parseSize(option, v, o.frontWidth, o.frontHeight);
    if (is("--rear")) return parseSize(option, v, o.rearWidth, o.rearHeight);
    if (is("--device")) return setDevice(option, v, o);
    if (is("--unit")) return setUnit(option, v, o);
    if (is("--scene")) return setOneOf(option, v, "code", "road", o.scene);
    if (is("--route")) return setOneOf(option, v, "random", "demo", o.route);
    // String options are stored unchecked here; checkOptions checks --out afterwards.
    if (is("--out")) o.out = v;
    if (is("--preset")) o.preset = v;
    if (is("--telemetry-file")) o.telemetryFile = v;
    // A name that takesValue accepted but that nothing above matches ends here and succeeds
    // without effect.
    return true;
}

// Derives the container from the output's name and refuses a command line that would write
// nothing usable: 0 or -1, as parseOptions.
int checkOptions(Options& o) {
    if (o.out.empty()) {
        std::fputs("make-recording: --out FILE is required (see --help)\n", stderr);
        return -1;
    }
    // Only the extension picks the container; avi is set true here and never cleared.
    if (endsWith(o.out, ".avi")) {
        o.avi = true;
    } else if (!endsWith(o.out, ".mp4")) {
        std::fprintf(stderr, "make-recording: --out \"%s\" must end in .mp4 or .avi\n",
                     o.out.c_str());
        return -1;
    }
    if (!o.front) o.rear = false; // no video at all: the first video stream would become the front
    // AVI has no text track, so the simulated telemetry is switched off silently. An explicit
    // --telemetry-file is an error instead.
    if (o.avi) {
        if (!o.telemetryFile.empty()) {
            std::fputs("make-recording: --telemetry-file needs an .mp4 output: AVI cannot carry "
                       "the text track\n",
                       stderr);
            return -1;
        }
        o.telemetry = false;
    }
    // This runs after the AVI rule, so "--no-front --no-audio --out x.avi" fails here even without
    // --no-telemetry.
    if (!o.front && !o.audio && !o.telemetry) {
        std::fputs("make-recording: nothing to write (no front, no audio, no telemetry)\n", stderr);
        return -1;
    }
    return 0;
}

} // namespace

// Words are read left to right, and the first problem ends the parse. "--fps x --help" fails on
// --fps, while "--help --fps x" prints the help and returns 1 without looking further.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 1;
        }
        // Flags are tried before value names; the two lists share no name.
        if (setFlag(arg, o)) continue;
        if (!takesValue(arg)) {
            std::fprintf(stderr, "make-recording: unknown option \"%s\" (see --help)\n", arg);
            return -1;
        }
        // A value option given as the last word has nothing to take.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "make-recording: %s needs a value (see --help)\n", arg);
            return -1;
        }
        // ++i consumes the value so the loop never reads it as an option. The next word is taken
        // whatever it looks like: "--preset --detail" sets the preset to "--detail".
        if (!setValue(arg, argv[++i], o)) return -1;
    }
    return checkOptions(o);
}

} // namespace velk
