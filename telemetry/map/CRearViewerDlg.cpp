#include "CRearViewerDlg.h"

#include "MapView.h"
#include "VideoHost.h"

#include "AppGlobals.h"
#include "CGdipButton.h"
#include "EventLog.h"
#include "QtMessagePoster.h"
#include "Resources.h"
#include "TelemetryRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostInfo>
#include <QMouseEvent>
#include <QNetworkInformation>
#include <QPainter>
#include <QPluginLoader>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <map>

namespace {

constexpr QColor kPanelGround(100, 100, 100);

constexpr int kBarHeight = 43;
constexpr int kVideoTop = 43;
constexpr int kVideoHeight = 202;
constexpr int kMapTop = 86;
constexpr int kMapHeight = 202;
constexpr int kMapBarTopInViewerMode = 245;

// Caption bitmaps (360 x 43) and background pictures (360 x 203).
constexpr int kMapCaptionKorean = 216, kMapCaption = 247;
constexpr int kSecondCameraKorean = 217, kSecondCamera = 254;
constexpr int kFrontCameraKorean = 271, kFrontCamera = 272;
constexpr int kRearCameraGround = 168;
constexpr int kNoNetworkGround = 261;

// Where the pages take their tiles from unless told otherwise (velk-map.js).
constexpr char kDefaultTileHost[] = "tile.openstreetmap.org";

constexpr const char* kResetScript = "if (typeof MapReset === 'function') MapReset();";

std::uint32_t monotonicTick() {
    using namespace std::chrono;
    return std::uint32_t(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool positionInRange(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

using velk::VideoHost;

// A folder named relative to the executable's, as installed: the build tree has the same layout.
QString besideExecutable(const char* relative) {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relative));
}

QString defaultPageFolder() {
    const QString installed = besideExecutable(VELK_DATA_FROM_BIN "/html");
    return QDir(installed).exists() ? installed : besideExecutable("html");
}

// The web map's factory from the plugin in folder, loaded once per process and kept: the web
// engine cannot be unloaded. Null when the plugin or a library it needs is missing; why is said
// once in the event log.
velk::MapViewFactory* mapViewFactory(const QString& folder) {
    static std::map<QString, velk::MapViewFactory*> loaded;
    const QString file = QDir(folder).filePath(QStringLiteral("libvelk-map-web.so"));
    if (const auto known = loaded.find(file); known != loaded.end()) return known->second;
    auto* loader = new QPluginLoader(file);
    auto* factory = qobject_cast<velk::MapViewFactory*>(loader->instance());
    if (!factory) velk::LogEvent(QStringLiteral("map plugin ") + loader->errorString());
    loaded.emplace(file, factory);
    return factory;
}

} // namespace

// The native container of the video host. SDL moves a window it wraps back to where it was
// wrapped whenever it resizes it, so the host stays at (0,0) here and this container is what the
// layouts move, show and hide.
class CRearViewerDlg::VideoPanel : public QWidget {
public:
    explicit VideoPanel(QWidget* parent)
        : QWidget(parent), host(new VideoHost(this)), placeholder(new Placeholder(host)) {
        setAttribute(Qt::WA_NativeWindow);
        host->setGeometry(0, 0, kWidth, kVideoHeight);
        placeholder->setGeometry(0, 0, kWidth, kVideoHeight);
        ShowPlaceholder(true);
    }
    void ShowPlaceholder(bool shown) {
        placeholder->setVisible(shown);
        if (shown) placeholder->repaint();
    }
    VideoHost* host;
    // Lies over the host while no second camera draws into it: the host's window keeps
    // whatever was on the screen there (the map, its bar, the last rear picture). A child of
    // the host, so that the media layer raising the host it draws into cannot cover it.
    class Placeholder : public QWidget {
    public:
        explicit Placeholder(QWidget* parent) : QWidget(parent) {
            setAttribute(Qt::WA_NativeWindow);
            setAttribute(Qt::WA_OpaquePaintEvent);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.fillRect(rect(), kPanelGround);
            velk::drawResource(painter, kRearCameraGround, 0, 0);
        }
    };
    Placeholder* placeholder;
};

CRearViewerDlg::CRearViewerDlg(QWidget* parent)
    : velk::PanelWidget(parent), m_pageFolder(defaultPageFolder()),
      m_pluginFolder(besideExecutable(VELK_PLUGIN_FROM_BIN)), m_tick(monotonicTick) {
    setObjectName(QStringLiteral("map"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_videoPanel = new VideoPanel(this);
    m_videoPanel->setGeometry(0, kVideoTop, kWidth, kVideoHeight);
    m_topBar = new CGdipButton(this);
    m_topBar->setObjectName(QStringLiteral("topBar"));
    m_topBar->setGeometry(0, 0, kWidth, kBarHeight);
    m_mapBar = new CGdipButton(this);
    m_mapBar->setObjectName(QStringLiteral("mapBar"));
    m_mapBar->setGeometry(0, kBarHeight, kWidth, kBarHeight);
    connect(m_topBar, &QAbstractButton::clicked, this, [this] { selectViewer(); });
    connect(m_mapBar, &QAbstractButton::clicked, this, [this] { selectMap(); });
}

CRearViewerDlg::~CRearViewerDlg() {
    velk::AppGlobals& g = velk::Globals();
    if (g.rearVideoHost == velk::WindowHandle(m_videoPanel->host->internalWinId()) &&
        g.rearVideoHost != 0)
        g.rearVideoHost = 0;
    if (m_handle != 0 && g.mapPanel == m_handle) g.mapPanel = 0;
    // The view's window is not a child of the panel; its page goes before its profile.
    if (m_mapWindow) {
        delete webView();
        delete m_mapWindow;
    }
}

void CRearViewerDlg::setPageFolder(const QString& folder) { m_pageFolder = folder; }

void CRearViewerDlg::setPluginFolder(const QString& folder) { m_pluginFolder = folder; }

QWidget* CRearViewerDlg::webView() const { return m_webView ? m_webView->widget() : nullptr; }

void CRearViewerDlg::setTickSource(std::function<std::uint32_t()> tick) {
    m_tick = tick ? std::move(tick) : std::function<std::uint32_t()>(monotonicTick);
}

QWidget* CRearViewerDlg::videoHost() const { return m_videoPanel->host; }

QString CRearViewerDlg::PageFileName(std::uint16_t uiLanguage) {
    switch (uiLanguage) {
    case 1042:
        return QStringLiteral("googlemap_kr.html");
    case 1041:
        return QStringLiteral("openstreetmap.html");
    case 2052:
        return QStringLiteral("baidumap.html");
    default:
        return QStringLiteral("googlemap_en.html");
    }
}

bool CRearViewerDlg::NetworkConnected() {
    const QByteArray forced = qgetenv("VELK_NETWORK").trimmed().toLower();
    if (forced == "online") return true;
    if (forced == "offline") return false;
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return true;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return true;
    // Only a machine that can reach nothing beyond itself counts as offline: on a local network
    // the tiles may come from a server there, and a backend that does not know says Unknown.
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return false;
    default:
        return true;
    }
}

void CRearViewerDlg::Initialise() {
    if (m_initialised) return;
    m_initialised = true;
    loadCaptions();

    velk::AppGlobals& g = velk::Globals();
    g.rearVideoHost = velk::WindowHandle(m_videoPanel->host->winId());
    m_handle = velk::QtMessagePoster::HandleOf(this);
    g.mapPanel = m_handle;

    // No browser emulation value is written (on Windows it set the web control's page mode):
    // the web engine here has no such mode, and nothing would read the value.
    m_mapLoaded = NetworkConnected() ? 1 : 0;
    m_pageUrl = QUrl::fromLocalFile(QDir(m_pageFolder).filePath(PageFileName(g.uiLanguage)));
    const QByteArray tiles = qgetenv("VELK_MAP_TILES");
    if (!tiles.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("tiles"), QString::fromUtf8(tiles));
        m_pageUrl.setQuery(query);
    }
    if (m_mapLoaded) checkTileServerName(tiles);

    // Map mode. The video host stays hidden here even without a page: shown, its native window
    // would lie over the map bar and the no-network picture.
    m_topBar->setGeometry(0, 0, kWidth, kBarHeight);
    m_mapBar->setGeometry(0, kBarHeight, kWidth, kBarHeight);
    m_videoPanel->hide();
    m_videoPanel->setEnabled(false);
    m_topBar->show();
    m_mapBar->show();
    m_viewerMode = 0;
    update();
    scheduleMapView();
}

void CRearViewerDlg::loadCaptions() {
    const bool korean = velk::Globals().uiLanguage == 1042;
    m_mapCaption = korean ? kMapCaptionKorean : kMapCaption;
    m_topCaption = korean ? kSecondCameraKorean : kSecondCamera;
    m_topCaptionSwitched = korean ? kFrontCameraKorean : kFrontCamera;
    m_topBar->LoadNormalImage(m_cameraSwitched ? m_topCaptionSwitched : m_topCaption,
                              velk::ResourceType::Bitmap);
    m_mapBar->LoadNormalImage(m_mapCaption, velk::ResourceType::Bitmap);
}

void CRearViewerDlg::SelectViewerMode(bool hasRearPicture) {
    if (QThread::currentThread() != thread()) {
        // The read_thread must not wait for the user-interface thread, and only that thread
        // writes the mode and the widgets.
        QMetaObject::invokeMethod(
            this, [this, hasRearPicture] { SelectViewerMode(hasRearPicture); },
            Qt::QueuedConnection);
        return;
    }
    // A new playback: its route starts afresh, on the next script the page gets.
    m_routeResetPending = true;
    m_videoPanel->ShowPlaceholder(!hasRearPicture);
    emit switchButtonEnabled(hasRearPicture);
    if (hasRearPicture)
        selectViewer();
    else
        selectMap();
    if (m_viewerMode == 0 && mapViewUsable()) {
        m_routeResetPending = false;
        RunPageScript(QString::fromLatin1(kResetScript));
    }
}

void CRearViewerDlg::ClearRearPicture() {
    // The host keeps the last picture drawn into it until something else is: unmapped, the
    // panel's own placeholder shows in its place.
    m_videoPanel->ShowPlaceholder(true);
}

void CRearViewerDlg::selectViewer() {
    if (m_viewerMode == 1) return;
    m_viewerMode = 1;
    m_videoPanel->hide();
    m_mapBar->hide();
    if (m_mapHost) m_mapHost->hide();
    m_mapBar->setGeometry(0, kMapBarTopInViewerMode, kWidth, kBarHeight);
    m_videoPanel->setEnabled(true);
    m_videoPanel->show();
    m_mapBar->show();
    if (m_mapHost) m_mapHost->setEnabled(false);
    update();
    velk::LogEvent(QStringLiteral("mode viewer"));
}

void CRearViewerDlg::selectMap() {
    if (m_viewerMode == 0) return;
    m_viewerMode = 0;
    m_videoPanel->hide();
    m_mapBar->hide();
    m_mapBar->setGeometry(0, kBarHeight, kWidth, kBarHeight);
    m_mapBar->show();
    if (mapViewUsable() && !m_tilesFailing) {
        m_mapHost->setEnabled(true);
        m_mapHost->show();
    }
    m_videoPanel->setEnabled(false);
    update();
    velk::LogEvent(QStringLiteral("mode map"));
    scheduleMapView();
}

void CRearViewerDlg::ToggleCameraCaption() {
    m_cameraSwitched = !m_cameraSwitched;
    m_topBar->hide();
    m_topBar->LoadNormalImage(m_cameraSwitched ? m_topCaptionSwitched : m_topCaption,
                              velk::ResourceType::Bitmap);
    m_topBar->show();
}

void CRearViewerDlg::showEvent(QShowEvent* event) {
    velk::PanelWidget::showEvent(event);
    scheduleMapView();
}

void CRearViewerDlg::scheduleMapView() {
    // Deferred to the event loop, so that the window is on screen before the web engine starts
    // and a Viewer mode chosen in the meantime still saves it.
    if (!m_initialised || !m_mapLoaded || m_webView || m_mapFailed || m_mapViewScheduled) return;
    if (m_viewerMode != 0 || !isVisible()) return;
    m_mapViewScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_mapViewScheduled = false;
        if (!m_webView && !m_mapFailed && m_viewerMode == 0 && isVisible()) createMapView();
    });
}

void CRearViewerDlg::createMapView() {
    velk::MapViewFactory* factory = mapViewFactory(m_pluginFolder);
    if (!factory) {
        // Without its web engine the map is as good as offline; the rest of the viewer goes on.
        onRenderProcessEnded();
        return;
    }
    // The web view draws through the scene graph, which makes every native window of the
    // top-level it lives in composite through OpenGL; the panels' own native windows (the video
    // hosts, their neighbours) are not OpenGL windows and would turn black. So the view lives in
    // a window of its own, set into a native host here the way the engine's pictures are.
    m_mapHost = new QWidget(this);
    m_mapHost->setObjectName(QStringLiteral("mapHost"));
    m_mapHost->setAttribute(Qt::WA_NativeWindow);
    m_mapHost->setGeometry(0, kMapTop, kWidth, kMapHeight);
    // The window never takes the keyboard: the viewer's keys stay with the main window, and a
    // click on the map gives the panel the focus as a click anywhere on it does. It is no
    // primary window either: the viewer quits when its main window closes.
    m_mapWindow =
        new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_mapWindow->setObjectName(QStringLiteral("mapWindow"));
    m_mapWindow->setAttribute(Qt::WA_QuitOnClose, false);
    m_mapWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    m_mapWindow->setGeometry(0, 0, kWidth, kMapHeight);

    m_routeResetPending = false;
    velk::MapViewHooks hooks;
    hooks.processEnded = [this] { onRenderProcessEnded(); };
    hooks.loaded = [this](bool ok) {
        m_pageReady = ok;
        if (ok && !m_route.empty()) sendRoute();
        emit mapPageLoaded(ok);
    };
    hooks.routeClicked = [this](double seconds) {
        velk::LogEvent(QStringLiteral("map seek %1").arg(seconds, 0, 'f', 1));
        emit routeClicked(seconds);
    };
    hooks.tilesFailing = [this](bool failing) { onTilesFailing(failing); };
    m_webView = factory->createView(m_mapWindow, kPanelGround, m_pageUrl, std::move(hooks));
    velk::LogEvent(QStringLiteral("map page ") + m_pageUrl.toLocalFile());
    m_webView->widget()->setGeometry(0, 0, kWidth, kMapHeight);

    m_mapWindow->winId();
    m_mapWindow->windowHandle()->installEventFilter(this);
    m_mapWindow->windowHandle()->setParent(m_mapHost->windowHandle());
    m_mapWindow->move(0, 0);
    m_mapWindow->show();
    m_mapHost->setEnabled(true);
    m_mapHost->show();
    emit mapViewCreated();
}

void CRearViewerDlg::onRenderProcessEnded() {
    // The page is gone or can show nothing; the panel shows the no-network picture in its place
    // and everything else goes on.
    m_mapFailed = true;
    if (m_mapHost) {
        m_mapHost->hide();
        m_mapHost->setEnabled(false);
    }
    update();
}

void CRearViewerDlg::checkTileServerName(const QByteArray& tiles) {
    // A route to the internet without name resolution counts as online, yet no tile can come:
    // the map would be an empty grey area. The tile server's name is looked up in the
    // background; when it has none, Map mode shows the no-network picture instead.
    const QString host = tiles.isEmpty() ? QString::fromLatin1(kDefaultTileHost)
                                         : QUrl(QString::fromUtf8(tiles)).host();
    if (host.isEmpty()) return;
    QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        if (info.error() == QHostInfo::NoError) return;
        velk::LogEvent(QStringLiteral("map offline"));
        onRenderProcessEnded();
    });
}

void CRearViewerDlg::onTilesFailing(bool failing) {
    // The page keeps its scripts while its tiles fail: the next position may bring a view whose
    // tiles load, and with them the map.
    if (failing == m_tilesFailing) return;
    m_tilesFailing = failing;
    velk::LogEvent(failing ? QStringLiteral("map tiles failing")
                           : QStringLiteral("map tiles back"));
    if (m_mapHost && !m_mapFailed && m_viewerMode == 0) {
        m_mapHost->setVisible(!failing);
        m_mapHost->setEnabled(!failing);
    }
    update();
}

bool CRearViewerDlg::mapViewUsable() const { return m_webView && !m_mapFailed; }

void CRearViewerDlg::ShowRoute(std::vector<velk::MapRoutePoint> points, bool mph) {
    if (points.empty() && m_route.empty()) return;
    m_route = std::move(points);
    m_routeMph = mph;
    sendRoute();
}

void CRearViewerDlg::sendRoute() {
    if (!m_pageReady || !mapViewUsable()) return;
    // The C locale's digits whatever the process locale; six decimals place a point within
    // a decimetre.
    QString script = QStringLiteral("MapRoute([");
    script.reserve(int(48 * m_route.size()) + 32);
    for (std::size_t i = 0; i < m_route.size(); ++i) {
        const velk::MapRoutePoint& p = m_route[i];
        // A number the page could not read ("nan", "inf") would lose the whole route.
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude) || !std::isfinite(p.speed) ||
            !std::isfinite(p.seconds))
            continue;
        if (script.back() != u'[') script += u',';
        script +=
            QStringLiteral("[%1,%2,%3,%4]")
                .arg(QString::number(p.latitude, 'f', 6), QString::number(p.longitude, 'f', 6),
                     QString::number(p.speed, 'f', 1), QString::number(p.seconds, 'f', 2));
    }
    script += m_routeMph ? QStringLiteral("],\"mph\")") : QStringLiteral("],\"km/h\")");
    RunPageScript(script);
    velk::LogEvent(QStringLiteral("map route %1").arg(m_route.size()));
}

bool CRearViewerDlg::RunPageScript(const QString& script) {
    if (script.isEmpty() || !mapViewUsable()) return false;
    m_webView->runScript(script);
    return true;
}

void CRearViewerDlg::OnTelemetryMessage(const std::string& text) {
    if (m_viewerMode == 1) return;
    const std::uint32_t tick = m_tick();
    if (std::uint32_t(tick - velk::Globals().lastMapMoveTick) < kMapMoveIntervalMs) return;
    const velk::TelemetryRecord record = velk::scanMapLine(text).record;
    if (!velk::mapUsesPosition(record)) return;
    // A position off the globe (NaN, infinite, a latitude of 91) is as unusable as a missing
    // fix: no script, and the interval does not restart.
    if (!positionInRange(record.latitude, record.longitude)) return;

    // The C locale's six decimals whatever the process locale: a decimal comma would split
    // each number in two.
    const QString latitude = QString::number(record.latitude, 'f', 6);
    const QString longitude = QString::number(record.longitude, 'f', 6);
    if (m_routeResetPending && mapViewUsable()) {
        m_routeResetPending = false;
        RunPageScript(QString::fromLatin1(kResetScript));
    }
    if (RunPageScript(QStringLiteral("MapMove(%1,%2)").arg(latitude, longitude)))
        velk::LogEvent(QStringLiteral("mapmove %1 %2").arg(latitude, longitude));
    velk::Globals().lastMapMoveTick = tick;
}

bool CRearViewerDlg::event(QEvent* event) {
    if (event->type() != velk::PostedMessageEvent::eventType())
        return velk::PanelWidget::event(event);
    const velk::WindowMessage& message = static_cast<velk::PostedMessageEvent*>(event)->message;
    if (message.id == velk::MsgMapTelemetry && message.text) OnTelemetryMessage(*message.text);
    return true;
}

bool CRearViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && m_mapWindow &&
        watched == m_mapWindow->windowHandle() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    return velk::PanelWidget::eventFilter(watched, event);
}

void CRearViewerDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPanelGround);
    if (m_viewerMode == 1 || (m_mapLoaded == 1 && !m_mapFailed && !m_tilesFailing))
        velk::drawResource(painter, kRearCameraGround, 0, kVideoTop);
    else
        velk::drawResource(painter, kNoNetworkGround, 0, kMapTop);
}
