/*
 * Runs the viewer as a child process under test and drives it from outside. The constructor sets
 * the runtime folder, the X11 platform and the audio driver in this process's environment, then
 * spawns the program with its output captured in a LineReader. The waitFor family reads that log
 * against a deadline, and running, waitExit and the destructor wait for the pid or kill it. The
 * window's origin is looked up once through xdotool and cached in m_origin; click and grab then
 * add it to turn window coordinates into screen ones. ScopedEnvironment saves each variable it
 * touches and puts it back when destroyed.
 */
#include "ViewerProcess.h"

#include "ChildProcess.h"
#include "PrivateDisplay.h"
#include "Strings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::test {

namespace {

// The viewer built in this tree, found under the build folder that VELK_BINARY_DIR names when this
// file is compiled.
std::string viewerBinary() { return std::string(VELK_BINARY_DIR) + "/app/velk-viewer"; }

} // namespace

// Puts a backslash before each regular-expression metacharacter and anchors both ends. A title
// "A.B" becomes "^A\.B$", which matches only that exact name and not "AxB" or a longer title.
std::string AppTitlePattern() {
    std::string pattern = "^";
    for (const char c : std::string_view(kAppTitle)) {
        if (std::strchr(".[]()*+?{}|^$\\", c)) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

QImage ScreenShot() {
    // The counter gives each screenshot its own file name within the process, so one call never
    // reads the file of another.
    static int counter = 0;
    const std::string file = ScratchFolder() + "/screen-" + std::to_string(++counter) + ".png";
    // A failing import gives a null image, and a region copied from it by grab is null as well.
    if (RunProgram({"import", "-window", "root", file}) != 0) return {};
    QImage image(QString::fromStdString(file));
    // The file is removed as soon as it is loaded, because the QImage now holds the pixels in
    // memory.
    std::remove(file.c_str());
    return image;
}

ViewerProcess::ViewerProcess(const std::vector<std::string>& arguments,
                             const std::string& runtimeFolder, const std::string& program,
                             bool verbose) {
    // Without a private display the object stays empty: m_pid remains -1, so running is false,
    // waitExit returns -1 and the destructor kills nothing.
    if (UsePrivateDisplay().empty()) return;
    static int counter = 0;
    m_runtime = runtimeFolder;
    // A given runtimeFolder is used as it is; only the generated one is created here, with mode
    // 0700.
    if (m_runtime.empty()) {
        m_runtime = ScratchFolder() + "/runtime-" + std::to_string(++counter);
        mkdir(m_runtime.c_str(), 0700);
    }
    // The lock and the socket of the single copy live here: tests running side by side never
    // see each other's copy.
    setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    // Forces the X11 backend, so the window lives on the X server that xdotool and import talk to.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A value the caller already set wins; otherwise sound goes to SDL's dummy driver.
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The argument order is the program, then --verbose when asked for, then the caller's
    // arguments.
    std::vector<std::string> all{program.empty() ? viewerBinary() : program};
    if (verbose) all.push_back("--verbose");
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ChildProcess child = SpawnChild(all, false, true, {}, {}, -1, true);
    m_pid = child.pid;
    m_log.open(child.output);
}

// The log is closed first, then the child still running is killed and waited for.
ViewerProcess::~ViewerProcess() {
    m_log.close();
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        WaitExit(m_pid);
    }
}

std::optional<std::string>
ViewerProcess::waitFor(const std::function<bool(const std::string&)>& match, int guard) {
    // The guard bounds the whole wait: a program that keeps logging other lines ends it too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard);
    // Each round passes only the time that is left to readLine, so the whole call never waits much
    // longer than guard, however many lines that do not match arrive.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left < 0) return std::nullopt;
        auto line = m_log.readLine(int(left));
        // An ended log and a line that did not come in time both give nullopt, so the caller
        // cannot tell them apart.
        if (!line) return std::nullopt;
        if (match(*line)) return line;
    }
}

std::optional<std::string> ViewerProcess::waitForLine(const std::string& exact, int guard) {
    return waitFor([&](const std::string& line) { return line == exact; }, guard);
}

std::optional<std::string> ViewerProcess::waitForPrefix(const std::string& prefix, int guard) {
    // With position 0, rfind only finds the prefix at the very start: "ab" matches "abc" but not
    // "xabc".
    return waitFor([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, guard);
}

void ViewerProcess::drain() {
    // readLine with a zero timeout only returns what is already there, and the loop stops at the
    // first empty result.
    while (m_log.readLine(0)) {
    }
}

std::vector<std::string> ViewerProcess::linesWith(const std::string& prefix,
                                                  std::size_t from) const {
    std::vector<std::string> out;
    const auto& all = m_log.lines();
    // Scans only lines already read, so call drain or a wait first to include newer output. A from
    // at or past the end gives an empty result.
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    return out;
}

std::string ViewerProcess::tail(std::size_t count) const {
    return m_log.tail("last lines of the viewer's log:", count);
}

int ViewerProcess::waitExit(int guardMilliseconds) {
    // With no live child it returns -1 at once, without waiting.
    if (m_pid <= 0) return -1;
    // The callback drains the log on each 50 ms poll, so the log keeps up with the program while
    // waiting.
    const int status = WaitExitWithin(m_pid, guardMilliseconds, 50, [this] { drain(); });
    // The pid is cleared whatever the status, so the destructor never kills or waits for it again.
    m_pid = -1;
    // A last drain collects whatever the program wrote just before it ended.
    drain();
    return status;
}

namespace {

// Whether a child of pid runs the web engine's helper program.
bool webEngineRunsBelow(int pid) {
    // Entries of /proc that are not processes have no stat file, so getline fails on them and they
    // are skipped.
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        // pid (name) state ppid ...; the name may hold spaces, so it is cut at the last ')'.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // Compares 15 characters after '(' because the kernel cuts a process name to 15
        // characters, so the helper appears under this prefix.
        if (parent == pid && stat.compare(open + 1, 15, "QtWebEngineProc") == 0) found = true;
    }
    closedir(proc);
    return found;
}

} // namespace

bool ViewerProcess::waitForWebEngine(int guardMilliseconds) {
    // Polls every 50 ms up to the guard. running reaps an ended viewer and clears the pid, so a
    // program that exits stops the loop early.
    for (int waited = 0; waited <= guardMilliseconds && running(); waited += 50) {
        if (webEngineRunsBelow(m_pid)) return true;
        usleep(50000);
    }
    return false;
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
        // The previous value, or nullopt when the variable was unset, is saved before the change,
        // so the destructor can put it back or remove it.
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Walks the saved entries in the order given, setting each variable back to its saved value or
    // unsetting it.
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

ScopedEnvironment OnlineMapEnvironment() {
    // While the returned object lives, VELK_NETWORK and VELK_MAP_TILES are set and
    // QTWEBENGINE_DISABLE_SANDBOX is removed. Create it before the ViewerProcess so the viewer
    // starts with them.
    return ScopedEnvironment({{"VELK_NETWORK", "online"},
                              {"VELK_MAP_TILES", "http://127.0.0.1:9/{z}/{x}/{y}.png"},
                              {"QTWEBENGINE_DISABLE_SANDBOX", nullptr}});
}

bool ViewerProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // With WNOHANG this returns at once. A result equal to the pid means the child ended and has
    // been reaped, so the pid is cleared.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::optional<QPoint> ViewerProcess::windowOrigin() {
    // The window is shown before the lists and the map start, but the X server may not have it
    // named and placed yet when a test asks right after the program's first sign of life.
    for (int waited = 0; !m_origin && waited <= 10000 && running(); waited += 50) {
        m_origin = findWindowOrigin();
        if (!m_origin) usleep(50000);
    }
    return m_origin;
}

std::optional<QPoint> ViewerProcess::findWindowOrigin() const {
    // Searches all windows of the pid whose name matches the exact title and takes the first id
    // printed.
    std::istringstream ids(ProgramOutput({"xdotool", "search", "--all", "--pid",
                                          std::to_string(m_pid), "--name", AppTitlePattern()}));
    std::string id;
    if (!(ids >> id)) return std::nullopt;
    std::istringstream shell(ProgramOutput({"xdotool", "getwindowgeometry", "--shell", id}));
    std::string line;
    int x = -1, y = -1;
    // Parses the X= and Y= lines of xdotool's shell output; "X=120" gives x = 120.
    while (std::getline(shell, line)) {
        if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
    }
    // A coordinate that is missing stays at -1 and gives nullopt, and so does a negative position.
    if (x < 0 || y < 0) return std::nullopt;
    return QPoint(x, y);
}

void ViewerProcess::click(int x, int y, int count, int button) {
    // When no window is found, x and y are taken as screen coordinates from (0, 0).
    const QPoint origin = windowOrigin().value_or(QPoint(0, 0));
    // One command, so the move and the click go through one connection in that order. Not
    // "mousemove --sync": this xdotool waits for a motion that never comes when the pointer
    // already is at the point (a second click on the same button), until the guard kills it.
    RunProgram({"xdotool", "mousemove", std::to_string(origin.x() + x),
                std::to_string(origin.y() + y), "click", "--repeat", std::to_string(count),
                "--delay", "60", std::to_string(button)});
}

void ViewerProcess::key(const std::string& keys) { RunProgram({"xdotool", "key", keys}); }

void ViewerProcess::type(const std::string& text) {
    RunProgram({"xdotool", "type", "--delay", "20", text});
}

QImage ViewerProcess::grab(const QRect& r) {
    // r is moved by the window's origin: with origin (100, 50), a rectangle at (10, 20) is cut
    // from the screen at (110, 70).
    const QPoint origin = windowOrigin().value_or(QPoint(0, 0));
    return ScreenShot().copy(r.translated(origin));
}

} // namespace velk::test
