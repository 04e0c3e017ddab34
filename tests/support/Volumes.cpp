/*
 * Sets up real mounts for tests and undoes them. Each mount helper creates its folder under the
 * object's temporary directory unless the path is absolute, runs mount, losetup or mkfs.ext4
 * through run, and records the mount root with a trailing slash in m_mounted. A failure returns an
 * empty string and leaves the command and its output in m_error, read through lastError. The
 * destructor closes the FUSE descriptors first, then detaches the mounts newest first, then
 * releases the loop devices it attached.
 */
#include "Volumes.h"

#include "ChildProcess.h"
#include "MountTable.h"
#include "PrivateMounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velk::test {

Volumes::Volumes() : m_dir(QDir::tempPath() + QStringLiteral("/velk-card-XXXXXX")) {}

Volumes::~Volumes() {
    // The FUSE descriptors are closed first, so calls stuck on those mounts end before the mounts
    // are detached.
    abortUnanswered();
    // Reverse order unmounts a nested mount before the one beneath it, and MNT_DETACH unmounts
    // even while files are still open.
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
        ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    for (const QString& loop : m_loops)
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
}

bool Volumes::LoopMountsWork(QString* why) {
    // A static optional caches the answer for the process: the first call decides, and every later
    // call returns the same reason.
    static std::optional<QString> failure;
    if (!failure) {
        QString reason = QString::fromStdString(WhyNoMounts());
        if (reason.isEmpty()) {
            // The probe mounts a real card, and its destructor undoes that mount before the answer
            // is stored.
            Volumes probe;
            if (probe.mountCard(QStringLiteral("PROBE"), QStringLiteral("probe")).isEmpty())
                reason = QStringLiteral("loop mounts are not allowed here: ") + probe.lastError();
            else
                reason.clear();
        }
        failure = reason;
    }
    if (why) *why = *failure;
    // An empty reason means loop mounts work.
    return failure->isEmpty();
}

QString Volumes::absolute(const QString& folder) const {
    return QDir::isAbsolutePath(folder) ? folder : m_dir.filePath(folder);
}

bool Volumes::run(const QString& program, const QStringList& args, QString* output) {
    std::vector<std::string> arguments{program.toStdString()};
    for (const QString& arg : args)
        arguments.push_back(arg.toStdString());
    const ProgramRun ran = RunToEnd(arguments);
    // output receives standard output only, trimmed; on failure m_error gets both output and
    // errors after the command line.
    if (output) *output = QString::fromLocal8Bit(ran.output).trimmed();
    if (ran.status != 0) {
        m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(ran.output + ran.errors).trimmed();
    }
    return ran.status == 0;
}

QString Volumes::makeImage(const std::optional<QString>& label, const QString& contents,
                           const QString& size) {
    // The counter is shared by all objects, so image names never repeat within the process:
    // image1.ext4, image2.ext4, and so on.
    static int counter = 0;
    const QString image = m_dir.filePath(QStringLiteral("image%1.ext4").arg(++counter));
    // -q quiets mkfs and -F lets it format a plain file; -d fills the new file system from a
    // folder.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-F")};
    if (label) args << QStringLiteral("-L") << *label;
    if (!contents.isEmpty()) args << QStringLiteral("-d") << contents;
    args << image << size;
    return run(QStringLiteral("mkfs.ext4"), args) ? image : QString();
}

QString Volumes::mountImage(const QString& image, const QString& folder, const QString& options) {
    const QString path = absolute(folder);
    if (!QDir().mkpath(path)) {
        m_error = QStringLiteral("cannot make ") + path;
        return {};
    }
    QString all = QStringLiteral("loop");
    // Extra options are appended after loop, so "ro" gives "-o loop,ro".
    if (!options.isEmpty()) all += QLatin1Char(',') + options;
    if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), all, image, path})) return {};
    // The root is stored with a trailing slash, and unmount later looks it up by that exact
    // string.
    m_mounted.push_back(path + QLatin1Char('/'));
    return m_mounted.back();
}

QString Volumes::mountTmpfs(const QString& folder) {
    const QString path = absolute(folder);
    if (!QDir().mkpath(path) ||
        !run(QStringLiteral("mount"),
             {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("velk-test"), path}))
        return {};
    m_mounted.push_back(path + QLatin1Char('/'));
    return m_mounted.back();
}

QString Volumes::bindMount(const QString& source, const QString& folder) {
    const QString path = absolute(folder);
    if (!QDir().mkpath(path) ||
        !run(QStringLiteral("mount"), {QStringLiteral("--bind"), source, path}))
        return {};
    m_mounted.push_back(path + QLatin1Char('/'));
    return m_mounted.back();
}

QString Volumes::mountUnanswered(const QString& folder, const QString& device) {
    const QString path = absolute(folder);
    // This process keeps the server end of the FUSE connection and never reads it, so every
    // request on the mount waits until the descriptor is closed.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0 || !QDir().mkpath(path)) {
        m_error = QStringLiteral("no FUSE here: ") + QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0) ::close(fd);
        return {};
    }
    const QByteArray options =
        "fd=" + QByteArray::number(fd) + ",rootmode=40000,user_id=0,group_id=0";
    const QByteArray source = device.isEmpty() ? "velk-unanswered" : QFile::encodeName(device);
    // With no device the source is only a name and the type is fuse; with a device, fuseblk mounts
    // that block device.
    if (::mount(source.constData(), QFile::encodeName(path).constData(),
                device.isEmpty() ? "fuse" : "fuseblk", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = QStringLiteral("FUSE mount failed: ") + QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return {};
    }
    // The descriptor stays open in m_fuseFds, and closing it is what ends the waits.
    m_fuseFds.push_back(fd);
    m_mounted.push_back(path + QLatin1Char('/'));
    return m_mounted.back();
}

void Volumes::abortUnanswered() {
    // Closing the last descriptor of a FUSE connection aborts it.
    for (const int fd : m_fuseFds)
        ::close(fd);
    // Cleared so that a later call, or the destructor, does not close the same numbers again.
    m_fuseFds.clear();
}

QString Volumes::attachLoop(const QString& image) {
    QString device;
    // losetup -f --show picks a free device and prints its name, which becomes the return value.
    if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image},
             &device))
        return {};
    m_loops.push_back(device);
    return m_loops.back();
}

QString Volumes::mountCard(const std::optional<QString>& label, const QString& folder) {
    const QString image = makeImage(label);
    return image.isEmpty() ? QString() : mountImage(image, folder);
}

bool Volumes::unmount(const QString& root, bool lazy) {
    // The loop device of a `mount -o loop` is set to clear itself when unmounted.
    const QStringList args = lazy ? QStringList{QStringLiteral("-l"), root} : QStringList{root};
    if (!run(QStringLiteral("umount"), args)) return false;
    // Only an entry equal to root, trailing slash included, is removed, so pass the string a mount
    // helper returned.
    std::erase(m_mounted, root);
    return true;
}

QString Volumes::loopDeviceOf(const QString& root) const {
    const QList<MountEntry> table = ReadMountTable();
    // The table is read from its end, so the newest mount at root wins when it is mounted more
    // than once.
    for (auto it = table.crbegin(); it != table.crend(); ++it)
        if (it->mountRoot == root) return it->source;
    return {};
}

} // namespace velk::test
