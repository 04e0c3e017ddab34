// The side panel on a real X server with a real web view: pages by language, the two modes and
// their bars, the move interval, bad input, a render process that dies, tiles that fail, and the
// hosts it publishes.

#include "CRearViewerDlg.h"
#include "MapTestSupport.h"
#include "TileServer.h"

#include "AppGlobals.h"
#include "CGdipButton.h"
#include "QtMessagePoster.h"
#include "Resources.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <thread>

using namespace velk;
using namespace velk::test;

namespace {

// Drives the rear-viewer side panel end to end against a live web view and a local tile server,
// checking which page each interface language opens, how the top and map bars switch between Map
// and Viewer modes, how often telemetry may move the map, and what the panel shows when the page,
// the render process, the web-engine plugin or the tiles fail. The fixture resets the shared
// globals and points the panel at the local tile server before each test. Its helpers open a
// panel, feed telemetry at a chosen tick, click a bar and grab the screen. Every test then reads
// the panel's state, the page's reported state, the log and the pixels on screen.
constexpr double kSeoulLatitude = 37.566522;
constexpr double kSeoulLongitude = 126.977990;

// Counts any visible top-level QDialog, so a stray alert or confirm raised by page script fails
// the tests that call this.
bool AnyMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w)) return true;
    return false;
}

class MapPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // Static so the poster outlives every panel of every test; the panel posts through it
        // after SetUp.
        static QtMessagePoster poster;
        SetMessagePoster(&poster);
        AppGlobals& g = Globals();
        // Each test starts in language 1033 with no move yet, and with both published handles
        // zeroed, so PublishesItsHosts can tell that the panel itself wrote them.
        g.uiLanguage = 1033;
        g.lastMapMoveTick = 0;
        g.mapPanel = 0;
        g.rearVideoHost = 0;
        // Online with tiles from the fixture's own server; tests that need another network state
        // or tile source overwrite these before opening a panel.
        qputenv("VELK_NETWORK", "online");
        qputenv("VELK_MAP_TILES", m_tiles.tileTemplate().toUtf8());
    }

    void TearDown() override {
        // The panel goes first, then queued events run, so nothing from this panel reaches the
        // next test's fresh globals.
        m_panel.reset();
        QCoreApplication::processEvents();
    }

    // A shown, initialised panel reading pages from folder; with waitForPage, returns once the
    // page has loaded (or failed to).
    CRearViewerDlg* open(const QString& folder = BuiltPageFolder(), bool waitForPage = true) {
        m_panel = std::make_unique<CRearViewerDlg>(nullptr);
        m_panel->setPageFolder(folder);
        m_panel->setPluginFolder(BuiltPluginFolder());
        m_panel->setTickSource([this] { return m_tick; });
        m_panel->move(40, 40);
        // -1 means the page has not reported yet; the shared pointer keeps the flag alive as long
        // as the connection that writes it.
        auto loaded = std::make_shared<int>(-1);
        QObject::connect(m_panel.get(), &CRearViewerDlg::mapPageLoaded,
                         [loaded](bool ok) { *loaded = ok ? 1 : 0; });
        m_panel->show();
        m_panel->Initialise();
        if (waitForPage) {
            // Waits for a load result of either kind, so a failing page still returns and the
            // caller checks what it needs.
            EXPECT_TRUE(WaitUntil([&] { return *loaded >= 0; }, 30000)) << "no page load";
            // The tiles of the first view come in after the load.
            WaitUntil([] { return false; }, 200);
        }
        return m_panel.get();
    }

    // Posts line at the given tick.
    void postAt(std::uint32_t tick, const std::string& line) {
        // The panel's tick source reads m_tick, so setting it first makes the line arrive at
        // exactly this tick.
        m_tick = tick;
        PostTelemetry(line);
    }

    // Yields -1 when the page reports no move count, for example when no page script ran.
    int pageMoves() { return PageState(m_panel->webView()).value("moves", -1).toInt(); }

    void click(QWidget* bar) {
        // The point (180, 20) falls inside both bars, which are 360 wide and 43 high.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(180, 20));
        QCoreApplication::processEvents();
    }

    QImage screen() {
        QCoreApplication::processEvents();
        // A predicate that never holds turns WaitUntil into a pause, here long enough for a
        // repaint to reach the screen.
        WaitUntil([] { return false; }, 150);
        return ScreenPixels(m_panel.get());
    }

    TileServer m_tiles;
    // Counts milliseconds, and every postAt overwrites it.
    std::uint32_t m_tick = 100000;
    std::unique_ptr<CRearViewerDlg> m_panel;
};

// --- Pages and captions by language -----------------------------------------------------------

TEST_F(MapPanel, OpensThePageOfTheLanguage) {
    struct Case {
        std::uint16_t language;
        const char* page;
        const char* htmlLanguage;
        const char* zoomInLabel;
    };
    // Each language number is paired with the page, the html lang attribute and the zoom-in
    // tooltip it must produce; 1031 is expected to get the same English page as 1033.
    const Case cases[] = {
        {1042, "googlemap_kr.html", "ko", "확대"},    {1033, "googlemap_en.html", "en", "Zoom in"},
        {1041, "openstreetmap.html", "ja", "拡大"},   {2052, "baidumap.html", "zh-CN", "放大"},
        {1031, "googlemap_en.html", "en", "Zoom in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Globals().uiLanguage = c.language;
        CRearViewerDlg* panel = open();
        EXPECT_EQ(panel->pageUrl().fileName(), QString::fromLatin1(c.page));
        ASSERT_NE(panel->webView(), nullptr);
        EXPECT_EQ(Evaluate(panel->webView(), "document.documentElement.lang").toString(),
                  QString::fromLatin1(c.htmlLanguage));
        EXPECT_EQ(Evaluate(panel->webView(), "document.querySelector('.leaflet-control-zoom-in')"
                                             ".title")
                      .toString(),
                  QString::fromUtf8(c.zoomInLabel));
        // Every page must take its tile address from VELK_MAP_TILES rather than a built-in one.
        EXPECT_EQ(PageState(panel->webView()).value("tiles").toString(), m_tiles.tileTemplate());
        // Destroys this language's panel before the next case opens its own.
        m_panel.reset();
    }
}

TEST_F(MapPanel, CaptionsFollowTheLanguageAndTheCameraSwitch) {
    struct Case {
        std::uint16_t language;
        int second, front, map;
    };
    const Case cases[] = {{1042, 217, 271, 216}, {1033, 254, 272, 247}, {2052, 254, 272, 247}};
    // Offline, so no web view is made and there is no page load to wait for; the bars alone are
    // compared.
    qputenv("VELK_NETWORK", "offline");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Globals().uiLanguage = c.language;
        CRearViewerDlg* panel = open(BuiltPageFolder(), false);
        const auto shows = [](CGdipButton* bar, int number) {
            // Compares the bar's own rendering pixel for pixel with the caption bitmap, both
            // converted to RGB32 so a differing alpha format does not matter.
            return bar->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
                   resourceImage(number, ResourceType::Bitmap)
                       .convertToFormat(QImage::Format_RGB32);
        };
        EXPECT_TRUE(shows(panel->mapBar(), c.map));
        EXPECT_TRUE(shows(panel->topBar(), c.second));
        panel->ToggleCameraCaption();
        EXPECT_TRUE(shows(panel->topBar(), c.front));
        EXPECT_TRUE(panel->topBar()->isVisible());
        // A second toggle must return to the first caption, so the switch flips between two
        // states.
        panel->ToggleCameraCaption();
        EXPECT_TRUE(shows(panel->topBar(), c.second));
        m_panel.reset();
    }
}

// --- Modes ------------------------------------------------------------------------------------

TEST_F(MapPanel, OfflineShowsTheNoNetworkPictureAndNeverAWebView) {
    qputenv("VELK_NETWORK", "offline");
    CRearViewerDlg* panel = open(BuiltPageFolder(), false);
    const QImage noNetwork = resourceImage(261);
    // The panel is 360 by 288; its two 43-pixel bars take the top 86 rows, leaving 202 rows (86 +
    // 202 = 288) for the map or the picture.
    const QRect below(0, 86, 360, 202);
    EXPECT_FALSE(panel->mapLoaded());
    EXPECT_FALSE(panel->viewerMode());
    EXPECT_GT(ShareLike(screen(), below, noNetwork), 0.95);
    EXPECT_TRUE(panel->mapBar()->isVisible());

    // A click on the bar of the mode already shown changes nothing, and the map bar stays right
    // under the top bar.
    click(panel->mapBar()); // the mode already shown
    EXPECT_FALSE(panel->viewerMode());
    EXPECT_EQ(panel->mapBar()->y(), 43);
    EXPECT_GT(ShareLike(screen(), below, noNetwork), 0.95);

    click(panel->topBar());
    EXPECT_TRUE(panel->viewerMode());
    EXPECT_TRUE(panel->videoHost()->isVisible());
    // In Viewer mode the video host fills the space from row 43 and pushes the map bar to row 245
    // (43 + 202), so the map bar ends on row 288.
    EXPECT_EQ(panel->videoHost()->mapTo(panel, QPoint(0, 0)), QPoint(0, 43));
    EXPECT_EQ(panel->mapBar()->y(), 245);

    click(panel->mapBar());
    EXPECT_FALSE(panel->viewerMode());
    EXPECT_FALSE(panel->videoHost()->isVisible());
    EXPECT_GT(ShareLike(screen(), below, noNetwork), 0.95);
    // Even after a round trip through both modes, offline never creates a web view.
    EXPECT_EQ(panel->webView(), nullptr);
}

TEST_F(MapPanel, ViewerModeRunsNoScriptAndTheWebViewWaitsForMapMode) {
    LogCapture log;
    m_panel = std::make_unique<CRearViewerDlg>(nullptr);
    m_panel->setPageFolder(BuiltPageFolder());
    m_panel->setPluginFolder(BuiltPluginFolder());
    m_panel->setTickSource([this] { return m_tick; });
    m_panel->Initialise();
    // Viewer mode is chosen before the panel is first shown, so no page should load at show time.
    m_panel->SelectViewerMode(true); // a two-camera recording before the panel was ever shown
    m_panel->show();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(m_panel->webView(), nullptr);

    for (int i = 0; i < 4; ++i)
        postAt(200000 + 1000 * i, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
    EXPECT_TRUE(log.lines({"mapmove"}).isEmpty());

    auto loaded = std::make_shared<bool>(false);
    QObject::connect(m_panel.get(), &CRearViewerDlg::mapPageLoaded,
                     [loaded](bool) { *loaded = true; });
    click(m_panel->mapBar());
    ASSERT_NE(m_panel->webView(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return *loaded; }, 30000));
    // Telemetry that arrived in Viewer mode is not replayed into the freshly loaded page.
    EXPECT_EQ(pageMoves(), 0);
    // 7000 ticks after the last viewer-mode line, so the move interval cannot block this move.
    postAt(210000, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
    EXPECT_EQ(pageMoves(), 1);

    click(m_panel->topBar());
    for (int i = 1; i <= 3; ++i)
        postAt(210000 + 1000 * i, TelemetryLine(kSeoulLatitude + 0.001 * i, kSeoulLongitude));
    EXPECT_EQ(pageMoves(), 1);
    // The log must hold the mode changes and exactly one move, in this order, with the coordinates
    // written to six decimals.
    EXPECT_EQ(
        log.lines({"mode", "mapmove"}),
        QStringList({"mode viewer", "mode map", "mapmove 37.566522 126.977990", "mode viewer"}));
}

TEST_F(MapPanel, ARecordingSelectsTheModeFromTheReadThread) {
    CRearViewerDlg* panel = open();
    QSignalSpy switchButton(panel, &CRearViewerDlg::switchButtonEnabled);
    postAt(300000, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
    postAt(301000, TelemetryLine(kSeoulLatitude + 0.0005, kSeoulLongitude));
    EXPECT_EQ(PageState(panel->webView()).value("routePoints").toInt(), 2);

    std::thread([panel] { panel->SelectViewerMode(true); }).join();
    // A call from another thread only queues the change, so the mode is still unchanged straight
    // after join.
    EXPECT_FALSE(panel->viewerMode()); // only the user-interface thread writes the mode
    ASSERT_TRUE(WaitUntil([&] { return panel->viewerMode(); }));
    // The switch-button signal fires once per mode change and carries whether Viewer mode is now
    // on.
    ASSERT_EQ(switchButton.count(), 1);
    EXPECT_EQ(switchButton.at(0).at(0).toBool(), true);
    EXPECT_TRUE(panel->videoHost()->isVisible());
    EXPECT_FALSE(panel->mapHost()->isVisible());

    // A one-camera recording shows the map even though the user was in Viewer mode, and its
    // route starts afresh.
    std::thread([panel] { panel->SelectViewerMode(false); }).join();
    ASSERT_TRUE(WaitUntil([&] { return !panel->viewerMode(); }));
    ASSERT_EQ(switchButton.count(), 2);
    EXPECT_EQ(switchButton.at(1).at(0).toBool(), false);
    EXPECT_TRUE(panel->mapHost()->isVisible());
    EXPECT_FALSE(panel->videoHost()->isVisible());
    EXPECT_EQ(PageState(panel->webView()).value("routePoints").toInt(), 0);
}

// Records which top-level window each key press is delivered in.
class KeyWitness : public QObject {
public:
    // Returns false so every event still reaches its target; only the target's top-level window is
    // recorded.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType())
            windows.insert(static_cast<QWidget*>(watched)->window());
        return false;
    }
    QSet<QWidget*> windows;
};

TEST_F(MapPanel, AClickOnTheMapLeavesTheKeyboardWithTheMainWindow) {
    QWidget main;
    main.setGeometry(0, 0, 1080, 645);
    // Gives the main window a focus target of its own before the map is clicked.
    auto* other = new QLineEdit(&main);
    other->setGeometry(10, 10, 200, 30);
    // The panel is a child of the main window, which is why focus and the active window can differ
    // after the click.
    m_panel = std::make_unique<CRearViewerDlg>(&main);
    m_panel->setPageFolder(BuiltPageFolder());
    m_panel->setPluginFolder(BuiltPluginFolder());
    m_panel->move(720, 42);
    bool loaded = false;
    QObject::connect(m_panel.get(), &CRearViewerDlg::mapPageLoaded, [&](bool) { loaded = true; });
    main.show();
    m_panel->Initialise();
    ASSERT_TRUE(WaitUntil([&] { return loaded; }, 30000));
    main.activateWindow();
    other->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &main; }));

    // A person's click through the X server, in the middle of the map.
    const QPoint at = m_panel->mapToGlobal(QPoint(100, 200));
    // xdotool sends the click through the X server, so it takes the path a real mouse does rather
    // than a synthetic Qt event.
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()),
                                            QString::number(at.y()), "click", "1"}),
              0);
    EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == m_panel.get(); }, 5000));
    // Focus moves into the panel, yet the main window must stay the active one.
    EXPECT_EQ(QApplication::activeWindow(), &main);

    KeyWitness witness;
    qApp->installEventFilter(&witness);
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "Right"}), 0);
    EXPECT_TRUE(WaitUntil([&] { return !witness.windows.isEmpty(); }, 5000));
    qApp->removeEventFilter(&witness);
    // The Right key press must be delivered only in the main window.
    EXPECT_EQ(witness.windows, QSet<QWidget*>({&main}));
    // The panel must go before the main window: the main window deletes its children when
    // destroyed, and the unique pointer would then delete the same panel again.
    m_panel.reset();
}

// A route given before the page has loaded reaches it once it has, less the points the page
// could not read; a person's click on it names the moment of the point clicked; an empty route
// takes it away.
TEST_F(MapPanel, TheWholeRouteIsDrawnAndAClickOnItNamesItsMoment) {
    m_panel = std::make_unique<CRearViewerDlg>(nullptr);
    m_panel->setPageFolder(BuiltPageFolder());
    m_panel->setPluginFolder(BuiltPluginFolder());
    m_panel->move(40, 40);
    bool loaded = false;
    QObject::connect(m_panel.get(), &CRearViewerDlg::mapPageLoaded, [&](bool) { loaded = true; });
    std::vector<double> clicked;
    QObject::connect(m_panel.get(), &CRearViewerDlg::routeClicked,
                     [&](double seconds) { clicked.push_back(seconds); });
    // One NaN-latitude point is slipped in at index 5 among 41 good points (0 to 40), making 42
    // given and 41 expected on the page.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<MapRoutePoint> route;
    for (int i = 0; i <= 40; ++i)
        route.push_back({i * 0.5, kSeoulLatitude, kSeoulLongitude + 0.00005 * i, 10.0 + i});
    route.insert(route.begin() + 5, MapRoutePoint{2.6, nan, kSeoulLongitude, 30});
    // The route is handed over before the panel is shown or initialised, so the panel must keep it
    // until the page has loaded.
    m_panel->ShowRoute(route, false);
    m_panel->show();
    m_panel->Initialise();
    ASSERT_TRUE(WaitUntil([&] { return loaded; }, 30000));
    ASSERT_TRUE(WaitUntil(
        [&] { return PageState(m_panel->webView()).value("wholeRoutePoints").toInt() == 41; }));

    // Index 30 counts only the points the page kept, so its moment is 30 × 0.5 = 15.0 seconds.
    const QVariantMap point = Evaluate(m_panel->webView(), "MapRoutePoint(30)").toMap();
    ASSERT_TRUE(point.contains("x")) << "no point 30";
    EXPECT_DOUBLE_EQ(point.value("seconds").toDouble(), 15.0);
    // The map's box lies below the two bars.
    const QPoint at =
        m_panel->mapToGlobal(QPoint(int(std::lround(point.value("x").toDouble())),
                                    86 + int(std::lround(point.value("y").toDouble()))));
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()),
                                            QString::number(at.y()), "click", "1"}),
              0);
    ASSERT_TRUE(WaitUntil([&] { return !clicked.empty(); }, 5000));
    // The allowed error of 0.51 admits the nearest neighbour, 0.5 seconds away, but nothing
    // further.
    EXPECT_NEAR(clicked.back(), 15.0, 0.51) << "the nearest point's moment";

    // An empty route must remove the drawn route rather than be ignored.
    m_panel->ShowRoute({}, false);
    EXPECT_TRUE(WaitUntil(
        [&] { return PageState(m_panel->webView()).value("wholeRoutePoints").toInt() == 0; }));
    m_panel.reset();
}

// --- The move interval and bad input ----------------------------------------------------------

TEST_F(MapPanel, MovesTheMapAtMostEvery500Milliseconds) {
    const std::string usable = TelemetryLine(kSeoulLatitude, kSeoulLongitude);
    const std::string further = TelemetryLine(kSeoulLatitude + 0.0004, kSeoulLongitude + 0.0003);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        std::uint32_t tick;
        std::string line;
        bool moves;
    };
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    // With moves at 1000 and a 500 ms interval: 1300 is too soon, while 1500 and later may move. A
    // line without a fix, off the globe, NaN, infinite, empty or not telemetry at all neither
    // moves the map nor restarts the interval. The wrap case moves because the unsigned difference
    // 0x10 − 0xfffffe00 is 0x210, that is 528 ms.
    const Scenario scenarios[] = {
        {"300 ms after a move is too soon, 600 ms is not",
         {{1000, usable, true}, {1300, further, false}, {1600, further, true}}},
        {"a record without a fix does not restart the interval",
         {{1000, usable, true}, {1300, TelemetryLine(1, 2, 1), false}, {1500, further, true}}},
        {"positions off the globe do not move the map nor restart the interval",
         {{1000, usable, true},
          {1500, TelemetryLine(91, kSeoulLongitude), false},
          {1510, TelemetryLine(kSeoulLatitude, 181), false},
          {1520, TelemetryLine(nan, kSeoulLongitude), false},
          {1530, "22,1956,0,0,0/0,3,8,inf,126.9,341/0,0,0,0,0,0,0,0,0", false},
          {1540, "", false},
          {1550, "not telemetry at all", false},
          {1700, further, true}}},
        {"the tick wraps around", {{0xfffffe00u, usable, true}, {0x00000010u, further, true}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Clears the shared last-move tick, which would otherwise carry the previous scenario's
        // tick into this one.
        Globals().lastMapMoveTick = 0;
        LogCapture log;
        CRearViewerDlg* panel = open();
        int expected = 0;
        for (const Step& step : s.steps) {
            postAt(step.tick, step.line);
            expected += step.moves ? 1 : 0;
            EXPECT_EQ(pageMoves(), expected) << "at tick " << step.tick;
        }
        EXPECT_EQ(log.lines({"mapmove"}).size(), expected);
        // Every scenario ends on the further position, so the pin must sit there and not at any
        // rejected one.
        const QVariantList at = PageState(panel->webView()).value("vehicle").toList();
        ASSERT_EQ(at.size(), 2);
        EXPECT_NEAR(at[0].toDouble(), kSeoulLatitude + 0.0004, 1e-9);
        EXPECT_NEAR(at[1].toDouble(), kSeoulLongitude + 0.0003, 1e-9);
        EXPECT_FALSE(AnyMessageBox());
        m_panel.reset();
    }
}

TEST_F(MapPanel, BrokenPagesMoveNothingAndShowNothing) {
    struct Case {
        const char* name;
        // With a null html no file is written, so the folder has no page for the default language
        // 1033.
        const char* html; // nullptr: no page file at all
    };
    const Case cases[] = {
        {"missing page", nullptr},
        {"page without MapMove", "<html><body>no map here</body></html>"},
        {"page whose MapMove fails",
         "<html><body><script>function MapMove(a, b) { alert('x'); confirm('y');"
         " throw new Error('broken'); }</script></body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        if (c.html) {
            QFile page(folder.filePath("googlemap_en.html"));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write(c.html);
        }
        Globals().lastMapMoveTick = 0;
        CRearViewerDlg* panel = open(folder.path());
        for (int i = 0; i < 3; ++i)
            postAt(400000 + 600 * i, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
        // Every script has been through the page once a later one answers.
        EXPECT_EQ(Evaluate(panel->webView(), "1 + 1").toInt(), 2);
        // A page that is missing, lacks MapMove or throws in it does not count as a map failure.
        EXPECT_FALSE(panel->mapFailed());
        EXPECT_FALSE(AnyMessageBox());
        const QUrl shown = AsWebView(panel->webView())->url();
        // The view must never have navigated away to a remote address.
        EXPECT_TRUE(shown.isEmpty() || shown.isLocalFile()) << shown.toString().toStdString();
        m_panel.reset();
    }
}

TEST_F(MapPanel, ARenderProcessThatDiesLeavesTheNoNetworkPicture) {
    LogCapture log;
    CRearViewerDlg* panel = open();
    postAt(500000, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
    ASSERT_EQ(pageMoves(), 1);
    const qint64 renderer = AsWebView(panel->webView())->page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ::kill(pid_t(renderer), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return panel->mapFailed(); }));

    const QRect below(0, 86, 360, 202);
    EXPECT_FALSE(panel->mapHost()->isVisible());
    EXPECT_GT(ShareLike(screen(), below, resourceImage(261)), 0.95);
    postAt(501000, TelemetryLine(kSeoulLatitude + 0.001, kSeoulLongitude));
    // After the renderer is gone, new telemetry is no longer logged as a move, so the count stays
    // at the single earlier one.
    EXPECT_EQ(log.lines({"mapmove"}).size(), 1);

    // The rest of the panel goes on.
    click(panel->topBar());
    EXPECT_TRUE(panel->viewerMode());
    EXPECT_TRUE(panel->videoHost()->isVisible());
    click(panel->mapBar());
    EXPECT_FALSE(panel->viewerMode());
    // Coming back to Map mode does not bring the dead view back; the no-network picture stays.
    EXPECT_FALSE(panel->mapHost()->isVisible());
    EXPECT_GT(ShareLike(screen(), below, resourceImage(261)), 0.95);
    EXPECT_FALSE(AnyMessageBox());
}

// Without its plugin (a library of the web engine missing) the map is as good as offline: the
// no-network picture, one line in the log, and the rest of the panel goes on.
TEST_F(MapPanel, AWebEngineThatCannotBeLoadedLeavesTheNoNetworkPicture) {
    LogCapture log;
    m_panel = std::make_unique<CRearViewerDlg>(nullptr);
    m_panel->setPageFolder(BuiltPageFolder());
    // A plugin folder that does not exist stands for a web engine whose library cannot load.
    m_panel->setPluginFolder(QStringLiteral("/nonexistent/velk-viewer"));
    m_panel->setTickSource([this] { return m_tick; });
    m_panel->move(40, 40);
    m_panel->show();
    m_panel->Initialise();
    ASSERT_TRUE(WaitUntil([&] { return m_panel->mapFailed(); }));
    EXPECT_EQ(m_panel->webView(), nullptr);
    // The failure is logged once, not once per attempt.
    EXPECT_EQ(log.lines({"map plugin "}).size(), 1);
    EXPECT_GT(ShareLike(screen(), QRect(0, 86, 360, 202), resourceImage(261)), 0.95);
    postAt(500000, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
    EXPECT_TRUE(log.lines({"mapmove"}).empty());
    click(m_panel->topBar());
    EXPECT_TRUE(m_panel->viewerMode());
    EXPECT_TRUE(m_panel->videoHost()->isVisible());
    EXPECT_FALSE(AnyMessageBox());
}

// A way to the internet but no name resolution: the connection check says online, yet no tile
// can come. Map mode shows the no-network picture, not an empty grey map.
TEST_F(MapPanel, ATileServerWithoutANameShowsTheNoNetworkPicture) {
    // The .invalid domain never resolves, so the tile fetches fail while the network check still
    // says online.
    qputenv("VELK_MAP_TILES", "http://tiles.velk-test.invalid/{z}/{x}/{y}.png");
    CRearViewerDlg* panel = open(BuiltPageFolder(), false);
    // mapLoaded is already true straight after open, before any wait, so it tells that the online
    // path was taken, not that tiles arrived.
    EXPECT_TRUE(panel->mapLoaded());
    ASSERT_TRUE(WaitUntil([&] { return panel->mapFailed(); }, 30000));
    // The map host may not exist at all here, so it is checked for null before its visibility is
    // read.
    EXPECT_FALSE(panel->mapHost() && panel->mapHost()->isVisible());
    EXPECT_GT(ShareLike(screen(), QRect(0, 86, 360, 202), resourceImage(261)), 0.95);
}

// Tiles that cannot be had for any other reason leave no empty grey map either: once a view's
// tiles have all failed, Map mode shows the no-network picture. A view where some tiles load is a
// map, even with holes.
TEST_F(MapPanel, TilesThatAllFailShowTheNoNetworkPicture) {
    struct Case {
        const char* name;
        TileServer::Mode mode;
        // A share of 0 means the no-network picture is expected, with the tiles counted as
        // failing.
        double tileShare; // 0: the no-network picture, else at least this share of tile colour
    };
    const Case cases[] = {
        {"nothing listens on the port", TileServer::Mode::Refused, 0},
        {"404 for every tile", TileServer::Mode::NotFound, 0},
        {"500 for every tile", TileServer::Mode::ServerError, 0},
        {"404 for every other tile", TileServer::Mode::SomeNotFound, 0.2},
        {"every tile served", TileServer::Mode::Tiles, 0.4},
    };
    const QRect below(0, 86, 360, 202);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_tiles.setMode(c.mode);
        Globals().lastMapMoveTick = 0;
        CRearViewerDlg* panel = open();
        ASSERT_NE(panel->webView(), nullptr);
        postAt(600000, TelemetryLine(kSeoulLatitude, kSeoulLongitude));
        // The pin still moves even when every tile fails; only what is shown differs.
        ASSERT_EQ(pageMoves(), 1); // the pin is on the map
        if (c.tileShare == 0) {
            EXPECT_TRUE(WaitUntil(
                [&] { return ShareLike(screen(), below, resourceImage(261)) > 0.95; }, 20000));
            EXPECT_TRUE(panel->tilesFailing());
            EXPECT_FALSE(panel->mapHost()->isVisible());
        } else {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return ColourShare(screen(), below, TileServer::kTileColour, 10) > c.tileShare;
                },
                20000));
            // Every tile of the view has answered by now; the map stays.
            WaitUntil([] { return false; }, 1000);
            EXPECT_FALSE(panel->tilesFailing());
            EXPECT_TRUE(panel->mapHost()->isVisible());
            EXPECT_GT(ColourShare(screen(), below, TileServer::kTileColour, 10), c.tileShare);
        }
        EXPECT_FALSE(AnyMessageBox());
        m_panel.reset();
    }
}

// A tile server that answers again brings the map back with the next view's tiles.
TEST_F(MapPanel, TheMapComesBackWhenTilesLoadAgain) {
    LogCapture log;
    // The panel opens with every tile answering 500, so it starts on the no-network picture.
    m_tiles.setMode(TileServer::Mode::ServerError);
    CRearViewerDlg* panel = open();
    const QRect below(0, 86, 360, 202);
    ASSERT_TRUE(
        WaitUntil([&] { return ShareLike(screen(), below, resourceImage(261)) > 0.95; }, 20000));

    m_tiles.setMode(TileServer::Mode::Tiles);
    // Moving 0.05 degrees brings a new view whose tiles are fetched again, this time from a
    // working server.
    postAt(700000, TelemetryLine(kSeoulLatitude + 0.05, kSeoulLongitude + 0.05));
    EXPECT_TRUE(WaitUntil(
        [&] { return ColourShare(screen(), below, TileServer::kTileColour, 10) > 0.4; }, 20000));
    EXPECT_TRUE(panel->mapHost()->isVisible());
    // One line as the tiles start failing and one as they come back, with nothing repeated in
    // between.
    EXPECT_EQ(log.lines({"map tiles"}), QStringList({"map tiles failing", "map tiles back"}));
}

TEST_F(MapPanel, PublishesItsHosts) {
    qputenv("VELK_NETWORK", "offline");
    CRearViewerDlg* panel = open(BuiltPageFolder(), false);
    // The panel publishes its video host's native window and its own poster handle in the shared
    // globals.
    EXPECT_EQ(Globals().rearVideoHost, WindowHandle(panel->videoHost()->winId()));
    EXPECT_EQ(Globals().mapPanel, QtMessagePoster::HandleOf(panel));
    EXPECT_EQ(panel->objectName(), QStringLiteral("map"));
    EXPECT_EQ(panel->size(), QSize(360, 288));
    m_panel.reset();
    // Destroying the panel must zero both handles, so nothing can reach a panel that is gone.
    EXPECT_EQ(Globals().rearVideoHost, WindowHandle(0));
    EXPECT_EQ(Globals().mapPanel, WindowHandle(0));
}

} // namespace
