#include "FileCopy.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk {

namespace {

// In-kernel copies go in steps of this size, so progress is seen a few times per 100 MB.
constexpr std::size_t kRangeChunk = 8u << 20;
// The read/write path (file systems without in-kernel copy).
constexpr std::size_t kBufferChunk = 1u << 20;

CopyResult Failure(const char* step, int error) {
    CopyResult r;
    r.error = error;
    r.step = QString::fromLatin1(step);
    return r;
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

// Closes and removes the temporary file unless the copy got as far as renaming it.
struct TemporaryFile {
    QByteArray path;
    int fd = -1;
    bool renamed = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!path.isEmpty() && !renamed) ::unlink(path.constData());
    }
};

struct SourceFile {
    int fd = -1;
    ~SourceFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Taken while the program starts: a temporary file written before it belongs to an earlier run.
const struct timespec kProcessStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether no process has the file open: a write lease is granted only then. Its break would be
// signalled with SIGURG, which is ignored unless handled, instead of SIGIO, which ends the
// program.
bool RemoveIfUnused(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Before(st.st_mtim, kProcessStart) &&
        ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        removed = ::unlinkat(folderFd, name, 0) == 0;
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return removed;
}

} // namespace

int RemoveStaleTemporaryFiles(const QString& folder) {
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return 0;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0)
            names.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : names)
        removed += RemoveIfUnused(::dirfd(entries), name.c_str());
    ::closedir(entries);
    return removed;
}

QString CopyResult::Reason() const {
    if (ok) return QString();
    if (error == 0) return step;
    return QStringLiteral("%1: %2").arg(step, qt_error_string(error));
}

CopyResult CopyFileWithProgress(const QString& source, const QString& target,
                                const CopyProgressRoutine& progress,
                                const std::atomic<bool>* cancel) {
    return CopyFileWithProgress(QFile::encodeName(source).toStdString(),
                                QFile::encodeName(target).toStdString(), progress, cancel);
}

namespace {

CopyResult Succeeded() {
    CopyResult r;
    r.ok = true;
    return r;
}

// Opens the source, which must be a regular file, and takes its size and time.
CopyResult OpenSource(const QByteArray& path, SourceFile& in, struct stat& sourceStat) {
    in.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return Failure("open source", errno);
    if (::fstat(in.fd, &sourceStat) != 0) return Failure("open source", errno);
    if (!S_ISREG(sourceStat.st_mode)) return Failure("open source", EISDIR);
    return Succeeded();
}

// The temporary file sits in the target's folder so that the rename stays on one file
// system. It is created with 0666 so the process's umask gives it the usual mode.
CopyResult CreateTemporaryFile(const QByteArray& folder, TemporaryFile& out) {
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        QByteArray candidate = folder + '/' + kTemporaryPrefix +
                               QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.path = candidate;
        } else if (errno != EEXIST) {
            return Failure("create temporary file", errno);
        }
    }
    if (out.fd < 0) return Failure("create temporary file", EEXIST);
    return Succeeded();
}

// A disk too small for the file fails here at once rather than after filling it up. The
// file size is kept at what was written, so the size check after the copy stays meaningful.
// File systems without preallocation just copy.
CopyResult ReserveSpace(int outFd, std::int64_t total) {
    if (total > 0 && ::fallocate(outFd, FALLOC_FL_KEEP_SIZE, 0, total) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return Failure("reserve space", errno);
    return Succeeded();
}

// Calls the progress routine until it answers Quiet.
class ProgressReport {
public:
    ProgressReport(const CopyProgressRoutine& progress, std::int64_t total)
        : m_progress(progress), m_total(total) {}
    void operator()(std::int64_t transferred) {
        if (m_quiet || !m_progress) return;
        m_quiet = m_progress(m_total, std::min(transferred, m_total)) == CopyAnswer::Quiet;
    }

private:
    const CopyProgressRoutine& m_progress;
    const std::int64_t m_total;
    bool m_quiet = false;
};

// Copies from the source's position to its end, in the kernel where the file systems allow it,
// else through a buffer; reports each chunk and counts the bytes in copied.
CopyResult CopyBytes(int inFd, int outFd, ProgressReport& report, const std::atomic<bool>* cancel,
                     std::int64_t& copied) {
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return Failure("cancelled", ECANCELED);
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(inFd, nullptr, outFd, nullptr, kRangeChunk, 0);
            if (n < 0 && copied == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Failure("copy", errno);
        } else {
            if (!buffer) buffer = std::make_unique<char[]>(kBufferChunk);
            n = ::read(inFd, buffer.get(), kBufferChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Failure("read", errno);
            if (n > 0 && !WriteAll(outFd, buffer.get(), std::size_t(n)))
                return Failure("write", errno);
        }
        if (n == 0) break;
        // Starts writing this chunk to the disk now, while the next one is read, so that the
        // flush before the rename has little left to wait for.
        ::sync_file_range(outFd, copied, n, SYNC_FILE_RANGE_WRITE);
        copied += n;
        report(copied);
    }
    return Succeeded();
}

// A source that shrank or grew while it was read (a card pulled out, a file still being
// written) gives no trustworthy copy.
CopyResult CheckSourceUnchanged(int inFd, std::int64_t copied, std::int64_t total) {
    struct stat after {};
    if (::fstat(inFd, &after) != 0) return Failure("read", errno);
    if (copied != total || after.st_size != total) return Failure("size check", 0);
    return Succeeded();
}

// Gives the temporary file the recording's time, as the user sees it in a file manager, puts
// it on the disk whole and closes it.
CopyResult FlushAndClose(TemporaryFile& out, const struct timespec& sourceTime,
                         std::int64_t total) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceTime};
    ::futimens(out.fd, times);
    if (::fsync(out.fd) != 0) return Failure("flush", errno);
    struct stat written {};
    if (::fstat(out.fd, &written) != 0) return Failure("flush", errno);
    if (written.st_size != total) return Failure("size check", 0);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return Failure("close", errno);
    return Succeeded();
}

// Makes the new name itself survive a power cut. The file is in place by now, so a failure
// here is not a failed copy.
void SyncFolder(const QByteArray& folder) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

CopyResult CopyFileWithProgress(const std::string& source, const std::string& target,
                                const CopyProgressRoutine& progress,
                                const std::atomic<bool>* cancel) {
    const QByteArray sourcePath(source.data(), qsizetype(source.size()));
    const QByteArray targetPath(target.data(), qsizetype(target.size()));

    SourceFile in;
    struct stat sourceStat {};
    if (CopyResult r = OpenSource(sourcePath, in, sourceStat); !r.ok) return r;
    const std::int64_t total = sourceStat.st_size;

    // rename() would refuse a folder only after the whole file was copied.
    struct stat targetStat {};
    if (::stat(targetPath.constData(), &targetStat) == 0 && S_ISDIR(targetStat.st_mode))
        return Failure("target is a folder", EISDIR);

    const QByteArray folder = FolderOf(targetPath);
    TemporaryFile out;
    if (CopyResult r = CreateTemporaryFile(folder, out); !r.ok) return r;
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (CopyResult r = ReserveSpace(out.fd, total); !r.ok) return r;

    ProgressReport report(progress, total);
    report(0);
    std::int64_t copied = 0;
    if (CopyResult r = CopyBytes(in.fd, out.fd, report, cancel, copied); !r.ok) return r;
    if (CopyResult r = CheckSourceUnchanged(in.fd, copied, total); !r.ok) return r;
    if (CopyResult r = FlushAndClose(out, sourceStat.st_mtim, total); !r.ok) return r;

    if (::rename(out.path.constData(), targetPath.constData()) != 0)
        return Failure("rename", errno);
    out.renamed = true;
    SyncFolder(folder);
    return Succeeded();
}

} // namespace velk
