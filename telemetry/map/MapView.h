#pragma once
// The web map inside the side panel, behind a small interface: the view lives in a plugin
// (velk_map_web, loaded with QPluginLoader) that the panel loads when the map is first shown, so
// the web engine's libraries stay out of every start whose map is never shown. User-interface
// thread only.

#include <QColor>
#include <QtPlugin>

#include <functional>

class QString;
class QUrl;
class QWidget;

namespace velk {

// One map view: a widget with a page of its own. It is owned by the parent it was created in.
class MapView {
public:
    virtual ~MapView() = default;
    virtual QWidget* widget() = 0;
    // Runs script in the page; its result and errors are discarded.
    virtual void runScript(const QString& script) = 0;
};

struct MapViewHooks {
    std::function<void(bool ok)> loaded; // the page finished loading (false: it could not)
    std::function<void()> processEnded;  // the page's render process ended
    // The page's tiles all fail (true) or load again (false); said once per change.
    std::function<void(bool failing)> tilesFailing;
    // A click on the recording's route chose this moment of it (seconds into the recording).
    std::function<void(double seconds)> routeClicked;
};

class MapViewFactory {
public:
    virtual ~MapViewFactory() = default;
    // A view inside parent, in an off-the-record profile (no cache, cookies or storage in the
    // home), already asked for url. The page stays on local files and shows no dialog.
    virtual MapView* createView(QWidget* parent, const QColor& background, const QUrl& url,
                                MapViewHooks hooks) = 0;
};

} // namespace velk

#define VELK_MAP_VIEW_FACTORY_IID "velk.viewer.MapViewFactory/3"
Q_DECLARE_INTERFACE(velk::MapViewFactory, VELK_MAP_VIEW_FACTORY_IID)
