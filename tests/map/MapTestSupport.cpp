/*
 * Helpers for the map panel tests that wait while running the Qt event loop, read the page's state
 * through JavaScript, send standard error to a temporary file to read back event-log lines, post
 * telemetry through the program's message channel, and compare screen grabs with pictures.
 * WaitUntil is the one waiting primitive: Evaluate, and so PageState, blocks on it until the
 * page's asynchronous callback answers. LogCapture swaps the stderr descriptor and turns the event
 * log on when it is made, and undoes both when destroyed, so lines() only reads what was written
 * while an instance lives.
 */
#include "MapTestSupport.h"

#include "AppGlobals.h"
#include "EventLog.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace velk::test {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout; a predicate that never holds makes this a plain delay that still runs
    // the loop.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QWebEngineView* AsWebView(QWidget* view) { return qobject_cast<QWebEngineView*>(view); }

QVariant Evaluate(QWidget* widget, const QString& script, int timeoutMs) {
    QWebEngineView* view = AsWebView(widget);
    if (!view) return {};
    // Shared, so the callback still has somewhere to write if it fires after a timeout has already
    // returned from this function.
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    WaitUntil([&] { return answer->has_value(); }, timeoutMs);
    return answer->value_or(QVariant());
}

QVariantMap PageState(QWidget* view) {
    // Until the page defines MapState this yields null, which becomes an empty map, so callers can
    // poll for a key such as "moves".
    return Evaluate(view, QStringLiteral("typeof MapState === 'function' ? MapState() : null"))
        .toMap();
}

QString BuiltPageFolder() { return QStringLiteral(VELK_BINARY_DIR "/html"); }

QString BuiltPluginFolder() { return QStringLiteral(VELK_MAP_PLUGIN_FOLDER); }

LogCapture::LogCapture() {
    SetEventLogEnabled(true);
    char name[] = "/tmp/velk-map-log-XXXXXX";
    const int fd = mkstemp(name);
    // On failure m_path stays empty and m_saved stays -1: lines() then finds no file and returns
    // nothing, and the destructor restores nothing.
    if (fd < 0) return;
    m_path = name;
    // Flushed first so output buffered before the capture still goes to the real stderr.
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now holds the file open, so the original descriptor is no longer needed.
    close(fd);
}

LogCapture::~LogCapture() {
    SetEventLogEnabled(false);
    std::fflush(stderr);
    if (m_saved >= 0) {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    if (!m_path.empty()) unlink(m_path.c_str());
}

QStringList LogCapture::lines(const QStringList& prefixes) const {
    // Pushes any buffered stdio output into the file before it is read.
    std::fflush(stderr);
    QFile file(QString::fromStdString(m_path));
    QStringList out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        for (const QString& prefix : prefixes) {
            if (line.startsWith(prefix)) {
                out << line;
                break;
            }
        }
    }
    return out;
}

void PostTelemetry(const std::string& line) {
    WindowMessage message;
    message.id = MsgMapTelemetry;
    message.text = std::make_unique<std::string>(line);
    PostWindowMessage(Globals().mapPanel, std::move(message));
    // Delivers the posted message now, so the panel has handled it when this returns.
    QCoreApplication::processEvents();
}

std::string TelemetryLine(double latitude, double longitude, int gpsState) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "22,1956,0,0,0/0,%d,8,%.6f,%.6f,341/0.25,0.02,0.95,0,0,0,0,0,0", gpsState,
                  latitude, longitude);
    return line;
}

QImage ScreenPixels(QWidget* widget) {
    // A widget that has no screen yet is grabbed from the primary screen.
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    // Grabbing the whole desktop at global coordinates includes native child windows such as the
    // video host; RGB32 matches the format ShareLike compares against.
    return screen->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

double ShareLike(const QImage& screen, const QRect& rect, const QImage& picture) {
    if (picture.isNull()) return 0;
    const QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    long same = 0, all = 0;
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const QRgb a = screen.pixel(rect.x() + x, rect.y() + y);
            const QRgb b = expected.pixel(x, y);
            ++all;
            // Two pixels match when their channel differences add up to at most 12, e.g.
            // (100,100,100) against (104,104,104) matches, (105,104,104) does not.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) <=
                12)
                ++same;
        }
    }
    return double(same) / double(all);
}

} // namespace velk::test
