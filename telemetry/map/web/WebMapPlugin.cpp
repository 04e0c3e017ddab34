// The map view on the web engine: the only code of the viewer that links it.

#include "MapView.h"

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>
#include <functional>

namespace {

// The map page stays quiet and stays put: its console, dialogs and any navigation away from the
// local page (a click on the attribution link) are dropped, so a faulty page can neither show a
// message box nor take the panel to the internet. The console's one use is the word of the map's
// own script (velk-map.js, a local file) on its tiles and on a click on the route.
class MapPage : public QWebEnginePage {
public:
    MapPage(QWebEngineProfile* profile, QObject* parent, velk::MapViewHooks hooks)
        : QWebEnginePage(profile, parent), m_hooks(std::move(hooks)) {}

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString& source) override {
        const QUrl from(source);
        if (!from.isLocalFile() || from.fileName() != u"velk-map.js") return;
        static constexpr QStringView kSeek = u"velk-map: seek ";
        if (message == u"velk-map: tiles failing" || message == u"velk-map: tiles loading") {
            if (m_hooks.tilesFailing) m_hooks.tilesFailing(message.endsWith(u"failing"));
        } else if (message.startsWith(kSeek) && m_hooks.routeClicked) {
            bool ok = false;
            const double seconds = QStringView(message).mid(kSeek.size()).toDouble(&ok);
            if (ok && std::isfinite(seconds) && seconds >= 0) m_hooks.routeClicked(seconds);
        }
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return isMainFrame && url.isLocalFile();
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    velk::MapViewHooks m_hooks; // only the page's own hooks are kept (tiles, route)
};

class WebMapView : public QWebEngineView, public velk::MapView {
public:
    explicit WebMapView(QWidget* parent) : QWebEngineView(parent) {}
    QWidget* widget() override { return this; }
    void runScript(const QString& script) override { page()->runJavaScript(script); }
};

} // namespace

class WebMapPlugin : public QObject, public velk::MapViewFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VELK_MAP_VIEW_FACTORY_IID)
    Q_INTERFACES(velk::MapViewFactory)

public:
    velk::MapView* createView(QWidget* parent, const QColor& background, const QUrl& url,
                              velk::MapViewHooks hooks) override {
        // The profile is the parent's child: the page, a child of the view, goes first.
        auto* profile = new QWebEngineProfile(parent);
        auto* view = new WebMapView(parent);
        view->setObjectName(QStringLiteral("mapView"));
        velk::MapViewHooks pageHooks;
        pageHooks.tilesFailing = std::move(hooks.tilesFailing);
        pageHooks.routeClicked = std::move(hooks.routeClicked);
        auto* page = new MapPage(profile, view, std::move(pageHooks));
        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        // Loading the page must not take the keyboard from the main window.
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        page->setBackgroundColor(background);
        view->setPage(page);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        if (hooks.processEnded)
            QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                             [ended = hooks.processEnded] { ended(); });
        if (hooks.loaded)
            QObject::connect(page, &QWebEnginePage::loadFinished, view,
                             [loaded = hooks.loaded](bool ok) { loaded(ok); });
        page->setUrl(url);
        return view;
    }
};

#include "WebMapPlugin.moc"
