#include "CFileList.h"

#include "BackupController.h"
#include "CVELKViewerDlg.h"
#include "CViewerCtlDlg.h"
#include "EventLog.h"
#include "RecordingLengths.h"
#include "RecordingTime.h"
#include "SelectFolder.h"

#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>
#include <QToolTip>

#include <cmath>
#include <ctime>

namespace velk {

namespace {
const char* const kLogNames[] = {"normal", "event", "manual"};

// Where the entry's file is on the card: the folder it was found in, as a playback opens it.
std::string PathOf(const FileInfo& entry) {
    const AppGlobals& g = Globals();
    return RecordingPath(g.baseFolder, entry.folder, entry.fileName, g.catalogueMode);
}

QString LengthText(double seconds) {
    return QStringLiteral("Length ") +
           QString::fromStdString(MinutesSecondsText(std::llround(seconds)));
}
} // namespace

void RecordingListModel::setEntries(const std::vector<FileInfo>& entries) {
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

int RecordingListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size())) return {};
    const FileInfo& entry = m_entries[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return RowText(index.row(), entry.fileName);
        return SizeText(entry.fileSize);
    }
    if (role == Qt::TextAlignmentRole)
        return int((index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role == Qt::FontRole && !m_playingName.empty() && entry.fileName == m_playingName) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role == Qt::ToolTipRole) {
        // When it was recorded, read off its name (the device's clock), how long it lasts, once
        // its file has told (asked now, the rows hear it later), and its size.
        QStringList lines;
        if (const auto start = RecordingStartFromName(entry.fileName))
            lines << QDateTime::fromSecsSinceEpoch(*start).toString(
                QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
        if (m_lengths)
            if (const auto length = m_lengths->lengthOf(PathOf(entry)); length && *length > 0)
                lines << LengthText(*length);
        lines << SizeText(entry.fileSize);
        return lines.join(QLatin1Char('\n'));
    }
    return {};
}

int RecordingListModel::rowOfName(const std::string& name) const {
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].fileName == name) return int(i);
    return -1;
}

void RecordingListModel::setPlayingName(const std::string& name) {
    if (name == m_playingName) return;
    const int before = rowOfName(m_playingName);
    m_playingName = name;
    for (const int row : {before, rowOfName(name)})
        if (row >= 0) emit dataChanged(index(row, 0), index(row, 1), {Qt::FontRole});
}

void RecordingListModel::lengthFound(const std::string& path) {
    // The name rules out nearly every row before the row's whole path is built.
    const std::string name = RecordingFileName(path);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].fileName == name && PathOf(m_entries[i]) == path)
            emit dataChanged(index(int(i), 0), index(int(i), 1), {Qt::ToolTipRole});
}

QString RecordingListModel::rowFileName(int row) const {
    if (row < 0 || row >= int(m_entries.size())) return {};
    return QString::fromStdString(NameOfRowText(data(index(row, 0), Qt::DisplayRole).toString()));
}

const FileInfo* RecordingListModel::entry(int row) const {
    return row >= 0 && row < int(m_entries.size()) ? &m_entries[size_t(row)] : nullptr;
}

CFileList::CFileList(RecordingCategory category, CVELKViewerDlg& main, QWidget* parent)
    : PanelWidget(parent), m_category(category), m_main(main) {
    setObjectName(QStringLiteral("list-") + QLatin1String(kLogNames[int(category)]));
    resize(360, 281);
}

void CFileList::Initialise() {
    m_model = new RecordingListModel(this);
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    m_view->setGeometry(0, 0, 360, 281);
    m_view->horizontalHeader()->hide();
    m_view->verticalHeader()->hide();
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Uniform 20-pixel rows: the view never measures its rows, so 10,000 of them fill at once.
    QHeaderView* rows = m_view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(20);
    rows->setMinimumSectionSize(20);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->setColumnWidth(0, 249);
    m_view->setColumnWidth(1, 90);
    m_view->setTextElideMode(Qt::ElideRight);

    QFont font(QStringLiteral("굴림"));
    font.setPixelSize(13);
    m_view->setFont(font);
    QPalette colours = m_view->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, QColor(80, 80, 80));
        colours.setColor(group, QPalette::Text, QColor(200, 200, 200));
        // The selection stays visible when the list has no focus.
        colours.setColor(group, QPalette::Highlight, QColor(51, 153, 255));
        colours.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    m_view->setPalette(colours);

    m_lengths = new RecordingLengths(this);
    m_model->setLengths(m_lengths);
    m_lengths->setListener([this](const std::string& path) {
        m_model->lengthFound(path);
        // The tooltip of the row asked about is still up: it shows the length now.
        const FileInfo* tipped = m_model->entry(m_tipRow);
        if (tipped && PathOf(*tipped) == path && QToolTip::isVisible())
            QToolTip::showText(m_tipAt,
                               m_model->index(m_tipRow, 0).data(Qt::ToolTipRole).toString(),
                               m_view->viewport());
    });
    m_view->viewport()->installEventFilter(this);

    connect(m_view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { onDoubleClick(index.row()); });
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { onContextMenu(p); });
}

bool CFileList::eventFilter(QObject* watched, QEvent* event) {
    if (m_view && watched == m_view->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        m_tipRow = m_view->indexAt(help->pos()).row();
        m_tipAt = help->globalPos();
    }
    return PanelWidget::eventFilter(watched, event);
}

void CFileList::FillFromCatalogue(const std::vector<FileInfo>& list) {
    m_model->setEntries(list);
    LogEvent(QStringLiteral("list %1 %2")
                 .arg(QLatin1String(kLogNames[int(m_category)]))
                 .arg(list.size()));
}

QString CFileList::RowFileName(int index) const { return m_model->rowFileName(index); }

void CFileList::SetPlayingName(const std::string& name) { m_model->setPlayingName(name); }

const FileInfo* CFileList::entry(int index) const { return m_model->entry(index); }

int CFileList::rowCount() const { return m_model->rowCount(); }

std::vector<int> CFileList::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CFileList::SelectOnly(int index) {
    if (index < 0 || index >= rowCount()) {
        m_view->clearSelection();
        return;
    }
    const QModelIndex cell = m_model->index(index, 0);
    m_view->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    m_view->scrollTo(cell, QAbstractItemView::EnsureVisible);
}

void CFileList::onDoubleClick(int row) {
    if (row < 0) return;
    // Low 32 bits of the calendar time in whole seconds; shared with the full-screen toggle.
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    std::int32_t& last = Globals().lastActionTime;
    if (last + 1 < now || last == 0) {
        last = now;
        PlayRow(row);
    }
}

void CFileList::PlayRow(int index) {
    // A playback switch is already waiting for the engine: whatever asks now (a second double
    // click, Enter) must not change the recording it is about to start.
    if (m_main.isSwitching()) return;
    AppGlobals& g = Globals();
    // The entry's own bytes: a name that is not UTF-8 does not survive its shown text.
    const FileInfo* found = m_model->entry(index);
    g.currentFileName = found ? found->fileName : std::string();
    // The folder the file was found in: a file whose key names another category still opens.
    const RecordingCategory folder = found ? found->folder : m_category;
    g.currentFilePath = RecordingPath(g.baseFolder, folder, g.currentFileName, g.catalogueMode);
    g.currentIndex[size_t(m_category)] = index;
    m_main.SetFileLabel(
        QString::fromUtf8(g.currentFileName.data(), qsizetype(g.currentFileName.size())));
    m_main.session()->Switch([this] {
        m_main.ResetGraph();
        CViewerCtlDlg* control = m_main.controlPanel();
        control->StartPlayerThread();
        control->EnableTransport(true);
        m_main.EnableRecordingButtons(true);
    });
}

bool CFileList::PreTranslateKey(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const std::vector<int> rows = selectedRows();
        if (!rows.empty() && !RowFileName(rows.front()).isEmpty()) PlayRow(rows.front());
        return true;
    }
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

void CFileList::onContextMenu(const QPoint& position) {
    if (selectedRows().empty()) return;
    QMenu menu(this);
    // The chosen action is the answer: no command number rides on it (the Windows menu's
    // 30000 was how its answer was told apart; nothing reads one here).
    QAction* backup = menu.addAction(QStringLiteral("Backup"));
    connect(menu.addAction(QStringLiteral("Export track…")), &QAction::triggered, this,
            [this] { ExportTrackOfSelection(); });
    if (menu.exec(m_view->viewport()->mapToGlobal(position)) == backup) BackupSelection();
}

void CFileList::ExportTrackOfSelection() {
    const AppGlobals& g = Globals();
    QStringList paths;
    for (int row : selectedRows()) {
        const FileInfo* found = entry(row);
        if (!found) continue;
        paths << QString::fromStdString(
            RecordingPath(g.baseFolder, found->folder, found->fileName, g.catalogueMode));
    }
    m_main.ExportTrack(paths);
}

void CFileList::BackupSelection() {
    // The rows and their folder as they are when the entry is chosen: while the folder dialog
    // is open, the end of a recording moves the selection and an opened file moves the folder.
    std::vector<std::string> names;
    for (int row : selectedRows())
        if (const FileInfo* found = entry(row)) names.push_back(found->fileName);
    const AppGlobals& g = Globals();
    const std::string sourceBase = g.baseFolder;
    const bool catalogueMode = g.catalogueMode;
    if (names.empty() || m_main.backup()->RefuseWhileRunning()) return;
    const QString target = SelectFolder(this);
    if (target.isEmpty()) return;
    m_main.StartBackup(names, sourceBase, catalogueMode, target);
}

} // namespace velk
