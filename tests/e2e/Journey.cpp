/*
 * Test helpers that drive and observe the viewer from outside: screen pixels come from the X
 * server through Xlib, and pictures, list rows and panel digits are recognised by comparing
 * colours within a tolerance. Windows are found, focused and typed into by running xdotool, and
 * processes and threads are read from /proc. Some state lasts across calls: CardFolder keeps a
 * per-key cache under a mutex, and VehicleNumber keeps a static cache of digit pictures. Some
 * calls need an order: FileGrowth's steps are read only after stop joins its thread, and a
 * CardImage must be made before mount and mounted before pull.
 */
#include "Journey.h"

#include "PrivateDisplay.h"
#include "Strings.h"

#include <QPainter>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velk::test {

namespace fs = std::filesystem;

// Integer arithmetic, and max must not be zero; for the seek slider (left 50, width 620), p = 50
// of 100 gives 50 + 1 + 617 * 50 / 100 = 359.
QPoint layout::sliderPoint(const QRect& slider, int p, int max) {
    return {slider.left() + 1 + (slider.width() - 3) * p / max, slider.center().y()};
}

// Without a private display m_display stays null, open() is false and every grab returns an empty
// image; otherwise up to ten tries are made, 100 ms apart.
ScreenReader::ScreenReader() {
    if (UsePrivateDisplay().empty()) return;
    // The server may reset a connection opened just as another client goes: try again.
    for (int attempt = 0; attempt < 10 && !m_display; ++attempt) {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) usleep(100000);
    }
}

ScreenReader::~ScreenReader() {
    if (m_display) XCloseDisplay(m_display);
}

// The rectangle is in root-window coordinates. Each pixel is copied with its top byte forced to
// 0xff, so the RGB32 image is opaque whatever the X pixel carries there; a failed XGetImage gives
// an empty image.
QImage ScreenReader::grab(const QRect& r) {
    if (!m_display) return {};
    XImage* x = XGetImage(m_display, DefaultRootWindow(m_display), r.x(), r.y(),
                          unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
    if (!x) return {};
    QImage image(r.width(), r.height(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int i = 0; i < r.width(); ++i) line[i] = QRgb(XGetPixel(x, i, y)) | 0xff000000u;
    }
    XDestroyImage(x);
    return image;
}

Picture ReadPicture(const QImage& area) {
    Picture p;
    p.frame = FrameCode(area, &p.mirrored);
    p.camera = CameraOf(area);
    return p;
}

namespace {
// Compares only red, green and blue, each within the tolerance; alpha plays no part.
bool near(QRgb p, QRgb c, int tolerance) {
    return std::abs(qRed(p) - qRed(c)) <= tolerance && std::abs(qGreen(p) - qGreen(c)) <= tolerance &&
           std::abs(qBlue(p) - qBlue(c)) <= tolerance;
}
constexpr QRgb kRowText = 0xffc8c8c8;   // RGB(200,200,200)
constexpr QRgb kHighlight = 0xff3399ff; // the selection colour
} // namespace

// Steps through 20-pixel rows and looks at y top+3..top+16 and x 2..239. Pixels near the row text
// colour (within 40) or near white (within 20) count as ink, and more than 20 ink pixels make the
// row count. A last row shorter than 20 pixels is not looked at.
int TextRows(const QImage& list) {
    int rows = 0;
    for (int top = 0; top + 20 <= list.height(); top += 20) {
        int ink = 0;
        for (int y = top + 3; y < top + 17; ++y)
            for (int x = 2; x < 240; ++x) {
                const QRgb p = list.pixel(x, y);
                if (near(p, kRowText, 40) || near(p, 0xffffffff, 20)) ++ink;
            }
        if (ink > 20) ++rows;
    }
    return rows;
}

// Returns the first row whose strip at x 250..349, y top+2..top+17 is more than half highlight
// colour; a strip at top 60 gives row 3.
int SelectedRow(const QImage& list) {
    for (int top = 0; top + 20 <= list.height(); top += 20)
        if (ColourShare(list, QRect(250, top + 2, 100, 16), kHighlight, 20) > 0.5) return top / 20;
    return -1;
}

// Both sides are converted to RGB32 so that pixel() compares like with like; a null picture or a
// size mismatch gives 0.
double ShareLike(const QImage& image, const QImage& picture) {
    if (picture.isNull() || image.size() != picture.size()) return 0;
    const QImage a = image.convertToFormat(QImage::Format_RGB32);
    const QImage b = picture.convertToFormat(QImage::Format_RGB32);
    long same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (near(a.pixel(x, y), b.pixel(x, y), 12)) ++same;
    return double(same) / double(a.width() * a.height());
}

QImage ProgramPicture(const std::string& kindAndNumber) {
    return QImage(QString::fromStdString(std::string(VELK_BINARY_DIR) + "/res/art/" +
                                         kindAndNumber));
}

// Each digit place is tried against all ten digit pictures, numbered first + d (speed digit 7 is
// png/187.png), and the best one must match more than 0.9 of its pixels. Places are read left to
// right, so digits 1, 2, 0 give 120.
int VehicleNumber(const QImage& panel, bool rpm) {
    // The panel draws each digit picture at its own size over its state background.
    const std::vector<int> xs = rpm ? std::vector<int>{171, 180, 189, 198, 207}
                                    : std::vector<int>{22, 33, 44};
    const QSize size = rpm ? QSize(9, 12) : QSize(11, 18);
    const int y = rpm ? 96 : 90;
    const int first = rpm ? 190 : 180;
    // Loaded lazily and kept for the life of the process; a picture that fails to load stays null
    // and is tried again on the next call.
    static std::map<int, QImage> digits;
    int number = 0;
    for (const int x : xs) {
        int best = -1;
        double bestShare = 0.9;
        for (int d = 0; d < 10; ++d) {
            QImage& picture = digits[first + d];
            if (picture.isNull()) picture = ProgramPicture("png/" + std::to_string(first + d) + ".png");
            QImage composed(size, QImage::Format_RGB32);
            // The panel's pixel at the digit's top-left corner stands in for the ground, so
            // transparent parts of the picture compare against the panel's own background.
            composed.fill(panel.pixel(x, y)); // the ground under a transparent corner
            QPainter(&composed).drawImage(0, 0, picture);
            const double share = ShareLike(panel.copy(x, y, size.width(), size.height()), composed);
            if (share > bestShare) {
                bestShare = share;
                best = d;
            }
        }
        if (best < 0) return -1;
        number = number * 10 + best;
    }
    return number;
}

// Samples are read in native byte order until a full two-byte read fails, so a trailing odd byte
// is dropped.
std::vector<std::int16_t> ReadSound(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
    return samples;
}

// Frames are stereo pairs and only even indices (channel 0) are examined. quietSince holds the
// last loud frame, so a new click starts only after more than rate/2 frames without one: loud
// frames 1000..1240 and then 49000 at 48 kHz give two clicks, since 49000 - 1240 > 24000.
std::vector<long> ClickFrames(const std::vector<std::int16_t>& sound, int threshold, int rate) {
    std::vector<long> clicks;
    long quietSince = 0;
    const long frames = long(sound.size() / 2);
    for (long f = 0; f < frames; ++f) {
        if (std::abs(int(sound[size_t(f) * 2])) < threshold) continue;
        // A click lasts 5 ms; the next one comes a second later.
        if (clicks.empty() || f - quietSince > rate / 2) clicks.push_back(f);
        quietSince = f;
    }
    return clicks;
}

// Polls every 0.5 ms and records a step at each change of size, with -1 while the file is missing.
// Since last starts at -1, a file that is absent at the start adds no first step.
FileGrowth::FileGrowth(std::string path) : m_path(std::move(path)) {
    m_thread = std::thread([this] {
        long last = -1;
        while (!m_stop.load()) {
            struct stat st{};
            const long size = ::stat(m_path.c_str(), &st) == 0 ? long(st.st_size) : -1;
            if (size != last) {
                // m_steps is written only by this thread without a lock, which is why steps() is
                // read after stop has joined it.
                m_steps.push_back({Clock::now(), size});
                last = size;
            }
            usleep(500);
        }
    });
}

FileGrowth::~FileGrowth() { stop(); }

// Safe to call twice: after the first join the thread is no longer joinable, so the destructor's
// call does nothing.
void FileGrowth::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// The optional tells an unset variable from an empty one, so the destructor can unset it again
// rather than leave it set to empty.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// The first call for a key fixes its folder, and later calls return it whatever files they pass. A
// failed recording returns empty without caching, so the next call for the key builds into the
// same root again.
std::string CardFolder(const std::string& key,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& files) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(lock);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string root = ScratchFolder() + "/" + key;
    for (const char* folder : {"ory_rec", "evt_rec", "usr_rec"})
        fs::create_directories(root + "/" + folder);
    for (const auto& [name, options] : files) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        if (!MakeRecording(root + "/" + name, options)) return {};
    }
    made[key] = root;
    return root;
}

// The image is 64M; on failure the volume helper's last error is kept for error().
CardImage::CardImage(const std::string& label, const std::string& contents) {
    m_image = m_volumes.makeImage(QString::fromStdString(label), QString::fromStdString(contents),
                                  QStringLiteral("64M"));
    if (m_image.isEmpty()) m_error = m_volumes.lastError().toStdString();
}

bool CardImage::mount(const std::string& folder) {
    if (m_image.isEmpty()) return false;
    m_mounted = m_volumes.mountImage(m_image, QString::fromStdString(folder));
    if (m_mounted.isEmpty()) m_error = m_volumes.lastError().toStdString();
    return !m_mounted.isEmpty();
}

// Clearing m_mounted makes a second pull return false instead of unmounting twice.
bool CardImage::pull() {
    if (m_mounted.isEmpty() || !m_volumes.unmount(m_mounted, true)) return false;
    m_mounted.clear();
    return true;
}

namespace {
// xdotool prints whitespace-separated window ids; no match gives an empty list.
std::vector<std::string> topLevels(int pid, const std::string& pattern) {
    std::istringstream ids(ProgramOutput({"xdotool", "search", "--all", "--maxdepth", "1",
                                          "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                          pattern}));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
}
} // namespace

// The title becomes an anchored regular expression, so any regular-expression characters in it act
// as pattern.
std::vector<std::string> WindowsOf(int pid, const std::string& title) {
    std::vector<std::string> out = topLevels(pid, "^" + title + "$");
    // The main window answers to the program's name as well as to its title.
    if (title != kAppTitle) {
        for (const std::string& main : topLevels(pid, AppTitlePattern()))
            std::erase(out, main);
    }
    return out;
}

// The guard counts only the 50 ms sleeps, not the time xdotool takes, so the real wait is longer.
std::string WaitForWindow(int pid, const std::string& title, int guard) {
    for (int waited = 0; waited < guard; waited += 50) {
        const auto windows = WindowsOf(pid, title);
        if (!windows.empty()) return windows.front();
        usleep(50000);
    }
    return {};
}

namespace {
// Gives the window the keyboard and waits (hang guard) until the server says it has it: keys
// sent before then reach the main window, where Enter plays the selected row.
void focus(const std::string& window) {
    // Up to 100 tries; the reported id is stripped of trailing newlines and spaces before
    // comparing. After 5 s it returns without the focus, and the keys that follow go wherever the
    // focus is.
    for (int waited = 0; waited < 5000; waited += 50) {
        RunProgram({"xdotool", "windowfocus", "--sync", window});
        std::string focused = ProgramOutput({"xdotool", "getwindowfocus"});
        while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' '))
            focused.pop_back();
        if (focused == window) return;
        usleep(50000);
    }
}
} // namespace

void KeysTo(const std::string& window, const std::string& keys) {
    focus(window);
    RunProgram({"xdotool", "key", keys});
}

// The first try waits up to 15 s for the box and later ones 0.5 s. A box missing on a later try
// was closed by an earlier Enter, which counts as answered. A box still there after 2 s gets Enter
// again, up to three times.
bool AnswerBox(int pid, const std::string& title) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string box = WaitForWindow(pid, title, attempt == 0 ? 15000 : 500);
        if (box.empty()) return attempt > 0;
        KeysTo(box, "Return");
        for (int waited = 0; waited < 2000; waited += 50) {
            if (WindowsOf(pid, title).empty()) return true;
            usleep(50000);
        }
    }
    return false;
}

void TypeTo(const std::string& window, const std::string& text) {
    focus(window);
    RunProgram({"xdotool", "type", "--delay", "15", text});
}

// The error code keeps a vanished process from throwing; it then yields no names.
std::vector<std::string> ThreadNames(int pid) {
    std::vector<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

// Only numeric entries are processes, and one that ends mid-scan is skipped when its stat cannot
// be read. close + 2 skips ") " to reach the state field and then the parent id.
std::vector<int> ChildrenOf(int pid) {
    std::vector<int> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

void Pause(int milliseconds) { usleep(useconds_t(milliseconds) * 1000); }

} // namespace velk::test
