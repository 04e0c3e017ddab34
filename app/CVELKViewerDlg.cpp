#include "CVELKViewerDlg.h"

#include "AppGlobals.h"
#include "BackupController.h"
#include "CFileList.h"
#include "CFrontViewerDlg.h"
#include "CGdipButton.h"
#include "CRearViewerDlg.h"
#include "CVehicleInfoDlg.h"
#include "CViewerCtlDlg.h"
#include "CardTracker.h"
#include "Engine.h"
#include "EventLog.h"
#include "ExportController.h"
#include "MountWatcher.h"
#include "PanelWidget.h"
#include "PlaybackSession.h"
#include "QtMessagePoster.h"
#include "QueuedPanelCalls.h"
#include "Resources.h"
#include "SeekBarEvents.h"
#include "Strings.h"
#include "TabButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace velk {

namespace {

// The usable positions of a recording's lines, for the map: a fix, on the globe, with a speed.
std::vector<MapRoutePoint> RouteOf(const std::vector<TrackLine>& lines, bool* mph) {
    std::vector<MapRoutePoint> route;
    route.reserve(lines.size());
    for (const TrackLine& line : lines) {
        const TelemetryRecord& r = line.record;
        if (!mapUsesPosition(r) || !std::isfinite(r.latitude) || !std::isfinite(r.longitude) ||
            std::abs(r.latitude) > 90 || std::abs(r.longitude) > 180 ||
            !std::isfinite(line.seconds))
            continue;
        route.push_back({line.seconds, r.latitude, r.longitude, double(std::max(r.speed, 0))});
        *mph = r.speedUnit == 1;
    }
    return route;
}

// A player thread that has not ended this long after the quit is left behind at close: the
// program ends anyway, without destroying what it may still draw into.
constexpr int kQuitLimitMilliseconds = 5000;

const QRect kTitleBar(0, 0, 1080, 42);
const QRect kFrontArea(0, 42, 720, 405);
const QRect kControlArea(0, 447, 720, 75);
const QRect kVehicleArea(0, 522, 720, 123);
const QRect kSideArea(720, 42, 360, 288);
const QRect kListArea(720, 364, 360, 281);
const QRect kTabStrip(720, 330, 360, 34);

struct TabImages {
    int unselectedKorean, unselectedOther, selectedKorean, selectedOther;
};
const TabImages kTabImages[] = {{210, 230, 211, 228}, {213, 235, 212, 232}, {215, 243, 214, 239}};
const char* const kCategoryWords[] = {"normal", "event", "manual"};

} // namespace

CVELKViewerDlg::CVELKViewerDlg(ViewerOptions options) : m_options(std::move(options)) {
    setObjectName(QStringLiteral("main"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_appTitle = QString::fromLatin1(kAppTitle);
    // The task bar shows this; a running copy is looked for under another title ("VELKViewer"),
    // so a second start is told that one runs.
    setWindowTitle(m_appTitle);
    setWindowIcon(QIcon(QPixmap::fromImage(resourceImage(128, ResourceType::Icon))));
    setFixedSize(1080, 645);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(100, 100, 100));
    setPalette(grey);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
}

CVELKViewerDlg::~CVELKViewerDlg() { Teardown(); }

bool CVELKViewerDlg::Initialise() {
    CreatePanels();
    return StartServices();
}

void CVELKViewerDlg::CreatePanels() {
    takeScreenAndLanguage();
    createPanelWidgets();
    connectPanels();
    createTabs();
    createLists();
    createTitleBar();
    centreOnScreen();
}

void CVELKViewerDlg::takeScreenAndLanguage() {
    AppGlobals& g = Globals();
    g.mainWindow = QtMessagePoster::HandleOf(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        g.screenWidth = screen->geometry().width();
        g.screenHeight = screen->geometry().height();
    }
    // The default locale is the system's unless a test sets another.
    g.uiLanguage = uiLanguageFor(QLocale());
}

// The picture, side, control and vehicle panels, and the controllers that work with them.
void CVELKViewerDlg::createPanelWidgets() {
    m_session = new PlaybackSession(this);
    m_front = new CFrontViewerDlg(this);
    m_front->setGeometry(kFrontArea);
    m_front->Initialise();
    m_side = new CRearViewerDlg(this);
    m_side->setGeometry(kSideArea);
    m_control = new CViewerCtlDlg(*this, this);
    m_control->setGeometry(kControlArea);
    m_control->Initialise();
    m_vehicle = new CVehicleInfoDlg(this);
    m_vehicle->setGeometry(kVehicleArea);
    m_vehicle->Initialise();
    Globals().vehicleInfoPanel = QtMessagePoster::HandleOf(m_vehicle);
    m_backup = std::make_unique<BackupController>(this);
    m_export = new ExportController(this, m_control->seekSlider());
    m_seekEvents = new SeekBarEvents(m_control->seekSlider(), this);
}

void CVELKViewerDlg::connectPanels() {
    // The read that marks the seek bar also gives the map the recording's whole route; a click
    // on it seeks the recording to the moment chosen.
    m_seekEvents->setTrackListener([this](const std::vector<TrackLine>& lines) {
        bool mph = false;
        std::vector<MapRoutePoint> route = RouteOf(lines, &mph);
        m_side->ShowRoute(std::move(route), mph);
    });
    connect(m_side, &CRearViewerDlg::routeClicked, this,
            [this](double seconds) { SeekToMoment(seconds); });
    // Right-clicks on the picture (its video window ignores them) reach the panel.
    m_front->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_front, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { onPictureMenu(p); });

    connect(m_vehicle, &CVehicleInfoDlg::deviceLabelReported, this,
            [this](const QString& version, int code) { SetDeviceLabel(version, code); });
    connect(m_vehicle, &CVehicleInfoDlg::fullScreenToggleRequested, this,
            [this] { ToggleFullScreen(); });
    connect(m_vehicle, &CVehicleInfoDlg::playPauseRequested, this,
            [this] { m_control->TogglePlayPause(); });
    connect(m_vehicle, &CVehicleInfoDlg::seekByRequested, this,
            [](int seconds) { RequestSeekBy(seconds); });
    connect(m_side, &CRearViewerDlg::switchButtonEnabled, this,
            [this](bool on) { EnableSwitchButton(on); });
}

// One list per category, in the list area; the first one shown.
void CVELKViewerDlg::createLists() {
    for (int c = 0; c < kRecordingCategoryCount; ++c) {
        CFileList* list = nullptr;
        switch (RecordingCategory(c)) {
        case RecordingCategory::Normal:
            list = new CFileListNomal(*this, this);
            break;
        case RecordingCategory::Event:
            list = new CFileListEvent(*this, this);
            break;
        case RecordingCategory::Manual:
            list = new CFileListManual(*this, this);
            break;
        }
        list->setGeometry(kListArea);
        list->Initialise();
        list->setVisible(c == 0);
        m_lists[size_t(c)] = list;
    }
}

// Centred in the available area of the primary screen.
void CVELKViewerDlg::centreOnScreen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

bool CVELKViewerDlg::StartServices() {
    AppGlobals& g = Globals();
    if (StartMediaLayer() < 0) {
        hide(); // shown before the media layer started; the program ends with the message
        LogEvent(QStringLiteral("message ") + QLatin1String(kMediaLayerFailedText));
        QMessageBox::warning(nullptr, QApplication::applicationName(),
                             QLatin1String(kMediaLayerFailedText));
        return false;
    }
    // The render driver is not looked up by name (a Direct3D one on Windows, which no driver
    // here is called): renderDriverIndex keeps -1 and the media layer chooses.
    m_panelCalls = std::make_unique<QueuedPanelCalls>(
        this,
        [this](std::int64_t duration) {
            LogEvent(QStringLiteral("call ShowTotalTime %1").arg(duration));
            OnRecordingOpened(duration);
        },
        [this](bool hasRear) {
            LogEvent(QStringLiteral("call SelectViewerMode %1").arg(hasRear ? 1 : 0));
            if (sidePanel()) sidePanel()->SelectViewerMode(hasRear);
        });
    g.panelCalls = m_panelCalls.get();

    m_side->Initialise();
    g.mapPanel = QtMessagePoster::HandleOf(m_side);

    m_card = std::make_unique<CardTracker>();
    // Watching first: a card mounted during the scan is posted rather than missed.
    m_mountWatcher = new MountWatcher(QtMessagePoster::HandleOf(this), this);
    m_mountWatcher->start();
    if (!m_options.path.empty()) {
        OpenPath(m_options.path);
    } else if (m_card->ScanDrives()) {
        ScanCatalogue();
    }
    qApp->installEventFilter(this);
    return true;
}

bool CVELKViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == PostedMessageEvent::eventType()) {
        if (EventLogEnabled())
            LogEvent(MessageLine(watched->objectName(),
                                 static_cast<PostedMessageEvent*>(event)->message));
        return false;
    }
    if (event->type() != QEvent::KeyPress || m_tornDown || m_closing) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // From the widget with the focus up to this window: the first panel that takes the key
    // consumes it, then this window's own keys.
    for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
        if (auto* panel = dynamic_cast<PanelWidget*>(w); panel && panel->PreTranslateKey(key))
            return true;
    }
    return PreTranslateKey(key);
}

void CVELKViewerDlg::createTitleBar() {
    const quint16 language = Globals().uiLanguage;
    m_fileLabel = new QLabel(this);
    m_fileLabel->setGeometry(120, 11, 585, 20);
    QFont font(QStringLiteral("굴림"));
    font.setPixelSize(17);
    font.setWeight(QFont::Light);
    m_fileLabel->setFont(font);
    m_fileLabel->setAlignment(Qt::AlignCenter);
    m_fileLabel->setStyleSheet(QStringLiteral("color: rgb(184,184,184); background: transparent;"));

    struct TitleButton {
        QWidget** slot;
        int id;
        QRect rect;
        int picture;
        int tooltip;
        bool enabled;
    };
    const TitleButton buttons[] = {
        {&m_zoomButton, 1002, {759, 0, 47, 42}, 265, IdsZoomIn, false},
        {&m_mirrorButton, 1023, {806, 0, 47, 42}, 255, IdsFlipHorizontal, false},
        {&m_switchButton, 1019, {853, 0, 47, 42}, 148, IdsViewerSwitch, false},
        {&m_versionButton, 1021, {900, 0, 47, 42}, 149, IdsVersion, true},
        {&m_minimizeButton, 1016, {952, 0, 38, 42}, 151, IdsMinimize, true},
        {&m_fullScreenButton, 1017, {990, 0, 38, 42}, 153, IdsFullscreen, false},
        {&m_closeButton, 1015, {1028, 0, 38, 42}, 155, IdsClose, true},
    };
    for (const TitleButton& button : buttons) {
        CGdipButton* b = CGdipButton::Create(this, button.id, button.rect, button.picture,
                                             loadString(button.tooltip, language));
        b->setEnabled(button.enabled);
        *button.slot = b;
    }
    const auto clicked = [this](QWidget* w, auto slot) {
        connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, this, slot);
    };
    clicked(m_closeButton, [this] { close(); });
    clicked(m_minimizeButton, [this] { showMinimized(); });
    clicked(m_fullScreenButton, [this] { ToggleFullScreen(); });
    clicked(m_switchButton, [this] { onSwitchCamera(); });
    clicked(m_versionButton, [this] { onVersion(); });
    clicked(m_mirrorButton, [] {
        ToggleMirror();
        LogEvent(QStringLiteral("mirror %1").arg(mirrorView.load()));
    });
    clicked(m_zoomButton, [this] { onZoom(); });
}

void CVELKViewerDlg::createTabs() {
    const bool korean = usesKoreanSet(Globals().uiLanguage);
    for (int c = 0; c < kRecordingCategoryCount; ++c) {
        const TabImages& images = kTabImages[c];
        auto* tab = new TabButton(this);
        tab->setObjectName(QStringLiteral("tab-") + QLatin1String(kCategoryWords[c]));
        tab->SetImages(korean ? images.unselectedKorean : images.unselectedOther,
                       korean ? images.selectedKorean : images.selectedOther);
        tab->SetSelected(c == 0);
        tab->setGeometry(720 + 120 * c, 330, 120, 34);
        connect(tab, &QAbstractButton::clicked, this,
                [this, c] { ShowCategory(RecordingCategory(c)); });
        m_tabs[size_t(c)] = tab;
    }
}

CFileList* CVELKViewerDlg::list(RecordingCategory category) const {
    return m_lists[size_t(category)];
}

RecordingCategory CVELKViewerDlg::shownCategory() const {
    for (int c = 0; c < kRecordingCategoryCount; ++c)
        if (m_listShown[size_t(c)]) return RecordingCategory(c);
    return RecordingCategory::Normal;
}

void CVELKViewerDlg::ShowCategory(RecordingCategory category) {
    const auto shown = size_t(category);
    if (m_listShown[shown]) return;
    for (size_t c = 0; c < m_lists.size(); ++c) {
        m_listShown[c] = c == shown;
        m_tabs[c]->SetSelected(c == shown);
        if (!m_fullScreen) m_lists[c]->setVisible(c == shown);
    }
    update(kTabStrip);
    LogEvent(QStringLiteral("tab ") + QLatin1String(kCategoryWords[shown]));
}

void CVELKViewerDlg::SetFileLabel(const QString& text) { m_fileLabel->setText(text); }

QString CVELKViewerDlg::fileLabelText() const { return m_fileLabel->text(); }

void CVELKViewerDlg::EnableRecordingButtons(bool withSwitch) {
    m_fullScreenButton->setEnabled(true);
    m_mirrorButton->setEnabled(true);
    m_zoomButton->setEnabled(true);
    if (withSwitch) m_switchButton->setEnabled(true);
}

void CVELKViewerDlg::EnableSwitchButton(bool on) { m_switchButton->setEnabled(on); }

void CVELKViewerDlg::ResetGraph() { m_vehicle->ResetGraph(); }

void CVELKViewerDlg::FillListPanels() {
    for (size_t c = 0; c < m_lists.size(); ++c)
        m_lists[c]->FillFromCatalogue(m_catalogue[c]);
}

void CVELKViewerDlg::ClearCatalogue() {
    for (auto& list : m_catalogue)
        list.clear();
}

QString CVELKViewerDlg::cardRoot() const {
    if (!m_folderCard.isEmpty()) return m_folderCard;
    return m_card ? m_card->cardRoot() : QString();
}

void CVELKViewerDlg::ScanCatalogue() {
    // A card without recordings changes nothing: the panels go on showing what they show.
    if (velk::ScanCatalogue(cardRoot(), m_catalogue)) FillListPanels();
}

void CVELKViewerDlg::OpenPath(const std::string& path) {
    // By the path's bytes: a name that is not UTF-8 does not survive a QString.
    struct stat status {};
    const bool found = !path.empty() && ::stat(path.c_str(), &status) == 0;
    if (found && S_ISDIR(status.st_mode)) {
        const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
        // A folder given by hand is taken as a found card: a mounted card that arrives later is
        // not followed while it is shown.
        m_folderCard = info.absoluteFilePath();
        if (!m_folderCard.endsWith(QLatin1Char('/'))) m_folderCard += QLatin1Char('/');
        LogEvent(QStringLiteral("card ") + m_folderCard);
        ClearCatalogue();
        ScanCatalogue();
        return;
    }
    if (found && S_ISREG(status.st_mode)) {
        m_control->OpenRecording(path);
        return;
    }
    showWarning(
        QStringLiteral("%1 is neither a folder nor a file.").arg(QString::fromStdString(path)));
}

void CVELKViewerDlg::ExportTrack(const QStringList& recordings) {
    m_export->ExportTrack(recordings);
}

void CVELKViewerDlg::onPictureMenu(const QPoint& position) {
    if (!Globals().playing) return;
    QMenu* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PictureMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_export->AddPictureActions(*menu);
    // popup, not exec: no event loop of its own.
    menu->popup(m_front->mapToGlobal(position));
}

void CVELKViewerDlg::StartBackup(const std::vector<std::string>& names,
                                 const std::string& sourceBase, bool catalogueMode,
                                 const QString& target) {
    m_backup->StartBackup(names, sourceBase, target, catalogueMode);
}

void CVELKViewerDlg::ToggleFullScreen() {
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    std::int32_t& last = Globals().lastActionTime;
    if (last + 2 >= now) return;
    last = now;

    const QList<QWidget*> chrome = {m_fileLabel,        m_zoomButton,    m_mirrorButton,
                                    m_switchButton,     m_versionButton, m_minimizeButton,
                                    m_fullScreenButton, m_closeButton,   m_tabs[0],
                                    m_tabs[1],          m_tabs[2],       m_side,
                                    m_control,          m_vehicle};
    CFileList* shownList = m_lists[size_t(shownCategory())];
    if (!m_fullScreen) {
        for (QWidget* w : chrome)
            w->hide();
        shownList->hide();
        const QRect screen(0, 0, Globals().screenWidth, Globals().screenHeight);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Covers the task bar too; without a window manager the geometry does it.
        showFullScreen();
        setGeometry(screen);
        m_front->PlaceAt(screen);
    } else {
        showNormal();
        setFixedSize(1080, 645);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        m_front->PlaceAt(kFrontArea);
        for (QWidget* w : chrome)
            w->show();
        shownList->show();
    }
    m_fullScreen = !m_fullScreen;
    m_vehicle->SetFullScreenShown(m_fullScreen);
    update();
    velk::ToggleFullScreenLayout();
    LogEvent(QStringLiteral("fullscreen %1").arg(m_fullScreen ? 1 : 0));
}

void CVELKViewerDlg::SetDeviceLabel(const QString& versionText, int deviceCode) {
    m_deviceLabel = DeviceLabelText(versionText, deviceCode);
}

void CVELKViewerDlg::onVersion() {
    QString text = m_appTitle;
    if (!m_deviceLabel.isEmpty()) text += QLatin1Char('\n') + m_deviceLabel;
    LogEvent(QStringLiteral("version ") +
             QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    auto* box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CVELKViewerDlg::onZoom() {
    ToggleZoom();
    LogEvent(QStringLiteral("zoom %1").arg(m_zoomed ? 0 : 1));
    m_zoomButton->setToolTip(loadString(m_zoomed ? IdsZoomIn : IdsZoomOut, Globals().uiLanguage));
    m_zoomed = !m_zoomed;
}

void CVELKViewerDlg::onSwitchCamera() {
    RequestSwapViews();
    LogEvent(QStringLiteral("swap"));
    m_side->ToggleCameraCaption();
}

void CVELKViewerDlg::showWarning(const QString& text) {
    LogEvent(QStringLiteral("message ") + text);
    // Not modal over the event loop: the engine's messages keep being handled while it is up.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool CVELKViewerDlg::event(QEvent* event) {
    if (event->type() != PostedMessageEvent::eventType()) return QWidget::event(event);
    const WindowMessage& m = static_cast<PostedMessageEvent*>(event)->message;
    if (m.id == MsgOpenFailed && m.wParam == 1) {
        onOpenFailed();
    } else if (m.id == MsgDriveChange && m.text) {
        onDeviceChange(m.wParam, QString::fromStdString(*m.text));
    }
    return true;
}

void CVELKViewerDlg::MarkPlayingRecording(const std::string& name) {
    for (CFileList* list : m_lists)
        if (list) list->SetPlayingName(name);
}

void CVELKViewerDlg::SeekToMoment(double seconds) {
    if (m_playingDurationUs <= 0 || !std::isfinite(seconds)) return;
    const double perMille = seconds * 1e6 / double(m_playingDurationUs) * 1000;
    RequestSeekToFraction(int(std::lround(std::clamp(perMille, 0.0, 1000.0))));
}

void CVELKViewerDlg::OnRecordingOpened(std::int64_t durationMicroseconds) {
    if (m_control) m_control->ShowTotalTime(durationMicroseconds);
    if (m_export) m_export->OnRecordingOpened(durationMicroseconds);
    m_playingDurationUs = durationMicroseconds;
    m_side->ShowRoute({}, false);
    if (!m_seekEvents) return;
    std::vector<std::string> events;
    for (const FileInfo& entry : m_catalogue[size_t(RecordingCategory::Event)])
        events.push_back(entry.fileName);
    m_seekEvents->OnRecordingOpened(Globals().currentFilePath, double(durationMicroseconds) / 1e6,
                                    events);
}

void CVELKViewerDlg::showNothingPlaying() {
    MarkPlayingRecording({});
    m_playingDurationUs = 0;
    m_side->ShowRoute({}, false);
    if (m_seekEvents) m_seekEvents->Clear();
    // The hosts keep the last pictures drawn into them, and whatever a window left over them,
    // until something is drawn again: unmapped, the placeholders show.
    m_front->SetVideoShown(false);
    m_side->ClearRearPicture();
    m_control->ClearTimes();
}

void CVELKViewerDlg::onOpenFailed() {
    showNothingPlaying();
    const std::string& path = Globals().currentFilePath;
    // By the path's bytes: a name that is not UTF-8 does not survive a QString.
    if (path.empty() || ::access(path.c_str(), F_OK) == 0) {
        showWarning(QLatin1String(kFileCorruptedText));
        return;
    }
    // The file has gone (deleted, its folder renamed): the lists show what is there now.
    showWarning(loadString(IdsFileNotFound, Globals().uiLanguage));
    RefreshCatalogue();
}

void CVELKViewerDlg::RefreshCatalogue() {
    AppGlobals& g = Globals();
    ClearCatalogue();
    if (g.catalogueMode) {
        velk::ScanCatalogue(cardRoot(), m_catalogue);
    } else if (!g.baseFolder.empty()) {
        velk::CatalogueOpenedFolder(QString::fromStdString(g.baseFolder), g.currentFileName,
                                    m_catalogue, g.currentIndex);
    }
    FillListPanels();
}

void CVELKViewerDlg::onDeviceChange(std::uintptr_t eventCode, const QString& root) {
    if (!m_folderCard.isEmpty()) return;
    switch (m_card->OnDeviceChange(eventCode, root)) {
    case CardChange::Arrived:
        ClearCatalogue();
        ScanCatalogue();
        break;
    case CardChange::Removed:
        onCardRemoved();
        break;
    case CardChange::None:
        break;
    }
}

void CVELKViewerDlg::onCardRemoved() {
    AppGlobals& g = Globals();
    ClearCatalogue();
    FillListPanels();
    // A switch waiting for the engine would start a recording of the card that is gone.
    m_session->CancelWaiting();
    if (g.playing) {
        RequestStop();
        g.playing = false;
        m_control->EnableTransport(true);
        EnableRecordingButtons(true);
    }
    // Nothing of the card is left on the screen: the placeholders, no name in the title.
    showNothingPlaying();
    SetFileLabel(QString());
}

void CVELKViewerDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(100, 100, 100));
    if (m_fullScreen) return;
    drawResource(painter, 147, kTitleBar);
    drawResource(painter, 207, kListArea);
}

bool CVELKViewerDlg::PreTranslateKey(const QKeyEvent& event) {
    const AppGlobals& g = Globals();
    switch (viewerKeyOf(event.key())) {
    case ViewerKey::FullScreen:
        if (g.playing) ToggleFullScreen();
        return true;
    case ViewerKey::PlayPause:
        if (g.playing) m_control->TogglePlayPause();
        return true;
    case ViewerKey::SeekBack:
        if (g.playing) RequestSeekBy(-kKeySeekSeconds);
        return true;
    case ViewerKey::SeekForward:
        if (g.playing) RequestSeekBy(kKeySeekSeconds);
        return true;
    case ViewerKey::Other:
        break;
    }
    switch (event.key()) {
    // Keeping a moment: still, the span's start and end, and clearing them.
    case Qt::Key_S:
    case Qt::Key_I:
    case Qt::Key_O:
    case Qt::Key_Delete:
        if (!g.playing || event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        if (event.key() == Qt::Key_S) m_export->SaveStills();
        if (event.key() == Qt::Key_I) m_export->MarkIn();
        if (event.key() == Qt::Key_O) m_export->MarkOut();
        if (event.key() == Qt::Key_Delete) m_export->ClearMarks();
        return true;
    case Qt::Key_Period:
    case Qt::Key_Comma:
        if (g.playing) StepFrame(event.key() == Qt::Key_Period ? 1 : -1);
        return true;
    default:
        return false;
    }
}

void CVELKViewerDlg::StepFrame(int direction) {
    // A step while playing pauses first, through the control panel, so its play button shows it.
    if (!m_control->IsPaused()) m_control->TogglePlayPause();
    RequestFrameStep(direction);
    LogEvent(QStringLiteral("step %1").arg(direction));
}

void CVELKViewerDlg::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || m_fullScreen) return;
    // A window manager moves the window itself; without one the window follows the mouse.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CVELKViewerDlg::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) move(event->globalPosition().toPoint() - m_dragOffset);
}

void CVELKViewerDlg::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

void CVELKViewerDlg::closeEvent(QCloseEvent* event) {
    // The window goes at once; the event loop ends once the player thread has ended (its last
    // message), as it draws into the panels and posts to them until then, or after the quit
    // limit. The panels are torn down after the loop has returned (the destructor).
    m_closing = true;
    event->accept();
    m_session->CloseThen([] { QCoreApplication::quit(); }, kQuitLimitMilliseconds);
}

void CVELKViewerDlg::Teardown() {
    if (m_tornDown) return;
    m_tornDown = true;
    if (m_session) m_session->Close();
    qApp->removeEventFilter(this);
    AppGlobals& g = Globals();
    g.playing = false;
    const bool started = m_control && m_control->everStarted();
    // The player thread draws into the front and side panels and posts to the others: they go
    // only once it has ended. A close has waited for that already (closeEvent); a window
    // destroyed without one (its owner's end) waits here, with no event loop left to tell it.
    if (started && engineRunning.load() != 0) {
        RequestQuit();
        AwaitPlayerEnd(kQuitLimitMilliseconds);
    }
    if (started && engineRunning.load() != 0) {
        LogEvent(QStringLiteral("error the engine did not stop within 5 s of the quit"));
        return; // leave the panels alive: the process is ending
    }
    g.panelCalls = nullptr;
    g.frontVideoHost = g.rearVideoHost = 0;
    g.mainWindow = g.vehicleInfoPanel = g.mapPanel = 0;
    delete m_mountWatcher;
    m_mountWatcher = nullptr;
    m_backup.reset();
    delete m_export; // waits for an export still running
    m_export = nullptr;
    delete m_seekEvents; // waits for a telemetry read still running
    m_seekEvents = nullptr;
    delete m_front;
    m_front = nullptr;
    delete m_side;
    m_side = nullptr;
    delete m_control;
    m_control = nullptr;
    delete m_vehicle;
    m_vehicle = nullptr;
}

} // namespace velk
