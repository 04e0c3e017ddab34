#pragma once
// The side panel: the rear camera's picture (Viewer mode) or a web map that follows the vehicle
// (Map mode), below two caption bars that switch between them.
//
// Everything here runs on the user-interface thread, except SelectViewerMode, which may be
// called from any thread and hands itself over. The web view and its processes are created only
// when Map mode is first on screen with a network connection: a viewer that starts offline or
// stays in Viewer mode never loads the web engine (its plugin) nor starts it.

#include "PanelWidget.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CGdipButton;

namespace velk {
class MapView;

// One point of a recording's route: its moment in the recording, where, and how fast.
struct MapRoutePoint {
    double seconds = 0;
    double latitude = 0;
    double longitude = 0;
    double speed = 0; // in the route's unit
};
} // namespace velk

class CRearViewerDlg : public velk::PanelWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 288;
    // Positions reach the page at most this often.
    static constexpr std::uint32_t kMapMoveIntervalMs = 500;

    explicit CRearViewerDlg(QWidget* parent);
    ~CRearViewerDlg() override;

    // Folder the map pages are read from; by default share/velk-viewer/html beside the
    // executable's folder, else html/ beside the executable. Set it before Initialise.
    void setPageFolder(const QString& folder);
    // Folder of the web map's plugin; by default lib/velk-viewer beside the executable's folder.
    // Set it before the map is first shown.
    void setPluginFolder(const QString& folder);

    // Called once by the owner, before or after the panel is shown: chooses the captions by
    // Globals().uiLanguage, publishes Globals().rearVideoHost (the X11 window of the video host)
    // and Globals().mapPanel (this panel's message handle), checks the connection once and lays
    // the panel out in Map mode.
    void Initialise();

    // A recording was opened: with a rear picture the switch button is enabled and Viewer mode
    // shown, without one the button is disabled and Map mode shown. Starts a new route on the
    // map. Callable from any thread; off the user-interface thread it queues itself and returns
    // at once.
    void SelectViewerMode(bool hasRearPicture);

    // Nothing plays any more (the card was pulled): the second camera's last picture goes and
    // the video host shows the placeholder until a recording with a second camera plays.
    void ClearRearPicture();

    // The main window swapped the two pictures: the top bar shows the other camera's caption.
    void ToggleCameraCaption();

    // Runs script in the displayed page; returns whether it was handed to a page. An empty
    // script, no page or a page whose process has ended runs nothing. The script's result and
    // errors are discarded.
    bool RunPageScript(const QString& script);

    // The whole route of the recording that plays (speeds in mph when mph, else km/h), drawn
    // under the route driven so far; kept for a page that loads later. Empty: no route.
    void ShowRoute(std::vector<velk::MapRoutePoint> points, bool mph);
    std::size_t routePoints() const { return m_route.size(); }

    // One telemetry line of the current moment (message 1047).
    virtual void OnTelemetryMessage(const std::string& text);

    // The page for a user-interface language, inside the page folder.
    static QString PageFileName(std::uint16_t uiLanguage);
    // Whether the computer has a network connection. VELK_NETWORK=online|offline decides when
    // set; otherwise the system's reachability where a backend answers, else online.
    static bool NetworkConnected();

    bool viewerMode() const { return m_viewerMode == 1; }
    bool mapLoaded() const { return m_mapLoaded == 1; }
    // The web engine could not be loaded, the page's render process ended, or the tile
    // server's name cannot be resolved; the panel shows the no-network picture in Map mode.
    bool mapFailed() const { return m_mapFailed; }
    // Every tile of the page's view failed and none has loaded since: Map mode shows the
    // no-network picture while the page, still running, waits for tiles of a later view.
    bool tilesFailing() const { return m_tilesFailing; }
    QUrl pageUrl() const { return m_pageUrl; }
    // The web view (a QWebEngineView of the plugin), null until the map was first shown.
    QWidget* webView() const;
    // The native window the view's window is set into; shown exactly when the map is.
    QWidget* mapHost() const { return m_mapHost; }
    QWidget* videoHost() const;
    CGdipButton* topBar() const { return m_topBar; }
    CGdipButton* mapBar() const { return m_mapBar; }

    // The millisecond tick the move interval is measured on (a monotonic clock by default).
    void setTickSource(std::function<std::uint32_t()> tick);

signals:
    // Enables or disables the main window's camera switch button.
    void switchButtonEnabled(bool enabled);
    // The web view was created and asked for the page.
    void mapViewCreated();
    // The page finished loading (false: it could not be loaded).
    void mapPageLoaded(bool ok);
    // A click on the route chose this moment of the recording that plays.
    void routeClicked(double seconds);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class VideoPanel;

    void selectViewer();
    void selectMap();
    void loadCaptions();
    void scheduleMapView();
    void createMapView();
    void onRenderProcessEnded();
    void checkTileServerName(const QByteArray& tiles);
    void onTilesFailing(bool failing);
    // A page that takes scripts; shown in Map mode unless its tiles fail.
    bool mapViewUsable() const;
    // Hands the kept route to a loaded page.
    void sendRoute();

    CGdipButton* m_topBar = nullptr;    // 1018
    CGdipButton* m_mapBar = nullptr;    // 1020
    VideoPanel* m_videoPanel = nullptr; // holds 1022 at its (0,0)
    QWidget* m_mapHost = nullptr;       // native, holds the view's window
    QWidget* m_mapWindow = nullptr;     // the view's own top-level window
    velk::MapView* m_webView = nullptr; // 1063, created on first need, a child of m_mapWindow

    int m_viewerMode = 0; // 1 Viewer mode, 0 Map mode
    int m_mapLoaded = 0;  // 1 when a page is to be shown (a connection at Initialise)
    // For good: no web engine, no render process or no name for the tile server.
    bool m_mapFailed = false;
    // Until a tile loads again, as the page tells.
    bool m_tilesFailing = false;
    bool m_initialised = false;
    std::uintptr_t m_handle = 0; // this panel's message handle, published as mapPanel
    bool m_mapViewScheduled = false;
    bool m_routeResetPending = false;
    bool m_pageReady = false; // the page loaded: scripts reach its functions
    std::vector<velk::MapRoutePoint> m_route;
    bool m_routeMph = false;
    bool m_cameraSwitched = false; // an odd number of camera switches
    int m_topCaption = 0;
    int m_topCaptionSwitched = 0;
    int m_mapCaption = 0;
    QString m_pageFolder;
    QString m_pluginFolder;
    QUrl m_pageUrl;
    std::function<std::uint32_t()> m_tick;
};
