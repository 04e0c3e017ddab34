// velk-map-bench: the side panel started offline (no web view: the reference) and online with
// the map page on a local tile server, in one process and one run. Prints the time to a drawn
// panel, to the web view, to the loaded page, to the first tile and to the first answered move,
// and the memory (proportional set size) of this process and of the web engine's processes.
// Runs on a private X server; needs QTWEBENGINE_DISABLE_SANDBOX=1 as root.

#include "CRearViewerDlg.h"
#include "PrivateDisplay.h"
#include "TileServer.h"

#include "AppGlobals.h"
#include "QtMessagePoster.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInformation>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include <unistd.h>

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

// Kilobytes of one field of /proc/PID/smaps_rollup ("Pss:", "Rss:").
long rollup(long pid, const char* field) {
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').front().toLong();
    }
    return 0;
}

// This process's descendants.
std::set<long> descendants(long root) {
    std::set<long> found{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const long pid = entry.toLong(&number);
            if (!number || found.count(pid)) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && found.count(rest.at(1).toLong())) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    found.erase(root);
    return found;
}

struct Memory {
    long ownPss = 0, childrenPss = 0, children = 0;
};

Memory memory() {
    Memory m;
    m.ownPss = rollup(getpid(), "Pss:");
    for (long child : descendants(getpid())) {
        // The private X server is a child too; only the web engine's processes count.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("QtWebEngine")) continue;
        m.childrenPss += rollup(child, "Pss:");
        ++m.children;
    }
    return m;
}

void settle(int ms) {
    waitUntil([] { return false; }, ms);
}

// Before the application: the platform, the private X server and the web engine's sandbox.
void prepareEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    velk::test::UsePrivateDisplay();
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

double millisecondsOf(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// The figures beside the map panel's own.
struct Reference {
    bool connected = false;
    double checkMs = 0;
    Memory start;
    double offlineShown = 0;
    Memory withoutMap;
    Memory withMap;
};

// Reference: the panel with no connection, which never starts the web engine.
void measureOffline(const QString& pages, Reference& r) {
    qputenv("VELK_NETWORK", "offline");
    QElapsedTimer clock;
    clock.start();
    auto offline = std::make_unique<CRearViewerDlg>(nullptr);
    offline->setPageFolder(pages);
    offline->show();
    offline->Initialise();
    QCoreApplication::processEvents();
    r.offlineShown = millisecondsOf(clock);
    settle(500);
    r.withoutMap = memory();
}

// The map panel online, timed from its creation on. The panel's signals and the page's answers
// write into this object, which outlives every step.
class OnlinePanel {
public:
    double shown = -1, created = -1, loaded = -1, firstTile = -1, firstMove = -1;

    void open(const QString& pages) {
        m_clock.start();
        m_panel = std::make_unique<CRearViewerDlg>(nullptr);
        m_panel->setPageFolder(pages);
        m_panel->setPluginFolder(QStringLiteral(VELK_MAP_PLUGIN_FOLDER));
        QObject::connect(m_panel.get(), &CRearViewerDlg::mapViewCreated,
                         [this] { created = millisecondsOf(m_clock); });
        QObject::connect(m_panel.get(), &CRearViewerDlg::mapPageLoaded,
                         [this](bool) { loaded = millisecondsOf(m_clock); });
        m_panel->show();
        m_panel->Initialise();
        shown = millisecondsOf(m_clock);
    }
    void timeFirstTile(const velk::test::TileServer& tiles) {
        waitUntil([&] { return loaded >= 0; }, 60000);
        waitUntil([&] { return tiles.tilesServed() > 0; }, 60000);
        firstTile = millisecondsOf(m_clock);
    }
    void timeFirstMove() {
        moveAndWait(QStringLiteral("MapMove(37.5665,126.978)"), QStringLiteral("MapState().moves"));
        firstMove = millisecondsOf(m_clock);
    }
    // Later moves: a script and its answer, one after another. Milliseconds per move.
    double timeLaterMoves() {
        constexpr int kMoves = 40;
        QElapsedTimer moves;
        moves.start();
        for (int i = 0; i < kMoves; ++i)
            moveAndWait(QStringLiteral("MapMove(%1,126.978)").arg(37.5665 + i * 1e-4, 0, 'f', 6),
                        QStringLiteral("1"));
        return millisecondsOf(moves) / kMoves;
    }
    void close() { m_panel.reset(); }

private:
    // Runs the move, then a question behind it, and waits for the question's answer.
    void moveAndWait(const QString& move, const QString& question) {
        m_answered = false;
        m_panel->RunPageScript(move);
        qobject_cast<QWebEngineView*>(m_panel->webView())
            ->page()
            ->runJavaScript(question, [this](const QVariant&) { m_answered = true; });
        waitUntil([&] { return m_answered; }, 30000);
    }

    QElapsedTimer m_clock;
    std::unique_ptr<CRearViewerDlg> m_panel;
    bool m_answered = false;
};

void printFigures(const Reference& r, const OnlinePanel& online, double perMove) {
    std::printf("figure                                   offline panel (reference)   map panel\n");
    std::printf("shown and initialised, ms                %10.1f                  %10.1f\n",
                r.offlineShown, online.shown);
    std::printf("web view created, ms                     %10s                  %10.1f\n", "-",
                online.created);
    std::printf("page loaded, ms                          %10s                  %10.1f\n", "-",
                online.loaded);
    std::printf("first tile asked for, ms                 %10s                  %10.1f\n", "-",
                online.firstTile);
    std::printf("first move answered, ms                  %10s                  %10.1f\n", "-",
                online.firstMove);
    std::printf("later move answered, ms each             %10s                  %10.2f\n", "-",
                perMove);
    std::printf("own PSS, MiB (%.1f at start)             %10.1f                  %10.1f\n",
                r.start.ownPss / 1024.0, r.withoutMap.ownPss / 1024.0, r.withMap.ownPss / 1024.0);
    std::printf("web engine processes                     %10ld                  %10ld\n",
                r.withoutMap.children, r.withMap.children);
    std::printf("their PSS, MiB                           %10.1f                  %10.1f\n",
                r.withoutMap.childrenPss / 1024.0, r.withMap.childrenPss / 1024.0);
    std::printf("total PSS, MiB                           %10.1f                  %10.1f\n",
                (r.withoutMap.ownPss + r.withoutMap.childrenPss) / 1024.0,
                (r.withMap.ownPss + r.withMap.childrenPss) / 1024.0);
    std::printf("connection check: %s in %.1f ms (backend %s)\n",
                r.connected ? "online" : "offline", r.checkMs,
                QNetworkInformation::instance()
                    ? qPrintable(QNetworkInformation::instance()->backendName())
                    : "none");
}

} // namespace

int main(int argc, char** argv) {
    prepareEnvironment();
    QApplication app(argc, argv);
    static velk::QtMessagePoster poster;
    velk::SetMessagePoster(&poster);
    velk::test::TileServer tiles;
    qputenv("VELK_MAP_TILES", tiles.tileTemplate().toUtf8());
    const QString pages = QStringLiteral(VELK_BINARY_DIR "/html");
    qunsetenv("VELK_NETWORK");
    Reference reference;
    QElapsedTimer check;
    check.start();
    reference.connected = CRearViewerDlg::NetworkConnected();
    reference.checkMs = millisecondsOf(check);
    settle(300);
    reference.start = memory();
    measureOffline(pages, reference);

    qputenv("VELK_NETWORK", "online");
    OnlinePanel online;
    online.open(pages);
    online.timeFirstTile(tiles);
    online.timeFirstMove();
    const double perMove = online.timeLaterMoves();
    settle(2000);
    reference.withMap = memory();
    printFigures(reference, online, perMove);
    online.close();
    return online.loaded >= 0 ? 0 : 1;
}
