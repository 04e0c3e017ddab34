/*
 * Asks the user for one local folder through a folder-only dialog that opens on the desktop, or on
 * the home folder when the desktop is not a folder. Returns the cleaned path, or an empty string
 * when the dialog is cancelled or the choice is no local folder.
 */
#include "SelectFolder.h"

#include "Strings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace velk {

QString SelectFolder(QWidget* owner) {
    QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QFileInfo(start).isDir()) start = QDir::homePath();
    QFileDialog dialog(owner, QString::fromLatin1(kSelectFolderTitle), start);
    dialog.setObjectName(QStringLiteral("SelectFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QList<QUrl> chosen = dialog.selectedUrls();
    // A portal or a network place can hand back something that is no local folder.
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return QString();
    const QString path = chosen.first().toLocalFile();
    // A chosen path that is gone or is no folder by now also gives the empty result.
    if (!QFileInfo(path).isDir()) return QString();
    return QDir::cleanPath(path);
}

} // namespace velk
