#include "CVELKViewerApp.h"

#include "CVELKViewerDlg.h"
#include "Engine.h"
#include "EventLog.h"
#include "QtMessagePoster.h"
#include "SingleInstance.h"
#include "Strings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <memory>

namespace velk {

namespace {
const char kRunningTitle[] = "VELKViewer";

// Calls back once the window is on the screen and has painted itself: mapping is the X server's
// answer and comes a moment after show(), and its first paint is done in the handling of that
// exposure, before the queued call runs. What the first picture of the window does not need
// waits for it, so the driver never looks at an empty frame.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWindow* window, std::function<void()> then)
        : QObject(window), m_then(std::move(then)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

// Calls back once, the first time the event loop has nothing left to do and is about to wait:
// what was asked of it before (the filled lists' repaint) is done by then.
void WhenIdle(QObject* context, std::function<void()> then) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                   &QAbstractEventDispatcher::aboutToBlock, context,
                                   [connection, then = std::move(then)] {
                                       QObject::disconnect(*connection);
                                       then();
                                   });
}
} // namespace

CVELKViewerApp::CVELKViewerApp() = default;

CVELKViewerApp::~CVELKViewerApp() = default;

int CVELKViewerApp::Run(const std::string& path, std::function<void()> onReady) {
    m_instance = std::make_unique<SingleInstance>();
    if (!m_instance->acquire()) {
        // A path goes to the copy that runs, which opens it; only a plain start is told off.
        if (!path.empty() &&
            m_instance->sendPath(std::filesystem::absolute(path).lexically_normal().string())) {
            LogEvent(QStringLiteral("handed ") + QString::fromStdString(path));
            return 0;
        }
        if (ActivateWindowTitled(QLatin1String(kRunningTitle))) return 0;
        LogEvent(QStringLiteral("message ") + QLatin1String(kAlreadyRunningText));
        QMessageBox::warning(nullptr, QApplication::applicationName(),
                             QLatin1String(kAlreadyRunningText));
        return 0;
    }

    QtMessagePoster poster;
    SetMessagePoster(&poster);
    int code = 0;
    {
        // The window shows and paints as soon as its panels exist: the media layer's start (its
        // own X connections, input method, graphics library) and the card's scan follow it.
        // "ready" means a driver can use the window: on the screen, painted, its lists filled
        // (the rows themselves are painted with the next frame).
        m_main = std::make_unique<CVELKViewerDlg>(ViewerOptions{path});
        m_main->CreatePanels();
        m_main->show();
        new AfterFirstPaint(m_main->windowHandle(), [this, onReady = std::move(onReady)] {
            if (!m_main->StartServices()) {
                // The media layer did not start: end at once, without the teardown.
                FlushEventLog();
                std::_Exit(1);
            }
            m_instance->listen([this](const std::string& handed) {
                LogEvent(QStringLiteral("handoff ") + QString::fromStdString(handed));
                m_main->OpenPath(handed);
                m_main->showNormal();
                m_main->raise();
                m_main->activateWindow();
            });
            LogEvent(QStringLiteral("ready"));
            if (onReady) WhenIdle(this, onReady);
        });
        code = QApplication::exec();
        m_main.reset();
    }
    SetMessagePoster(nullptr);
    StopMediaLayer();
    return code;
}

} // namespace velk
