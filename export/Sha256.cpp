/*
 * Reads a file in 1 MiB chunks through FFmpeg's SHA-2 context and formats the 32-byte digest as 64
 * lowercase hex digits.
 */
#include "Sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace velk {

int Sha256OfFile(const std::string& path, std::string& hex, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = "Reading " + path + " failed: " + std::strerror(e) + ".";
        return -e;
    }
    // The context from av_sha_alloc is released with av_free on every return.
    std::unique_ptr<AVSHA, decltype(&av_free)> sha(av_sha_alloc(), &av_free);
    if (!sha) {
        ::close(fd);
        error = "Out of memory.";
        return -ENOMEM;
    }
    av_sha_init(sha.get(), 256);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried; a read of zero bytes means the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            error = "Reading " + path + " failed: " + std::strerror(e) + ".";
            return -e;
        }
        if (n == 0) break;
        av_sha_update(sha.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    hex.clear();
    // Room for two hex digits and the terminating null.
    char two[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return 0;
}

} // namespace velk
