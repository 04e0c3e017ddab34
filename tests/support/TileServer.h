#pragma once
// Map tiles for the web map, on 127.0.0.1 only: every GET of /Z/X/Y.png is a generated 256x256
// PNG, light green with a darker border, so a screenshot can tell tiles from the panel's ground.
// Its mode makes the tiles fail instead: an HTTP error for some or all, or nothing listening.
// Serves on a thread of its own, so the test's thread need not run an event loop (a web engine
// in another process fetches the tiles); stops after kMostRequests connections or when
// destroyed.

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <atomic>
#include <string>
#include <utility>
#include <thread>

namespace velk::test {

// "http://127.0.0.1:PORT/{z}/{x}/{y}.png": standard text that also hands itself on as Qt text,
// since the journeys and the viewer bench take the one and the map tests and bench the other.
class TileTemplate : public std::string {
public:
    explicit TileTemplate(std::string text) : std::string(std::move(text)) {}
    QByteArray toUtf8() const { return QByteArray::fromStdString(*this); }
    operator QString() const { return QString::fromStdString(*this); }
};

class TileServer {
public:
    static constexpr int kMostRequests = 4000;
    static constexpr QRgb kTileColour = 0xffb4e6b4;

    enum class Mode {
        Tiles,        // every tile
        NotFound,     // 404 for every tile
        ServerError,  // 500 for every tile
        SomeNotFound, // 404 for the tiles whose x + y is odd, the others served
        Refused,      // the port stays in the template, nothing listens on it
    };

    TileServer();
    ~TileServer();
    TileServer(const TileServer&) = delete;
    TileServer& operator=(const TileServer&) = delete;

    bool listening() const { return m_listener >= 0; }
    TileTemplate tileTemplate() const;
    // Tiles answered with a picture (served() is the journeys' name for it).
    int tilesServed() const { return m_served.load(); }
    int served() const { return tilesServed(); }
    // Takes effect with the next connection; leaving Refused listens on the same port again.
    // From the thread that owns the server.
    void setMode(Mode mode);

private:
    // Listens on port (0: any free one) and starts the serving thread.
    void listen(int port);
    void stopListening();
    void serve();
    std::string answer(const std::string& request);

    std::string m_tile;
    int m_port = 0;
    int m_listener = -1;      // written by the owner while no serving thread runs
    int m_wake[2] = {-1, -1}; // a byte here ends the serving thread
    std::atomic<Mode> m_mode{Mode::Tiles};
    std::atomic<int> m_served{0};
    int m_requests = 0; // serving thread only, while it runs
    std::thread m_thread;
};

} // namespace velk::test
