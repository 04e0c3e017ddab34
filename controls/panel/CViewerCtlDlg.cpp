#include "CViewerCtlDlg.h"

#include "CFileList.h"
#include "CFrontViewerDlg.h"
#include "CGdipButton.h"
#include "CMySliderControl.h"
#include "CVELKViewerDlg.h"
#include "Catalogue.h"
#include "Engine.h"
#include "EventLog.h"
#include "QtMessagePoster.h"
#include "RecordingTime.h"
#include "Resources.h"
#include "Strings.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <QLabel>
#include <QPainter>
#include <filesystem>

namespace velk {

namespace {

enum ControlId {
    IdOpen = 1004,
    IdPrevious = 1005,
    IdRewind = 1006,
    IdPlay = 1007,
    IdForward = 1008,
    IdNext = 1009,
};

struct TransportButton {
    int id;
    QRect rect;
    int picture;
    int tooltip;
};
const TransportButton kButtons[] = {
    {IdOpen, {17, 27, 38, 38}, 159, IdsFileOpen},
    {IdPrevious, {101, 27, 38, 38}, 160, IdsPrevFile},
    {IdRewind, {171, 27, 38, 38}, 161, IdsRewind},
    {IdPlay, {239, 27, 38, 38}, 163, IdsPause},
    {IdForward, {309, 27, 38, 38}, 164, IdsFastForward},
    {IdNext, {377, 27, 38, 38}, 165, IdsNextFile},
};
constexpr int kPlayAlternatePicture = 162;
constexpr int kSpeedMax = 350;
constexpr int kSpeedMaxFullHd = 250;
constexpr int kVolumeMax = 128;
constexpr int kVolumeStart = 63;

using ClockTime = std::array<int, 3>; // hours, minutes, seconds

ClockTime clockOf(std::int64_t seconds) {
    return {int(seconds / 3600), int(seconds % 3600 / 60), int(seconds % 60)};
}

QString clockText(const ClockTime& t) {
    return QString::asprintf("%02d:%02d:%02d", t[0], t[1], t[2]);
}

int speedForPosition(int position) { return position / 100 + 1; }

QString speedTip(int factor) { return QString::asprintf(kSpeedTipFormat, factor); }

QString volumeTip(int level) {
    return QString::asprintf(kVolumeTipFormat, int(level * 100 / 128.0));
}

} // namespace

CViewerCtlDlg::CViewerCtlDlg(CVELKViewerDlg& main, QWidget* parent)
    : PanelWidget(parent), m_main(main) {
    setObjectName(QStringLiteral("control"));
    resize(720, 75);
    // Clicks on the panel must not take the focus from the list: the keys keep acting there.
    setFocusPolicy(Qt::NoFocus);
}

CGdipButton* CViewerCtlDlg::button(int id) const {
    const int index = id - IdOpen;
    return index >= 0 && index < int(m_buttons.size()) ? m_buttons[size_t(index)] : nullptr;
}

QString CViewerCtlDlg::elapsedText() const { return m_elapsed->text(); }
QString CViewerCtlDlg::totalText() const { return m_total->text(); }

void CViewerCtlDlg::Initialise() {
    const quint16 language = Globals().uiLanguage;
    QFont small = font();
    small.setPixelSize(10);
    const auto makeLabel = [&](const QRect& rect) {
        auto* label = new QLabel(clockText({0, 0, 0}), this);
        label->setGeometry(rect);
        label->setFont(small);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: rgb(184,184,184); background: transparent;"));
        return label;
    };
    m_elapsed = makeLabel({5, 2, 45, 15});
    m_total = makeLabel({670, 2, 45, 15});

    for (const TransportButton& button : kButtons) {
        m_buttons[size_t(button.id - IdOpen)] = CGdipButton::Create(
            this, button.id, button.rect, button.picture, loadString(button.tooltip, language));
    }
    CGdipButton* play = button(IdPlay);
    play->LoadAlternateImage(kPlayAlternatePicture);
    play->EnableToggle(true);
    play->setToolTip(loadString(m_panelPaused ? IdsPlay : IdsPause, language));

    connect(button(IdOpen), &QAbstractButton::clicked, this, [this] { OpenRecordingFile(); });
    connect(button(IdPrevious), &QAbstractButton::clicked, this,
            [this] { PlayPreviousRecording(); });
    connect(button(IdNext), &QAbstractButton::clicked, this, [this] { PlayNextRecording(); });
    connect(button(IdRewind), &QAbstractButton::clicked, this, [] { RequestSeekBy(-5); });
    connect(button(IdForward), &QAbstractButton::clicked, this, [] { RequestSeekBy(5); });
    connect(play, &QAbstractButton::clicked, this, [this] {
        m_fromPlayButton = true;
        TogglePlayPause();
        m_fromPlayButton = false;
    });

    const auto makeSlider = [&](const QRect& rect, int max, int position) {
        auto* s = new CMySliderControl(Qt::Horizontal, this);
        s->setGeometry(rect);
        s->setRange(0, max);
        s->setValue(position);
        s->setFocusPolicy(Qt::NoFocus);
        return s;
    };
    m_seek = makeSlider({50, 0, 620, 20}, 1000, 0);
    m_seek->setObjectName(QStringLiteral("seek"));
    m_speed = makeSlider({507, 38, 90, 20}, kSpeedMax, 0);
    m_speed->setObjectName(QStringLiteral("speed"));
    m_speed->setToolTip(speedTip(1));
    m_volume = makeSlider({621, 38, 99, 20}, kVolumeMax, kVolumeStart);
    m_volume->setObjectName(QStringLiteral("volume"));
    // 50 % at start, although volumeTip(kVolumeStart) says 49 %: the text users know.
    m_volume->setToolTip(QString::asprintf(kVolumeTipFormat, 50));

    // Dragging acts as the thumb moves; a plain click acts at the clicked point, as one expects
    // of a seek bar and of the two small sliders.
    connect(m_seek, &QSlider::sliderMoved, this, [this](int p) { onSeekTrack(p); });
    connect(m_seek, &CMySliderControl::clicked, this, [this](int p) { onSeekTrack(p); });
    connect(m_speed, &QSlider::sliderMoved, this, [this](int p) { onSpeedTrack(p); });
    connect(m_speed, &CMySliderControl::clicked, this, [this](int p) { onSpeedTrack(p); });
    connect(m_volume, &QSlider::sliderMoved, this, [this](int p) { onVolumeTrack(p); });
    connect(m_volume, &CMySliderControl::clicked, this, [this](int p) { onVolumeTrack(p); });

    EnableTransport(false);
}

void CViewerCtlDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(100, 100, 100));
    drawResource(painter, 158, QRect(0, 0, 720, 75));
    drawResource(painter, 226, QRect(597, 37, 27, 23));
    drawResource(painter, 224, QRect(454, 37, 56, 23));
}

void CViewerCtlDlg::EnableTransport(bool enable) {
    m_seek->setEnabled(enable);
    for (int id : {IdPlay, IdNext, IdForward, IdPrevious, IdRewind})
        button(id)->setEnabled(enable);
}

void CViewerCtlDlg::TogglePlayPause() {
    RequestTogglePause();
    button(IdPlay)->setToolTip(
        loadString(m_panelPaused ? IdsPause : IdsPlay, Globals().uiLanguage));
    // A click flips the button's picture by itself; the keys and other panels flip it here.
    if (!m_fromPlayButton) button(IdPlay)->FlipToggle();
    m_panelPaused = !m_panelPaused;
    LogEvent(QStringLiteral("pause %1").arg(m_panelPaused ? 1 : 0));
}

void CViewerCtlDlg::onSeekTrack(int position) {
    if (!m_seek->isEnabled()) return;
    RequestSeekToFraction(position);
}

void CViewerCtlDlg::onSpeedTrack(int position) {
    const int factor = speedForPosition(position);
    SetSpeedFactor(factor);
    m_speed->setToolTip(speedTip(factor));
    LogEvent(QStringLiteral("speed %1").arg(factor));
}

void CViewerCtlDlg::onVolumeTrack(int position) {
    RequestVolume(position);
    m_volume->setToolTip(volumeTip(position));
    LogEvent(QStringLiteral("volume %1").arg(position));
}

void CViewerCtlDlg::SetSpeedRange(int max) {
    const int position = std::min(m_speed->value(), max);
    m_speed->setRange(0, max);
    m_speed->setValue(position);
    const int factor = speedForPosition(position);
    SetSpeedFactor(factor);
    m_speed->setToolTip(speedTip(factor));
}

// The time labels are transparent over the panel's picture: each new text repaints the label's
// rectangle whole, which is why the elapsed one is rewritten only when the shown time changes.
void CViewerCtlDlg::ShowElapsedTime(std::int64_t seconds) {
    if (seconds < 0) {
        m_elapsed->setText(clockText({0, 0, 0}));
        return;
    }
    const ClockTime shown = clockOf(seconds);
    if (shown[0] >= 720) return;
    if (shown == m_shownTime) return;
    m_shownTime = shown;
    m_elapsed->setText(clockText(shown));
}

void CViewerCtlDlg::ShowTotalTime(std::int64_t duration) {
    m_shownTime = {0, 0, 0};
    if (duration < 0) return;
    m_shownTime = clockOf(duration / 1000000);
    m_total->setText(clockText(m_shownTime));
}

void CViewerCtlDlg::ClearTimes() {
    m_shownTime = {0, 0, 0};
    m_elapsed->setText(clockText(m_shownTime));
    m_total->setText(clockText(m_shownTime));
    m_seek->setValue(0);
}

bool CViewerCtlDlg::event(QEvent* event) {
    if (event->type() != PostedMessageEvent::eventType()) return PanelWidget::event(event);
    const WindowMessage& m = static_cast<PostedMessageEvent*>(event)->message;
    switch (m.id) {
    case MsgPosition:
        m_seek->setValue(int(m.wParam));
        break;
    case MsgElapsedSeconds:
        ShowElapsedTime(m.lParam);
        break;
    case MsgEndOfPlayback:
        PlayNextRecording();
        break;
    case MsgSpeedRange:
        SetSpeedRange(m.wParam == 1 ? kSpeedMaxFullHd : kSpeedMax);
        break;
    case MsgPlayerEnded:
        m_main.session()->OnPlayerEnded();
        break;
    case MsgRecordingShown:
        if (m.text) onRecordingShown(m.wParam, m.lParam, *m.text);
        break;
    default:
        break;
    }
    return true;
}

void CViewerCtlDlg::StartPlayerThread() {
    AppGlobals& g = Globals();
    m_main.frontPanel()->SetVideoShown(true);
    m_everStarted = true;
    offerFollowingRows();
    if (!velk::StartPlayerThread(QtMessagePoster::HandleOf(this))) {
        LogEvent(QStringLiteral("error the player thread did not start"));
        return;
    }
    m_main.session()->OnPlayerStarted();
    g.playing = true;
    m_main.MarkPlayingRecording(RecordingFileName(g.currentFilePath));
    LogEvent(QStringLiteral("play ") + QString::fromStdString(g.currentFilePath));
}

void CViewerCtlDlg::offerFollowingRows() {
    // A drive the device cut into files plays as one: the rows after the current one whose
    // names start where the one before ends (the engine checks the lengths and the streams).
    // Only for the playback about to start, so nothing offered before can be read on into.
    constexpr int kMostFollowing = 240; // four hours of one-minute files
    constexpr std::int64_t kLongestFile = 3600;
    m_timelineRows.clear();
    std::vector<FollowingRecording> chain;
    const AppGlobals& g = Globals();
    const auto category = CategoryOfName(g.currentFileName, true);
    if (category) {
        const RecordingCategory c = *category;
        const auto& entries = m_main.catalogue()[size_t(c)];
        int row = g.currentIndex[size_t(c)];
        if (row >= 0 && row < int(entries.size()) &&
            entries[size_t(row)].fileName == RecordingFileName(g.currentFilePath)) {
            m_timelineRows.push_back({c, row, g.currentFileName, g.currentFilePath});
            for (int next = row + 1;
                 next < int(entries.size()) && int(chain.size()) < kMostFollowing; ++next) {
                const FileInfo& before = entries[size_t(next - 1)];
                const FileInfo& after = entries[size_t(next)];
                const auto from = RecordingStartFromName(before.fileName);
                const auto to = RecordingStartFromName(after.fileName);
                if (!from || !to || *to <= *from || *to - *from > kLongestFile) break;
                const std::string path =
                    RecordingPath(g.baseFolder, after.folder, after.fileName, g.catalogueMode);
                chain.push_back({m_timelineRows.back().path, path, double(*to - *from)});
                // Named as a double click on its row names it.
                m_timelineRows.push_back({c, next, after.fileName, path});
            }
        }
    }
    SetFollowingRecordings(std::move(chain));
}

void CViewerCtlDlg::onRecordingShown(std::size_t file, std::int64_t durationMicroseconds,
                                     const std::string& path) {
    // A message of a playback before the current one, or of a file not offered, moves nothing.
    if (file >= m_timelineRows.size() || m_timelineRows[file].path != path) return;
    const TimelineRow& shown = m_timelineRows[file];
    AppGlobals& g = Globals();
    if (g.currentFilePath == path) return;
    g.currentIndex[size_t(shown.category)] = shown.row;
    g.currentFileName = shown.fileName;
    g.currentFilePath = path;
    m_main.SetFileLabel(
        QString::fromUtf8(g.currentFileName.data(), qsizetype(g.currentFileName.size())));
    m_main.MarkPlayingRecording(RecordingFileName(path));
    if (m_main.shownCategory() == shown.category)
        m_main.list(shown.category)->SelectOnly(shown.row);
    LogEvent(QStringLiteral("play ") + QString::fromStdString(path));
    m_main.OnRecordingOpened(durationMicroseconds);
}

void CViewerCtlDlg::PlayCurrentRecording() {
    m_main.session()->Switch([this] {
        m_main.ResetGraph();
        StartPlayerThread();
        const AppGlobals& g = Globals();
        const auto category = CategoryOfName(g.currentFileName, true);
        if (!category) return; // plays, but no list shows it
        m_main.ShowCategory(*category);
        m_main.list(*category)->SelectOnly(g.currentIndex[size_t(*category)]);
    });
}

void CViewerCtlDlg::PlayNextRecording() { stepRecording(Step::Next); }
void CViewerCtlDlg::PlayPreviousRecording() { stepRecording(Step::Previous); }

void CViewerCtlDlg::stepRecording(Step step) {
    // A switch is waiting for the engine: the recording it is about to start is already chosen.
    if (m_main.isSwitching()) return;
    const RecordingCategory askedIn = m_main.shownCategory();
    const std::int32_t askedFrom = Globals().currentIndex[size_t(askedIn)];
    m_main.session()->StepAfterDoubleClickWait(
        [this, step, askedIn, askedFrom] { carryOutStep(step, askedIn, askedFrom); });
}

void CViewerCtlDlg::carryOutStep(Step step, RecordingCategory askedIn, std::int32_t askedFrom) {
    // A row double-clicked during the interval already waits to start: it is not changed.
    if (m_main.isSwitching()) return;
    AppGlobals& g = Globals();
    const RecordingCategory c = m_main.shownCategory();
    const int n = int(m_main.catalogue()[size_t(c)].size());
    std::int32_t& i = g.currentIndex[size_t(c)];
    // The step counts from the row that played when it was asked: a drive read on into its next
    // file (or an end that played the next row) during the interval moved the current row
    // already, and must not move it a second time.
    const std::int32_t current = i;
    if (c == askedIn) i = askedFrom;
    if (step == Step::Next) {
        if (i >= 0 && i < n - 1)
            ++i;
        else if (i == n - 1)
            i = 0;
    } else {
        if (i > 0 && i <= n - 1)
            --i;
        else if (i == 0)
            i = n - 1;
    }
    // The drive got there by itself: the row stepped to already plays.
    if (c == askedIn && askedFrom != current && i == current) return;
    // The entry's own bytes: a name that is not UTF-8 does not survive its shown text.
    const FileInfo* found = m_main.list(c)->entry(i);
    if (!found || found->fileName.empty()) return;
    // The folder the file was found in: a file whose key names another category still opens.
    const RecordingCategory folder = found->folder;
    const std::string& bare = found->fileName;
    g.currentFileName =
        g.catalogueMode ? std::string(CategoryFolderName(folder)) + '/' + bare : bare;
    g.currentFilePath = RecordingPath(g.baseFolder, folder, bare, g.catalogueMode);
    m_main.SetFileLabel(
        QString::fromUtf8(g.currentFileName.data(), qsizetype(g.currentFileName.size())));
    PlayCurrentRecording();
}

void CViewerCtlDlg::OpenRecordingFile() {
    const QString path = QFileDialog::getOpenFileName(
        nullptr, QString(), QString(), QStringLiteral("Video Files (*.avi *.mp4);;All Files (*)"));
    if (path.isEmpty()) return;
    OpenRecording(path);
}

void CViewerCtlDlg::OpenRecording(const QString& path) {
    OpenRecording(QFile::encodeName(path).toStdString());
}

void CViewerCtlDlg::OpenRecording(const std::string& path) {
    AppGlobals& g = Globals();
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    LogEvent(QStringLiteral("open ") + QString::fromStdString(path));
    g.currentFileName = absolute.filename().string();
    g.currentFilePath = absolute.string();
    g.baseFolder = absolute.parent_path().string();
    m_main.ClearCatalogue();
    CatalogueOpenedFolder();
    // Set before the playback starts: previous/next during its wait build folder paths from it.
    g.catalogueMode = false;
    PlayCurrentRecording();
    EnableTransport(true);
    m_main.EnableRecordingButtons(false);
}

void CViewerCtlDlg::CatalogueOpenedFolder() {
    AppGlobals& g = Globals();
    m_main.SetFileLabel(QString::fromStdString(g.currentFileName));
    velk::CatalogueOpenedFolder(QString::fromStdString(g.baseFolder), g.currentFileName,
                                m_main.catalogue(), g.currentIndex);
    m_main.FillListPanels();
}

} // namespace velk
