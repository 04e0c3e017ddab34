// velk-bench: plays one recording through the engine in this process, into two X11 windows of
// the main window's host sizes, and prints what the benchmark table needs as "bench NAME VALUE"
// lines: the engine's figures, the process's own CPU time and peak memory over the playback,
// and how the telemetry lines arrived compared with the recording's own table.
//
//   velk-bench --file REC [--speed N] [--limit SECONDS] [--seeks P1,P2,...] [--settle SECONDS]
//              [--telemetry TABLE] [--start ready|at-once] [--steps N]
//   velk-bench --present-only PICTURES
//
// --present-only is the reference for the drawing: the same two windows and renderers, and
// PICTURES pairs of pictures of the engine's texture sizes uploaded and presented by SDL alone at
// 30 a second, without the engine.
//
// Without --seeks it plays REC from the start to its end (message 1048) or --limit. With
// --seeks it waits for the first picture, then seeks to each per-mille position in turn,
// waiting for the first picture after each seek and --settle seconds more, and stops. With
// --steps N as well it pauses first, and after each seek steps N pictures on, N back over the
// pictures just shown and N further back (decoded behind while paused, or from the key picture
// before each when those are not there yet), timing
// each seek and step from the command to its picture; the steps start once the seek's picture
// is drawn and --settle seconds more have passed.
// TABLE is make-recording's --print-telemetry output for REC ("KEY<TAB>LINE").
// --start ready (the default) starts the playback once the media layer's start-up work is done,
// as a driver starts one in a viewer that is up; at-once starts it straight after the media layer
// starts, as a program that plays as it starts, and so pays for that work too.

#include "AppGlobals.h"
#include "Engine.h"
#include "PanelCalls.h"
#include "VideoState.h"
#include "WindowMessages.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr velk::WindowHandle kMainWindow = 1;
constexpr velk::WindowHandle kVehiclePanel = 2;
constexpr velk::WindowHandle kMapPanel = 3;
constexpr velk::WindowHandle kControlPanel = 4;

// Keeps only what the figures need, so that the bench's own memory stays small beside the
// engine's: the vehicle panel's telemetry texts and the end and failure messages.
class BenchPoster : public velk::MessagePoster, public velk::PanelCalls {
public:
    void post(velk::WindowHandle target, velk::WindowMessage message) override {
        std::lock_guard lock(m_mutex);
        if (message.id == velk::MsgVehicleTelemetry && target == kVehiclePanel && message.text)
            m_telemetry.push_back(*message.text);
        if (message.id == velk::MsgEndOfPlayback && !m_ended) {
            m_ended = true;
            m_endedAt = Clock::now();
        }
        if (message.id == velk::MsgOpenFailed) m_failed = true;
        m_changed.notify_all();
    }
    void ShowTotalTime(std::int64_t) override {}
    void SelectViewerMode(bool) override {}

    // Waits for the end or a failure until deadline; true when one came.
    bool waitForEnd(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] { return m_ended || m_failed; });
    }
    bool failed() {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }
    Clock::time_point endedAt() {
        std::lock_guard lock(m_mutex);
        return m_ended ? m_endedAt : Clock::now();
    }
    std::vector<std::string> telemetry() {
        std::lock_guard lock(m_mutex);
        return m_telemetry;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_telemetry;
    bool m_ended = false;
    bool m_failed = false;
    Clock::time_point m_endedAt;
};

struct Options {
    int presentOnly = 0;
    std::string file;
    int speed = 1;
    double limitSeconds = 0;
    std::vector<int> seeks;
    double settleSeconds = 0.3;
    std::string telemetryTable;
    bool startAtOnce = false;
    int steps = 0;      // with --seeks: paused, each seek followed by this many steps on, then back
    std::string follow; // a file that continues REC: one playback reads on into it
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "velk-bench: %s\nusage: velk-bench --file REC [--speed 1..4] [--limit SECONDS] "
                 "[--seeks P1,P2,...] [--settle SECONDS] [--telemetry TABLE]\n"
                 "                 [--start ready|at-once] [--steps N] [--follow NEXT]\n"
                 "       velk-bench --present-only PICTURES\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + a).c_str());
        const char* v = argv[++i];
        if (a == "--file") {
            o.file = v;
        } else if (a == "--speed") {
            o.speed = std::atoi(v);
            if (o.speed < 1 || o.speed > 4) usage("--speed must be 1 to 4");
        } else if (a == "--limit") {
            o.limitSeconds = std::atof(v);
        } else if (a == "--settle") {
            o.settleSeconds = std::atof(v);
        } else if (a == "--present-only") {
            o.presentOnly = std::atoi(v);
            if (o.presentOnly <= 0) usage("--present-only needs a number of pictures");
        } else if (a == "--start") {
            if (std::strcmp(v, "ready") != 0 && std::strcmp(v, "at-once") != 0)
                usage("--start is ready or at-once");
            o.startAtOnce = std::strcmp(v, "at-once") == 0;
        } else if (a == "--steps") {
            o.steps = std::atoi(v);
            if (o.steps < 1) usage("--steps needs a number of steps above 0");
        } else if (a == "--follow") {
            o.follow = v;
        } else if (a == "--telemetry") {
            o.telemetryTable = v;
        } else if (a == "--seeks") {
            std::stringstream in(v);
            std::string item;
            while (std::getline(in, item, ',')) {
                const int p = std::atoi(item.c_str());
                if (p < 0 || p > 1000) usage("--seeks positions are per mille, 0 to 1000");
                o.seeks.push_back(p);
            }
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (o.file.empty() && !o.presentOnly) usage("--file is required");
    if (o.steps && o.seeks.empty()) usage("--steps needs --seeks");
    return o;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// CPU seconds of this process's live threads, summed by the group their name puts them in:
// "decode" (the decoder threads, and the read_thread with the codec's worker threads it
// starts), "renderer" (the GL driver's own threads: llvmpipe under Xvfb) and "other".
std::unordered_map<std::string, double> threadCpuByGroup() {
    std::unordered_map<std::string, double> groups;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return groups;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() < 13) continue;
        // After the name: state is field 3 of stat(5); utime and stime are fields 14 and 15.
        const double cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
        std::string group = "other";
        if (name == "decoder" || name == "read_thread")
            group = "decode";
        else if (name.rfind("llvmpipe", 0) == 0)
            group = "renderer";
        else if (name == "player")
            group = "player";
        groups[group] += cpu;
    }
    closedir(dir);
    return groups;
}

// Uploads and presents pictures of the engine's texture sizes into both windows, 30 a second,
// with SDL alone; prints its CPU figures.
int presentOnly(Window front, Window rear, int pictures) {
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_Window* windows[2] = {SDL_CreateWindowFrom(reinterpret_cast<void*>(front)),
                              SDL_CreateWindowFrom(reinterpret_cast<void*>(rear))};
    const int sizes[2][2] = {{720, 405}, {360, 202}};
    SDL_Renderer* renderers[2] = {};
    SDL_Texture* textures[2] = {};
    std::vector<std::uint8_t> planes[2];
    for (int i = 0; i < 2; ++i) {
        if (!windows[i]) return 1;
        renderers[i] = SDL_CreateRenderer(windows[i], -1,
                                          SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC |
                                              SDL_RENDERER_TARGETTEXTURE);
        if (!renderers[i]) return 1;
        textures[i] = SDL_CreateTexture(renderers[i], SDL_PIXELFORMAT_YV12,
                                        SDL_TEXTUREACCESS_STREAMING, sizes[i][0], sizes[i][1]);
        if (!textures[i]) return 1;
        planes[i].resize(static_cast<std::size_t>(sizes[i][0] * sizes[i][1] * 3 / 2));
    }
    const double cpuBefore = cpuSeconds();
    auto groupsBefore = threadCpuByGroup();
    double upload = 0, present = 0;
    const auto start = Clock::now();
    for (int n = 0; n < pictures; ++n) {
        for (int i = 0; i < 2; ++i) {
            const int w = sizes[i][0], h = sizes[i][1];
            std::uint8_t* y = planes[i].data();
            std::memset(y, 16 + n % 200, planes[i].size());
            const double t0 = velk::ThreadCpuSeconds();
            SDL_UpdateYUVTexture(textures[i], nullptr, y, w, y + w * h, w / 2,
                                 y + w * h + (w / 2) * (h / 2), w / 2);
            const double t1 = velk::ThreadCpuSeconds();
            SDL_SetRenderDrawColor(renderers[i], 0, 0, 0, 255);
            SDL_RenderClear(renderers[i]);
            SDL_RenderSetLogicalSize(renderers[i], i ? 1280 : 1920, i ? 720 : 1080);
            SDL_RenderClear(renderers[i]);
            SDL_RenderCopy(renderers[i], textures[i], nullptr, nullptr);
            SDL_RenderPresent(renderers[i]);
            upload += t1 - t0;
            present += velk::ThreadCpuSeconds() - t1;
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (n + 1)));
    }
    auto groupsAfter = threadCpuByGroup();
    std::printf("bench presentOnlyPictures %d\n", pictures);
    std::printf("bench presentOnlyCpuSeconds %.3f\n", cpuSeconds() - cpuBefore);
    std::printf("bench presentOnlyUploadCpuSeconds %.3f\n", upload);
    std::printf("bench presentOnlyPresentCpuSeconds %.3f\n", present);
    std::printf("bench presentOnlyRendererThreadsCpuSeconds %.3f\n",
                groupsAfter["renderer"] - groupsBefore["renderer"]);
    std::printf("bench presentOnlyPeakKilobytes %ld\n", statusKilobytes("VmHWM"));
    for (int i = 0; i < 2; ++i) {
        SDL_DestroyTexture(textures[i]);
        SDL_DestroyRenderer(renderers[i]);
        SDL_DestroyWindow(windows[i]);
    }
    return 0;
}

// Nearest-rank quantile.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void printDistribution(const char* name, const std::vector<double>& values) {
    std::vector<double> magnitudes;
    for (double v : values)
        magnitudes.push_back(std::fabs(v));
    std::printf("bench %sCount %zu\n", name, values.size());
    std::printf("bench %sMedian %.6f\n", name, quantile(values, 0.5));
    std::printf("bench %sP95 %.6f\n", name, quantile(values, 0.95));
    std::printf("bench %sP95Abs %.6f\n", name, quantile(magnitudes, 0.95));
    std::printf("bench %sMax %.6f\n", name,
                values.empty() ? NAN : *std::max_element(values.begin(), values.end()));
    std::printf("bench %sMin %.6f\n", name,
                values.empty() ? NAN : *std::min_element(values.begin(), values.end()));
}

// Delivered telemetry against the recording's table: a line counts when it is the next one of
// the table after the last counted line (in order) and was not delivered before (once).
void printTelemetry(const std::string& tablePath, const std::vector<std::string>& delivered) {
    std::ifstream in(tablePath);
    if (!in) {
        std::fprintf(stderr, "velk-bench: cannot read %s\n", tablePath.c_str());
        return;
    }
    std::vector<std::string> table;
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) table.push_back(line.substr(tab + 1));
    }
    std::unordered_map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < table.size(); ++i)
        indexOf.emplace(table[i], i);
    std::vector<bool> seen(table.size(), false);
    long inOrderOnce = 0, repeated = 0, outOfOrder = 0, unknown = 0;
    long last = -1;
    for (const auto& text : delivered) {
        auto it = indexOf.find(text);
        if (it == indexOf.end()) {
            ++unknown;
            continue;
        }
        const long at = static_cast<long>(it->second);
        if (seen[at]) {
            ++repeated;
        } else if (at < last) {
            ++outOfOrder;
            seen[at] = true;
        } else {
            ++inOrderOnce;
            seen[at] = true;
            last = at;
        }
    }
    std::printf("bench telemetryTableLines %zu\n", table.size());
    std::printf("bench telemetryPosted %zu\n", delivered.size());
    std::printf("bench telemetryInOrderOnce %ld\n", inOrderOnce);
    std::printf("bench telemetryRepeated %ld\n", repeated);
    std::printf("bench telemetryOutOfOrder %ld\n", outOfOrder);
    std::printf("bench telemetryUnknown %ld\n", unknown);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!seen[i]) {
            std::printf("bench telemetryFirstMissingIndex %zu\n", i);
            break;
        }
}

// Two native windows stand in for the main window's video hosts, as the panels' native
// child widgets do; the engine wraps them with SDL.
struct HostWindows {
    Display* display = nullptr;
    Window front = 0;
    Window rear = 0;
};

bool OpenHostWindows(HostWindows& hosts) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "velk-bench: no X display (set DISPLAY, e.g. start Xvfb)\n");
        return false;
    }
    const int screen = DefaultScreen(display);
    auto makeHost = [&](int x, int y, unsigned w, unsigned h) {
        Window win = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, w, h, 0,
                                         BlackPixel(display, screen), BlackPixel(display, screen));
        XMapWindow(display, win);
        return win;
    };
    hosts.display = display;
    hosts.front = makeHost(0, 42, 720, 405);
    hosts.rear = makeHost(720, 42, 360, 202);
    XSync(display, False);
    return true;
}

void CloseHostWindows(const HostWindows& hosts) {
    XDestroyWindow(hosts.display, hosts.front);
    XDestroyWindow(hosts.display, hosts.rear);
    XCloseDisplay(hosts.display);
}

// Points the engine at the bench's poster and windows, as the main window does, and starts the
// media layer.
bool StartMediaLayerInto(const HostWindows& hosts, BenchPoster& poster) {
    velk::SetMessagePoster(&poster);
    velk::AppGlobals& g = velk::Globals();
    g.panelCalls = &poster;
    g.mainWindow = kMainWindow;
    g.vehicleInfoPanel = kVehiclePanel;
    g.mapPanel = kMapPanel;
    g.frontVideoHost = hosts.front;
    g.rearVideoHost = hosts.rear;
    const int screen = DefaultScreen(hosts.display);
    g.screenWidth = DisplayWidth(hosts.display, screen);
    g.screenHeight = DisplayHeight(hosts.display, screen);
    if (velk::StartMediaLayer() < 0) {
        std::fprintf(stderr, "velk-bench: SDL Init error\n");
        return false;
    }
    return true;
}

int PresentOnlyAndClose(const HostWindows& hosts, int pictures) {
    velk::AwaitMediaLayer(); // its windows and renderers need the library being loaded
    const int rc = presentOnly(hosts.front, hosts.rear, pictures);
    std::fflush(stdout);
    velk::StopMediaLayer();
    CloseHostWindows(hosts);
    return rc;
}

// Starts the playback of --file, offered --follow to read on into.
bool StartPlayback(const Options& options) {
    velk::Globals().currentFilePath = options.file;
    if (!options.follow.empty()) {
        // NEXT starts where REC ends, as the names of one drive's files say.
        AVFormatContext* probe = nullptr;
        double seconds = 0;
        if (avformat_open_input(&probe, options.file.c_str(), nullptr, nullptr) == 0) {
            if (avformat_find_stream_info(probe, nullptr) >= 0) seconds = probe->duration / 1e6;
            avformat_close_input(&probe);
        }
        velk::SetFollowingRecordings({{options.file, options.follow, seconds}});
    }
    if (!velk::StartPlayerThread(kControlPanel)) {
        std::fprintf(stderr, "velk-bench: cannot start the player thread\n");
        return false;
    }
    return true;
}

// Waits on this thread for what the playback shows, never past the --limit deadline and
// never after an open failed.
class Driver {
public:
    Driver(BenchPoster& poster, Clock::time_point deadline)
        : m_poster(poster), m_deadline(deadline) {}

    Clock::time_point deadline() const { return m_deadline; }

    // True when pred came true before until.
    template <class Pred> bool waitUntil(Pred pred, Clock::time_point until) {
        while (!pred()) {
            if (Clock::now() > until || m_poster.failed()) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The same, waiting at most patience from now.
    template <class Pred> bool waitWithin(Pred pred, Clock::duration patience) {
        return waitUntil(pred, std::min(m_deadline, Clock::now() + patience));
    }
    // One command and the wait for the figure it adds to (a picture taken after a seek, a
    // step's picture drawn); the seconds between, or NaN when none came.
    template <class Command, class Count> double timed(Command command, Count count) {
        const std::size_t before = count();
        const auto asked = Clock::now();
        command();
        if (!waitWithin([&] { return count() > before; }, 10s)) return NAN;
        return std::chrono::duration<double>(Clock::now() - asked).count();
    }

private:
    BenchPoster& m_poster;
    const Clock::time_point m_deadline;
};

Clock::time_point DeadlineOf(const Options& options, Clock::time_point startedAt) {
    return options.limitSeconds > 0
               ? startedAt + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.limitSeconds))
               : Clock::time_point::max();
}

void Settle(const Options& options) {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settleSeconds));
}

// Paused, with --steps: from each command to its picture, as this thread sees it.
struct StepTimes {
    std::vector<double> pausedSeek, stepOn, stepBack, stepBackDecoded;
};

// Paused: one seek, then --steps pictures on, back over them and further back, each timed.
bool SeekAndStep(const Options& options, Driver& driver, int perMille, StepTimes& times) {
    const auto drawings = [] { return velk::CurrentPlaybackFigures().drawings; };
    const auto seeksAnswered = [] {
        return velk::CurrentPlaybackFigures().seekToPictureSeconds.size();
    };
    const auto stepsShown = [] { return velk::CurrentPlaybackFigures().frameStepSeconds.size(); };
    const std::int64_t drawnBefore = drawings();
    const double seek = driver.timed([&] { velk::RequestSeekToFraction(perMille); }, seeksAnswered);
    bool completed = !std::isnan(seek);
    times.pausedSeek.push_back(seek);
    // The first step is asked as a driver asks it: with the seek's picture on the screen
    // (taken is not yet drawn) and looked at for --settle seconds. Asked sooner, it also
    // waits for the decoders to finish the pictures after the landing.
    completed = completed && driver.waitWithin([&] { return drawings() > drawnBefore; }, 10s);
    Settle(options);
    for (auto* into : {&times.stepOn, &times.stepBack, &times.stepBackDecoded}) {
        const int direction = into == &times.stepOn ? 1 : -1;
        for (int k = 0; completed && k < options.steps; ++k) {
            const double step =
                driver.timed([&] { velk::RequestFrameStep(direction); }, stepsShown);
            completed = !std::isnan(step);
            into->push_back(step);
        }
    }
    return completed;
}

// Playing: one seek, waited for up to its first picture and --settle seconds more.
bool SeekAndSettle(Driver& driver, int perMille) {
    const std::size_t before = velk::CurrentPlaybackFigures().seekToPictureSeconds.size();
    velk::RequestSeekToFraction(perMille);
    return driver.waitWithin(
        [&] { return velk::CurrentPlaybackFigures().seekToPictureSeconds.size() > before; }, 10s);
}

// Plays to the end, or through --seeks (with --steps, paused); true when every wait was met.
bool Drive(const Options& options, BenchPoster& poster, Driver& driver, Clock::time_point startedAt,
           StepTimes& times) {
    if (options.seeks.empty()) return poster.waitForEnd(driver.deadline());
    bool completed =
        driver.waitUntil([] { return velk::CurrentPlaybackFigures().picturesShown > 0; },
                         std::min(driver.deadline(), startedAt + 20s));
    if (options.steps) {
        velk::RequestTogglePause();
        Settle(options);
    }
    for (std::size_t i = 0; completed && i < options.seeks.size(); ++i) {
        if (options.steps) {
            completed = SeekAndStep(options, driver, options.seeks[i], times);
            if (!completed) std::fprintf(stderr, "velk-bench: no picture after seek %zu\n", i);
        } else {
            completed = SeekAndSettle(driver, options.seeks[i]);
            if (!completed) std::fprintf(stderr, "velk-bench: no picture after seek %zu\n", i);
            Settle(options);
        }
    }
    return completed;
}

// What the process used up to the playback's end, taken before the playback stops.
struct EndFigures {
    Clock::time_point endedAt;
    double cpuSeconds = 0;
    velk::PlaybackFigures figures;
    long peakKb = 0;
    std::unordered_map<std::string, double> threadCpu;
    long anonKb = 0;
    long fileKb = 0;
};

EndFigures TakeEndFigures(const Options& options, BenchPoster& poster, bool completed,
                          double cpuBefore) {
    EndFigures u;
    u.endedAt = options.seeks.empty() && completed ? poster.endedAt() : Clock::now();
    u.cpuSeconds = cpuSeconds() - cpuBefore;
    u.figures = velk::CurrentPlaybackFigures();
    u.peakKb = statusKilobytes("VmHWM");
    u.threadCpu = threadCpuByGroup();
    u.anonKb = statusKilobytes("RssAnon");
    u.fileKb = statusKilobytes("RssFile");
    return u;
}

// True when the engine stopped within 20 seconds.
bool StopPlayback() {
    velk::RequestStop();
    for (int i = 0; i < 2000 && velk::engineRunning; ++i)
        std::this_thread::sleep_for(10ms);
    return velk::engineRunning == 0;
}

void PrintEndFigures(EndFigures& u, double wall) {
    const velk::PlaybackFigures& figures = u.figures;
    std::printf("bench wallSeconds %.3f\n", wall);
    std::printf("bench cpuSeconds %.3f\n", u.cpuSeconds);
    std::printf("bench peakKilobytes %ld\n", u.peakKb);
    // What the memory at the end is: the process's own (heap, frames, queues) or mapped files
    // (libraries, among them the GL driver's).
    std::printf("bench anonKilobytes %ld\n", u.anonKb);
    std::printf("bench fileKilobytes %ld\n", u.fileKb);
    std::printf("bench picturesShown %lld\n", static_cast<long long>(figures.picturesShown));
    std::printf("bench rearPicturesShown %lld\n",
                static_cast<long long>(figures.rearPicturesShown));
    std::printf("bench droppedBeforeQueue %lld\n",
                static_cast<long long>(figures.droppedBeforeQueue));
    std::printf("bench droppedAtDisplay %lld\n", static_cast<long long>(figures.droppedAtDisplay));
    std::printf("bench skippedByChoice %lld\n", static_cast<long long>(figures.skippedByChoice));
    std::printf("bench stepsBackDecodedBehind %lld\n",
                static_cast<long long>(figures.stepsBackDecodedBehind));
    std::printf("bench firstPictureSeconds %.6f\n", figures.firstPictureSeconds);
    std::printf("bench telemetryDelivered %lld\n",
                static_cast<long long>(figures.telemetryDelivered));
    std::printf("bench decodeThreadsCpuSeconds %.3f\n", u.threadCpu["decode"]);
    std::printf("bench rendererThreadsCpuSeconds %.3f\n", u.threadCpu["renderer"]);
    std::printf("bench scaleCpuSeconds %.3f\n", figures.scaleCpuSeconds);
    std::printf("bench uploadCpuSeconds %.3f\n", figures.uploadCpuSeconds);
    std::printf("bench presentCpuSeconds %.3f\n", figures.presentCpuSeconds);
    std::printf("bench drawings %lld\n", static_cast<long long>(figures.drawings));
}

void PrintShownGaps(const velk::PlaybackFigures& figures, bool following) {
    // The longest wait between two shown pictures once the first second has passed.
    double gap = 0;
    const auto& shown = figures.shownAtSeconds;
    for (std::size_t i = 1; i < shown.size(); ++i)
        if (shown[i - 1] - shown.front() >= 1.0) gap = std::max(gap, shown[i] - shown[i - 1]);
    std::printf("bench shownGapMaxAfterFirstSecond %.6f\n", gap);
    if (!following) return;
    // At each file read on into: the longest wait between two shown pictures within half a
    // second of its first picture, and the largest break in the sound's times.
    std::printf("bench filesReadOnInto %zu\n", figures.fileShownAtSeconds.size());
    double boundaryGap = 0, elsewhereGap = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const bool near =
            std::any_of(figures.fileShownAtSeconds.begin(), figures.fileShownAtSeconds.end(),
                        [&](double at) { return shown[i] >= at - 0.5 && shown[i] <= at + 0.5; });
        double& gapHere = near ? boundaryGap : elsewhereGap;
        if (near || shown[i - 1] - shown.front() >= 1.0)
            gapHere = std::max(gapHere, shown[i] - shown[i - 1]);
    }
    std::printf("bench boundaryPictureGap %.6f\n", boundaryGap);
    // The same away from the boundaries, after the first second: what this machine does
    // anyway with these pictures.
    std::printf("bench elsewherePictureGap %.6f\n", elsewhereGap);
    std::printf("bench soundBreakMax %.6f\n", figures.largestSoundBreak);
}

void PrintDistributions(const velk::PlaybackFigures& figures, const StepTimes* steps) {
    printDistribution("videoMinusAudio", figures.videoMinusAudio);
    printDistribution("videoMinusAudioFirstSecond", figures.videoMinusAudioFirstSecond);
    printDistribution("videoMinusAudioAfterSeek", figures.videoMinusAudioAfterSeek);
    printDistribution("frontMinusRear", figures.frontMinusRear);
    printDistribution("seekToPicture", figures.seekToPictureSeconds);
    if (!steps) return;
    printDistribution("pausedSeek", steps->pausedSeek);
    printDistribution("stepOn", steps->stepOn);
    printDistribution("stepBack", steps->stepBack);
    printDistribution("stepBackDecoded", steps->stepBackDecoded);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    HostWindows hosts;
    if (!OpenHostWindows(hosts)) return 1;
    BenchPoster poster;
    if (!StartMediaLayerInto(hosts, poster)) return 1;
    velk::SetSpeedFactor(options.speed);
    if (options.presentOnly) return PresentOnlyAndClose(hosts, options.presentOnly);

    if (!options.startAtOnce) velk::AwaitMediaLayer();
    const double cpuBefore = cpuSeconds();
    const auto startedAt = Clock::now();
    if (!StartPlayback(options)) return 1;
    Driver driver(poster, DeadlineOf(options, startedAt));
    StepTimes steps;
    const bool completed = Drive(options, poster, driver, startedAt, steps);
    EndFigures end = TakeEndFigures(options, poster, completed, cpuBefore);
    const bool stopped = StopPlayback();

    std::printf("bench completed %d\n", completed ? 1 : 0);
    std::printf("bench openFailed %d\n", poster.failed() ? 1 : 0);
    std::printf("bench stopped %d\n", stopped ? 1 : 0);
    std::printf("bench speed %d\n", options.speed);
    PrintEndFigures(end, std::chrono::duration<double>(end.endedAt - startedAt).count());
    PrintShownGaps(end.figures, !options.follow.empty());
    PrintDistributions(end.figures, options.steps ? &steps : nullptr);
    if (!options.telemetryTable.empty()) printTelemetry(options.telemetryTable, poster.telemetry());
    std::fflush(stdout);

    if (stopped) velk::StopMediaLayer();
    velk::SetMessagePoster(nullptr);
    CloseHostWindows(hosts);
    // A playback that would not stop leaves its threads running: leave without running the
    // static destructors they may still use.
    if (!stopped) std::_Exit(3);
    return completed ? 0 : 4;
}
