#pragma once
// Real volumes for the tests that mount them: ext4 images on loop devices, tmpfs and bind
// mounts, and FUSE mounts that never answer, inside the test's private mount namespace (see
// PrivateMounts.h). Each Volumes object unmounts what it mounted when it goes, also after a
// failed assertion, and removes its images with its scratch folder.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace velk::test {

// Not copyable (its scratch folder is not): each mount has one owner to undo it.
class Volumes {
public:
    Volumes();
    ~Volumes();

    // Whether loop mounts work here (probed once per process); else why.
    static bool LoopMountsWork(QString* why);

    // An ext4 image of size ("16M" unless given), with the label when one is given and the
    // files of the folder contents when one is given. Empty on failure.
    QString makeImage(const std::optional<QString>& label, const QString& contents = {},
                      const QString& size = QStringLiteral("16M"));
    // Mounts image through a loop device at folder (made when missing; relative to the scratch
    // folder unless absolute). Returns the mount root with its trailing "/", empty on failure.
    QString mountImage(const QString& image, const QString& folder, const QString& options = {});
    QString mountTmpfs(const QString& folder);
    // Binds the folder source (inside a mount) at folder; returns folder's root.
    QString bindMount(const QString& source, const QString& folder);
    // A FUSE mount whose server never answers: every access to the mounted file system waits,
    // as on a stale network mount. With a device it is a block-device FUSE mount of it.
    QString mountUnanswered(const QString& folder, const QString& device = {});
    // Ends the wait of everything stuck on the unanswered mounts (their calls then fail). Safe
    // from another thread while the owner is blocked.
    void abortUnanswered();
    // A loop device of its own for image, detached when this object goes.
    QString attachLoop(const QString& image);
    // Both in one step: an image with label mounted at folder.
    QString mountCard(const std::optional<QString>& label, const QString& folder);
    // Lazily, with open files (a card pulled out), or not at all while anything is open.
    bool unmount(const QString& root, bool lazy = false);
    QString loopDeviceOf(const QString& root) const;

    QString scratch() const { return m_dir.path(); }
    const QString& lastError() const { return m_error; }

private:
    QString absolute(const QString& folder) const;
    bool run(const QString& program, const QStringList& args, QString* output = nullptr);

    QTemporaryDir m_dir;
    std::vector<QString> m_mounted; // roots, in mount order
    std::vector<QString> m_loops;
    std::vector<int> m_fuseFds; // closed by abortUnanswered or at the end
    QString m_error;
};

} // namespace velk::test
