#pragma once

#include <QString>

class QLocale;

namespace velk {

// User-interface language ids as kept in AppGlobals::uiLanguage.
enum UiLanguageId : quint16 {
    LanguageEnglish = 1033,
    LanguageJapanese = 1041,
    LanguageKorean = 1042,
    LanguageChinesePrc = 2052,
};

// The language id for a locale: Korean gives 1042, Japanese 1041, Chinese of the PRC 2052, every
// other language (other Chinese regions included) 1033.
quint16 uiLanguageFor(const QLocale& locale);

// The language id of the user's interface language, from QLocale::system().
quint16 systemUiLanguage();

// True when the Korean pictures and strings are used: only under 1042.
bool usesKoreanSet(quint16 uiLanguage);

// String ids of the compiled-in table (tooltips of the title bar and the control panel, and the
// messages that come in both languages).
enum StringId : int {
    IdsFileOpen = 222,
    IdsPrevFile = 223,
    IdsFlipHorizontal = 225,
    IdsRewind = 227,
    IdsPlay = 229,
    IdsPause = 231,
    IdsFastForward = 233,
    IdsNextFile = 237,
    IdsViewerSwitch = 241,
    IdsClose = 245,
    IdsVersion = 249,
    IdsFullscreen = 257,
    IdsMinimize = 260,
    IdsZoomIn = 266,
    IdsZoomOut = 268,
    IdsFileNotFound = 280,
};

// The text of a string id: the Korean table under 1042, the English one under any other
// language. An unknown id gives an empty string.
QString loadString(int id, quint16 uiLanguage);

// --- Texts in English only, each the one place its words live. Kept verbatim, typos included:
// users know them, the --verbose log carries them as they are, and the tests read them here.
inline constexpr char kAppTitle[] = "VELK Viewer v5.1.00"; // main window, version box
inline constexpr char kAlreadyRunningText[] = "ORLIK Viewer is alraedy running!!";
inline constexpr char kMediaLayerFailedText[] = "SDL Init error";
inline constexpr char kFileCorruptedText[] = "The file is corrupted and connot be opened.";
inline constexpr char kBackupTitle[] = "Backup"; // the progress window
inline constexpr char kBackupFailedText[] = "Backup Fail!!!!";
inline constexpr char kBackupRunningText[] =
    "A backup is still running. Start the next one when it is done.";
inline constexpr char kSelectFolderTitle[] = "Select Directory";
inline constexpr char kSpeedTipFormat[] = "Speed %dx";     // the speed factor
inline constexpr char kVolumeTipFormat[] = "Volume: %d%%"; // percent of the full volume
inline constexpr char kExportClipTitle[] = "Export clip";
inline constexpr char kExportIncidentTitle[] = "Export incident into";
inline constexpr char kExportTrackTitle[] = "Export track";
// The seek bar's marks: the event recording's name and its moment; the driving event's name,
// its moment and its peak in g.
inline constexpr char kEventRecordingMarkFormat[] = "Event recording %1 at %2";
inline constexpr char kDrivingEventMarkFormat[] = "%1 at %2 (%3 g)";
// The text keys of a saved still (PNG): programs that read the stills look them up by these.
struct StillTextKeys {
    const char* recording = "Recording";
    const char* time = "Time in file";
    const char* camera = "Camera";
    const char* speed = "Speed";
    const char* latitude = "Latitude";
    const char* longitude = "Longitude";
    const char* device = "Device";
    const char* firmware = "Firmware";
};
inline constexpr StillTextKeys kStillKeys;

} // namespace velk
