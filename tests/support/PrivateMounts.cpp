#include "PrivateMounts.h"

#include "MountTable.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::test {

namespace {

std::string g_whyNoMounts = "the test's main did not enter a mount namespace of its own";

} // namespace

void EnterPrivateMountNamespace() {
    if (geteuid() != 0) {
        g_whyNoMounts = "mounting needs root";
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        g_whyNoMounts = std::string("no mount namespace of our own: ") + std::strerror(errno);
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_whyNoMounts = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    // Loop volumes that others had mounted were copied into our table: detaching our copies
    // leaves theirs alone and keeps their cards out of the sight of the test and its programs.
    for (const MountEntry& entry : VolumeMounts(ReadMountTable())) {
        if (entry.source.startsWith(QLatin1String("/dev/loop")))
            ::umount2(QFile::encodeName(entry.mountRoot).constData(), MNT_DETACH);
    }
    g_whyNoMounts.clear();
}

const std::string& WhyNoMounts() { return g_whyNoMounts; }

} // namespace velk::test
