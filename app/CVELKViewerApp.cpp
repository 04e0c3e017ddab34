#include "CVELKViewerApp.h"

#include "CVELKViewerDlg.h"
#include "Engine.h"
#include "EventLog.h"
#include "QtMessagePoster.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

namespace velk {

namespace {
const char kRunningMessage[] = "ORLIK Viewer is alraedy running!!";
const char kRunningTitle[] = "VELKViewer";

// "ready" means a driver can use the window: it is on the screen and takes the pointer, not only
// asked to show. Mapping is the X server's answer and comes a moment after show(); a click sent
// before it goes to whatever lay beneath.
class ReadyWhenExposed : public QObject {
public:
    explicit ReadyWhenExposed(QWindow* window) : QObject(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            LogEvent(QStringLiteral("ready"));
            deleteLater();
        }
        return false;
    }
};

void SayReadyWhenExposed(QWindow* window) {
    if (window)
        new ReadyWhenExposed(window);
    else
        LogEvent(QStringLiteral("ready"));
}
} // namespace

CVELKViewerApp::CVELKViewerApp() = default;

CVELKViewerApp::~CVELKViewerApp() = default;

int CVELKViewerApp::Run(const QString& path) {
    m_instance = std::make_unique<SingleInstance>();
    if (!m_instance->acquire()) {
        // A path goes to the copy that runs, which opens it; only a plain start is told off.
        if (!path.isEmpty() && m_instance->sendPath(QFileInfo(path).absoluteFilePath())) {
            LogEvent(QStringLiteral("handed ") + path);
            return 0;
        }
        if (ActivateWindowTitled(QLatin1String(kRunningTitle))) return 0;
        LogEvent(QStringLiteral("message ") + QLatin1String(kRunningMessage));
        QMessageBox::warning(nullptr, QApplication::applicationName(),
                             QLatin1String(kRunningMessage));
        return 0;
    }

    QtMessagePoster poster;
    SetMessagePoster(&poster);
    int code = 0;
    {
        // The window shows as soon as its panels exist: the media layer's start (its own X
        // connections, input method, graphics library) and the card's scan follow it.
        m_main = std::make_unique<CVELKViewerDlg>(ViewerOptions{path});
        m_main->CreatePanels();
        m_main->show();
        if (!m_main->StartServices()) {
            // The media layer did not start: end at once, without the teardown.
            FlushEventLog();
            std::_Exit(1);
        }
        m_instance->listen([this](const QString& handed) {
            LogEvent(QStringLiteral("handoff ") + handed);
            m_main->OpenPath(handed);
            m_main->showNormal();
            m_main->raise();
            m_main->activateWindow();
        });
        SayReadyWhenExposed(m_main->windowHandle());
        code = QApplication::exec();
        m_main.reset();
    }
    SetMessagePoster(nullptr);
    StopMediaLayer();
    return code;
}

} // namespace velk
