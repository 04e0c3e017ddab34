/*
 * Creates an exclusive temporary file in the target's folder and lets the caller fill it. It then
 * fsyncs the file and renames it over the target, so readers see either the old file or the
 * complete new one. TemporaryTarget owns the temporary name and unlinks it on destruction unless
 * Commit succeeded. WriteFileWhole runs the whole sequence for a buffer in memory. Errors become
 * negative errno values, with a sentence from DestinationMessage.
 */
#include "SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk {

namespace {

// Shared by all threads, so two temporaries made at once in this process get different numbers;
// the process id in the name separates processes.
std::atomic<unsigned> temporaryCounter{0};

// Opens path with flags only in order to fsync it; returns a negative errno on failure.
int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int r = ::fsync(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return r;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows symbolic links, so a link and the file it points to compare as the same file.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/a" gives "/", "a" gives "." and "x/y/z" gives "x/y".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DestinationMessage(const std::string& path, int errnum) {
    switch (errnum) {
    case ENOSPC:
    case EDQUOT:
        return "The destination is full: " + path + " could not be written.";
    case EROFS:
    case EACCES:
    case EPERM:
        return "The destination is read-only: " + path + " could not be written.";
    default:
        return "Writing " + path + " failed: " + std::strerror(errnum) + ".";
    }
}

TemporaryTarget::TemporaryTarget(std::string target) : m_target(std::move(target)) {}

TemporaryTarget::~TemporaryTarget() {
    if (!m_committed && !m_temporary.empty()) ::unlink(m_temporary.c_str());
}

int TemporaryTarget::Create(std::string& error) {
    const std::string name = NameOf(m_target);
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = FolderOf(m_target) + "/" + kExportTemporaryPrefix +
                                      std::to_string(::getpid()) + "-" +
                                      std::to_string(temporaryCounter++) + extension;
        // O_EXCL never reuses an existing file. A name already taken is skipped for the next
        // number, and any other error ends the attempts at once.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            m_temporary = candidate;
            return 0;
        }
        if (errno != EEXIST) {
            const int e = errno;
            error = DestinationMessage(m_target, e);
            return -e;
        }
    }
    error = DestinationMessage(m_target, EEXIST);
    return -EEXIST;
}

int TemporaryTarget::Commit(std::string& error) {
    int r = syncPath(m_temporary, O_RDONLY);
    // The content is flushed before the rename, so the target name never points to a file whose
    // data is not yet on the disk.
    if (r == 0 && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) r = -errno;
    if (r < 0) {
        error = DestinationMessage(m_target, -r);
        return r;
    }
    m_committed = true;
    // The rename itself is on the disk only once the folder is.
    syncPath(FolderOf(m_target), O_RDONLY | O_DIRECTORY);
    return 0;
}

int WriteFileWhole(const std::string& target, std::string_view content, std::string& error) {
    TemporaryTarget temporary(target);
    if (int r = temporary.Create(error); r < 0) return r;
    const int fd = ::open(temporary.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = DestinationMessage(target, e);
        return -e;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A partial write continues from where it stopped. A write of zero bytes is reported as a
        // full disk.
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            error = DestinationMessage(target, e);
            return -e;
        }
        done += std::size_t(n);
    }
    // close can report a write error that the earlier writes did not. On every error return the
    // TemporaryTarget's destructor removes the temporary file.
    if (::close(fd) != 0) {
        const int e = errno;
        error = DestinationMessage(target, e);
        return -e;
    }
    return temporary.Commit(error);
}

} // namespace velk
