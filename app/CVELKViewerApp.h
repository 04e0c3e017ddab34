#pragma once
// The program's entry into the platform: one copy per user, the language, the main window for
// the whole run. User-interface thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace velk {

class CVELKViewerDlg;
class SingleInstance;

class CVELKViewerApp : public QObject {
public:
    CVELKViewerApp();
    ~CVELKViewerApp() override;

    // Runs the program: returns the process exit code. path is a card folder or a recording.
    // path: the command line's bytes, valid UTF-8 or not ("" for none). onReady is called once
    // the window is ready (on the screen, painted, its services started and lists filled) and the
    // event loop has nothing left to do, the lists' repaint included.
    int Run(const std::string& path, std::function<void()> onReady = {});

private:
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<CVELKViewerDlg> m_main;
};

} // namespace velk
