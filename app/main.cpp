// velk-viewer: plays the recordings of the dashcam's memory card. See --help.

#include "CVELKViewerApp.h"
#include "EventLog.h"
#include "MediaLibraries.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fontconfig/fontconfig.h>

#include <unistd.h>

namespace {

bool HasFlag(const QByteArray& flags, const char* name) {
    return flags.split(' ').contains(QByteArray(name)) || flags.contains(QByteArray(name) + '=');
}

// Chromium's flags for the map's web engine, which reads them when the map is first shown.
// Chromium refuses to start its sandbox for root (a container, a live system) and takes the whole
// process down with it; the map is one panel of six, so as root it runs unsandboxed. Without
// --verbose its own log keeps to fatal errors: what it reports of a page is no message for the
// user, who sees a failed map in the panel. Returns whether the sandbox was turned off here.
bool SetWebEngineFlags(bool verbose) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    bool sandboxOff = false;
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") &&
        !HasFlag(flags, "--no-sandbox")) {
        flags += " --no-sandbox";
        sandboxOff = true;
    }
    if (!verbose && !HasFlag(flags, "--log-level")) flags += " --log-level=3";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return sandboxOff;
}

// Whether the map may be shown in this run: the panel checks the connection once at start and
// never starts the web engine offline, so a run told it is offline needs nothing of it.
bool MapMayShow(int argc, char** argv) {
    std::string_view mode = std::getenv("VELK_NETWORK") ? std::getenv("VELK_NETWORK") : "";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--network" && i + 1 < argc) mode = argv[i + 1];
        if (arg.substr(0, 10) == "--network=") mode = arg.substr(10);
    }
    return mode != "offline";
}

} // namespace

// The bytes of the argument Qt decoded as text: that decoding replaces what is not UTF-8, and
// a path must reach the file system as it was given.
static std::string RawArgument(int argc, char** argv, const QString& text) {
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == text) return argv[i];
    return QFile::encodeName(text).toStdString();
}

int main(int argc, char** argv) {
    // The engine draws into X11 windows: Qt runs on xcb, also under Wayland (through XWayland).
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::puts(
                "Usage: velk-viewer [--verbose] [--network online|offline] [PATH]\n"
                "Plays the recordings of a VELK-T / VELK-RS memory card. The card is found by its\n"
                "volume label when it is mounted; PATH opens a folder with the card's layout\n"
                "(ory_rec/, evt_rec/, usr_rec/) as the card, or plays a recording file.\n"
                "  --verbose            one line per event on standard error\n"
                "  --network MODE       take the computer as online or offline for the map\n"
                "                       (default: ask the system)");
            return 0;
        }
    }
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "velk-viewer: no X display (DISPLAY is not set)\n");
        return 1;
    }
    // Fontconfig reads its configuration (some fifty XML files) and the font caches when a font
    // is first asked for: 3 to 4 ms that the panels would spend before the window shows. Read here
    // on a thread of its own while the application object connects to the display, it is done by
    // the time they ask. Its set-up may run on any thread: a caller that comes while it runs reads
    // a configuration of its own rather than waiting, and one of the two is dropped.
    const std::jthread fontConfiguration([] { FcInit(); });
    // The web engine reports its set-up (GL type, flags) at info level on every start; standard
    // error is kept for real warnings. QT_LOGGING_RULES still overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The map's web engine is a plugin loaded after start (telemetry/map/web); it shares its
    // OpenGL contexts, which must be asked for before the application object exists. The shared
    // context costs the start an OpenGL set-up, so a run that cannot show the map goes without.
    if (MapMayShow(argc, argv)) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Only the widgets that ask for a window of their own get one: the video hosts and the
    // panels that hold them, the notice over the picture, the map's host. Qt otherwise gives
    // every sibling of such a widget an X window too, and the front panel's made one of each of
    // the main window's children (title buttons, tabs, lists, panels), each created, mapped and
    // painted on its own before the window could show. None of them overlaps a native sibling.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QApplication app(argc, argv);
    // The accessibility bridge connects to the session bus when the first panel reports a change
    // to it, and the user-interface thread waits for that connection: about 4 ms before the window
    // could show, more where no bus runs and one is looked for. Asked for here on a thread of its
    // own, the connection is made (or known to fail) while the panels are built, and the bridge
    // finds it; should the bridge come first, it waits no longer than it would have anyway. The
    // thread is joined before the application object goes.
    const std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
    QCommandLineParser parser;
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QCommandLineOption network(QStringLiteral("network"), QString(), QStringLiteral("MODE"));
    parser.addOptions({verbose, network});
    parser.addPositionalArgument(QStringLiteral("path"), QString());
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "velk-viewer: %s (see --help)\n", qPrintable(parser.errorText()));
        return 2;
    }
    velk::SetEventLogEnabled(parser.isSet(verbose));
    if (SetWebEngineFlags(parser.isSet(verbose)))
        velk::LogEvent(QStringLiteral("sandbox off (root)"));
    if (parser.isSet(network)) {
        const QString mode = parser.value(network);
        if (mode != QLatin1String("online") && mode != QLatin1String("offline")) {
            std::fprintf(stderr, "velk-viewer: --network takes online or offline\n");
            return 2;
        }
        qputenv("VELK_NETWORK", mode.toUtf8());
    }
    const QStringList paths = parser.positionalArguments();
    velk::CVELKViewerApp viewer;
    // The FFmpeg libraries load on a thread of their own once the window is ready and painted,
    // so that the first playback need not wait for them. Not sooner: loading some 160 libraries
    // holds the dynamic linker's lock and a core for tens of milliseconds, and the first paint,
    // the media layer's start (which loads SDL) and the filled lists' paint would wait behind it.
    return viewer.Run(paths.isEmpty() ? std::string() : RawArgument(argc, argv, paths.front()),
                      [] { velk::PreloadMediaLibraries(); });
}
