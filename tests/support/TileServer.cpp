/*
 * Serves map tiles over HTTP on a loopback port. The constructor renders one PNG tile once, then
 * listen binds and starts the serving thread, which accepts one connection at a time, reads one
 * request and writes what answer returns for the current mode. stopListening wakes that thread
 * through a pipe byte, joins it and closes the descriptors; setMode uses these to stop and restart
 * on the remembered port. m_mode and m_served are shared with the serving thread and so are
 * atomic; m_requests keeps counting across restarts and ends serving at kMostRequests.
 */
#include "TileServer.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velk::test {

namespace {
constexpr std::size_t kLongestRequest = 16 * 1024;
constexpr int kRequestWaitMilliseconds = 2000;
} // namespace

TileServer::TileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor::fromRgb(kTileColour));
    QPainter painter(&tile);
    painter.setPen(QColor(90, 150, 90));
    painter.drawRect(0, 0, 255, 255);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    m_tile.assign(bytes.constData(), std::size_t(bytes.size()));
    // Port 0 lets the kernel choose a free port, read back by getsockname.
    listen(0);
}

TileServer::~TileServer() { stopListening(); }

TileTemplate TileServer::tileTemplate() const {
    return TileTemplate("http://127.0.0.1:" + std::to_string(m_port) + "/{z}/{x}/{y}.png");
}

void TileServer::setMode(Mode mode) {
    m_mode = mode;
    if (mode == Mode::Refused)
        stopListening();
    else if (!listening())
        listen(m_port);
}

void TileServer::listen(int port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1; // the port again at once, with the last connections still closing
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    socklen_t length = sizeof address;
    // On any failure no thread starts and listening() reports false.
    if (m_listener < 0 ||
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        return;
    }
    // Remembered so that leaving Refused listens again on the port the template already names.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

void TileServer::stopListening() {
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    // Descriptors are closed only after the join, so the thread never polls one that is closed or
    // reused.
    if (m_thread.joinable()) m_thread.join();
    for (int* fd : {&m_listener, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void TileServer::serve() {
    while (m_requests < kMostRequests) {
        pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        // The wake pipe is checked first, so a stop wins over waiting connections.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++m_requests;
        // One request per connection, read with a bound on its size and on the wait.
        std::string request;
        char chunk[2048];
        // Reads until the blank line ending the headers, 16 KiB, a 2 s silence or the client
        // closing; a partial request then gets a 404 from answer.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < kLongestRequest) {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, kRequestWaitMilliseconds) <= 0) break;
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, std::size_t(n));
        }
        const std::string response = answer(request);
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t n =
                ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::close(client);
    }
}

std::string TileServer::answer(const std::string& request) {
    unsigned z, x, y;
    char after = 0;
    // The character after .png must be a space: "GET /3/4/5.png HTTP/1.1" is tile z=3, x=4, y=5,
    // while "/3/4/5.png?v=1" is not a tile.
    const bool tile =
        std::sscanf(request.c_str(), "GET /%u/%u/%u.png%c", &z, &x, &y, &after) == 4 &&
        after == ' ';
    // Read once, so one response follows one mode even if setMode runs meanwhile.
    const Mode mode = m_mode;
    if (tile && mode == Mode::ServerError) {
        return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
               "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    }
    // In SomeNotFound, x=4, y=6 (sum 10) is served and x=4, y=5 (sum 9) gets 404.
    if (tile && (mode == Mode::Tiles || (mode == Mode::SomeNotFound && (x + y) % 2 == 0))) {
        m_served.fetch_add(1);
        return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
               std::to_string(m_tile.size()) +
               "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + m_tile;
    }
    // Non-tile requests, NotFound, and SomeNotFound's odd tiles all end here.
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace velk::test
