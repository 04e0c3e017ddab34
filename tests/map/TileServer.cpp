/*
 * A local HTTP tile server that renders one PNG tile once, listens on a system-chosen localhost
 * port, and collects each connection's bytes until the header ends. It then sends a single reply
 * chosen by the current mode and closes the socket. A connection counter shuts the listener after
 * kLongestServe connections.
 */
#include "TileServer.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace velk::test {

namespace {
constexpr qsizetype kLongestRequest = 16 * 1024;
}

TileServer::TileServer() : m_server(new QTcpServer(this)) {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor::fromRgb(kTileColour));
    QPainter painter(&tile);
    painter.setPen(QColor(90, 150, 90));
    painter.drawRect(0, 0, 255, 255);
    painter.end();
    // Encoded once; every successful reply reuses these bytes.
    QBuffer buffer(&m_tile);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");

    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Counts connections, not tiles; sockets already accepted are still answered after the
            // listener closes.
            if (++m_requests >= kLongestServe) m_server->close();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system choose; remembering it keeps the template valid and lets setMode
    // reopen the same port.
    m_server->listen(QHostAddress::LocalHost, 0);
    m_port = m_server->serverPort();
}

TileServer::~TileServer() { m_server->close(); }

bool TileServer::listening() const { return m_server->isListening(); }

QString TileServer::tileTemplate() const {
    return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_port);
}

void TileServer::setMode(Mode mode) {
    m_mode = mode;
    if (mode == Mode::Refused)
        m_server->close();
    else if (!m_server->isListening())
        m_server->listen(QHostAddress::LocalHost, m_port);
}

void TileServer::serve(QTcpSocket* socket) {
    // A partial request is kept in the socket's "request" property between readyRead calls.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    if (request.size() > kLongestRequest) {
        socket->abort();
        return;
    }
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("request", request);
        return;
    }
    static const QRegularExpression tilePath(QStringLiteral("^GET /\\d+/(\\d+)/(\\d+)\\.png "));
    const QRegularExpressionMatch tile = tilePath.match(QString::fromLatin1(request));
    const bool oddTile =
        tile.hasMatch() && (tile.captured(1).toLongLong() + tile.captured(2).toLongLong()) % 2 == 1;
    const bool served =
        tile.hasMatch() && (m_mode == Mode::Tiles || (m_mode == Mode::SomeNotFound && !oddTile));
    QByteArray response;
    // Only tile paths get 500; any other path falls through to 404.
    if (tile.hasMatch() && m_mode == Mode::ServerError) {
        response = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
                   "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    } else if (served) {
        ++m_served;
        response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                   QByteArray::number(m_tile.size()) +
                   "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + m_tile;
    } else {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    socket->write(response);
    // Sends what was written before closing; the disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}

} // namespace velk::test
