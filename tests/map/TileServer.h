#pragma once
// A map tile server on 127.0.0.1 for the page tests: every /Z/X/Y.png is a generated 256x256
// PNG, light green with a darker border, so a screenshot can tell tiles from the panel's ground.
// Its mode makes the tiles fail instead: an HTTP error for some or all, or nothing listening.
// It answers on the thread that owns it, while that thread runs its event loop, and stops by
// itself after a bounded number of requests.

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace velk::test {

class TileServer : public QObject {
public:
    static constexpr int kLongestServe = 4000; // requests before it stops listening
    static constexpr QRgb kTileColour = 0xffb4e6b4;

    enum class Mode {
        Tiles,        // every tile
        NotFound,     // 404 for every tile
        ServerError,  // 500 for every tile
        SomeNotFound, // 404 for the tiles whose x + y is odd, the others served
        Refused,      // the port stays in the template, nothing listens on it
    };

    TileServer();
    ~TileServer() override;

    bool listening() const;
    // "http://127.0.0.1:PORT/{z}/{x}/{y}.png"
    QString tileTemplate() const;
    int tilesServed() const { return m_served; }
    // Takes effect with the next connection; leaving Refused listens on the same port again.
    void setMode(Mode mode);

private:
    void serve(QTcpSocket* socket);

    QTcpServer* m_server;
    QByteArray m_tile;
    quint16 m_port = 0;
    Mode m_mode = Mode::Tiles;
    int m_requests = 0;
    int m_served = 0;
};

} // namespace velk::test
