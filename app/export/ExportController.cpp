/*
 * Connects the picture's menu actions to still, clip, incident and track exports and to the in and
 * out marks. Each action that needs the shown picture first asks the engine for the moment by a
 * tagged posted message, and its step runs only when the matching answer reaches event(). start
 * runs one export at a time on a worker thread, with a shared cancel flag and an optional progress
 * dialog fed through queued calls. The worker's last act queues finish, which joins it, reports
 * the outcome by notice, log or warning, and emits finished. Marks, cleared for each opened
 * recording, choose the clip span.
 */
#include "ExportController.h"

#include "AppGlobals.h"
#include "CMySliderControl.h"
#include "Engine.h"
#include "EventLog.h"
#include "MomentExports.h"
#include "QtMessagePoster.h"
#include "RecordingTime.h"
#include "StillWriter.h"
#include "Strings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velk {

namespace {

constexpr int kNoticeMilliseconds = 6000;
// The picture area, where the notice shows at the bottom.
const QRect kNoticeArea(10, 42 + 405 - 40, 700, 30);

} // namespace

ExportController::ExportController(QWidget* window, CMySliderControl* seek)
    : QObject(window), m_window(window), m_seek(seek) {
    // The label is a child of the window, which owns and deletes it.
    m_notice = new QLabel(window);
    m_notice->setObjectName(QStringLiteral("notice"));
    // Native, so that it lies above the picture the engine draws into its own window.
    m_notice->setAttribute(Qt::WA_NativeWindow);
    m_notice->setGeometry(kNoticeArea);
    m_notice->setStyleSheet(QStringLiteral(
        "color: rgb(235,235,235); background: rgb(40,40,40); padding: 4px; font-size: 13px;"));
    m_notice->hide();
}

ExportController::~ExportController() {
    // The flag is set before the join so that a job polling m_cancel stops early. The join keeps
    // the worker's captured this valid for as long as the worker runs.
    m_cancel = true;
    if (m_worker.joinable()) m_worker.join();
}

QString ExportController::noticeText() const {
    // Up from its showing to its timer, also while the window itself is not on screen.
    return m_notice && !m_notice->isHidden() ? m_notice->text() : QString();
}

void ExportController::showNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->show();
    m_notice->raise();
    // Each showing takes a new generation, and a timer from an earlier showing leaves a later text
    // up. For example, a notice at 0 s and another at 4 s: the first timer fires at 6 s, finds
    // generation 2 instead of 1, and hides nothing; the second hides the label at 10 s.
    const int generation = ++m_noticeGeneration;
    // The timer's context is the label, so the timer is dropped if the label is deleted first.
    QTimer::singleShot(kNoticeMilliseconds, m_notice, [this, generation] {
        if (generation == m_noticeGeneration) m_notice->hide();
    });
}

void ExportController::warn(const QString& text) {
    LogEvent(QStringLiteral("message ") + text);
    // Not modal over the event loop: the engine's messages keep being handled while it is up.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                                QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("ExportWarning"));
    // The box deletes itself when closed, so repeated warnings leave no boxes behind.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString ExportController::defaultFolder() const { return StillsFolder(); }

void ExportController::withShownMoment(std::function<void(const Moment&)> then) {
    const AppGlobals& g = Globals();
    // Without a playing recording and its path, no question is asked and the callback never runs.
    if (!g.playing || g.currentFilePath.empty()) {
        showNotice(QStringLiteral("No picture is shown."));
        return;
    }
    // Tags increase with each question, so each answer finds its own entry. The entry keeps the
    // path as it was when the question was asked, so the answer's moment applies to that
    // recording.
    const int tag = ++m_lastTag;
    m_questions.push_back({tag, QString::fromStdString(g.currentFilePath), std::move(then)});
    RequestShownMoment(QtMessagePoster::HandleOf(this), tag);
}

bool ExportController::event(QEvent* event) {
    if (event->type() != PostedMessageEvent::eventType()) return QObject::event(event);
    const WindowMessage& m = static_cast<PostedMessageEvent*>(event)->message;
    // Other posted messages are taken as handled and ignored.
    if (m.id != MsgShownMoment) return true;
    const auto question =
        std::find_if(m_questions.begin(), m_questions.end(),
                     [&](const MomentQuestion& q) { return q.tag == int(m.wParam); });
    if (question == m_questions.end()) return true; // asked of a playback that has ended
    // The entry is taken out of the list before its callback runs, so the callback may change
    // m_questions without invalidating the iterator.
    const MomentQuestion asked = std::move(*question);
    m_questions.erase(question);
    if (m.lParam == kNoShownMoment) {
        showNotice(QStringLiteral("No picture is shown."));
        return true;
    }
    // lParam carries microseconds: 12500000 becomes 12.5 seconds.
    asked.then(Moment{asked.recording, double(m.lParam) / 1e6});
    return true;
}

void ExportController::OnRecordingOpened(std::int64_t durationMicroseconds) {
    // A duration of zero or less keeps 0, which applyMarks takes as "no marks shown" and for which
    // SpanWith uses a fallback.
    m_duration = durationMicroseconds > 0 ? double(durationMicroseconds) / 1e6 : 0;
    // Answers still to come are of the recording before; they would mark or keep the wrong one.
    m_questions.clear();
    ClearMarks();
}

void ExportController::applyMarks() {
    // Without a seek bar, the marks are still kept; only their display is skipped.
    if (!m_seek) return;
    const auto position = [&](std::optional<double> mark) -> std::optional<int> {
        if (!mark || m_duration <= 0) return std::nullopt;
        // A mark at 30 s of a 120 s recording, on a slider whose maximum is 1000, lands at 250. A
        // mark past the end clamps to 1000.
        return int(std::lround(std::clamp(*mark / m_duration, 0.0, 1.0) * m_seek->maximum()));
    };
    m_seek->setMarks(position(m_markIn), position(m_markOut));
}

void ExportController::MarkIn() {
    withShownMoment([this](const Moment& moment) {
        m_markIn = moment.seconds;
        // A start after the end begins a new span.
        if (m_markOut && *m_markOut <= *m_markIn) m_markOut.reset();
        applyMarks();
        LogEvent(QStringLiteral("mark in %1").arg(moment.seconds, 0, 'f', 3));
    });
}

void ExportController::MarkOut() {
    withShownMoment([this](const Moment& moment) {
        m_markOut = moment.seconds;
        // This mirrors MarkIn: an end at or before the start drops the start. In at 40 s, then out
        // at 30 s, leaves only the end at 30 s.
        if (m_markIn && *m_markIn >= *m_markOut) m_markIn.reset();
        applyMarks();
        LogEvent(QStringLiteral("mark out %1").arg(moment.seconds, 0, 'f', 3));
    });
}

void ExportController::ClearMarks() {
    // The clear is logged only when a mark was there, so the clear on each opened recording adds
    // nothing to the log when there were no marks.
    const bool had = m_markIn || m_markOut;
    m_markIn.reset();
    m_markOut.reset();
    applyMarks();
    if (had) LogEvent(QStringLiteral("mark clear"));
}

ClipSpan ExportController::SpanWith(double shown) const {
    if (m_markIn || m_markOut) {
        // With only a start mark, the span runs to the recording's end, or to 1e9 seconds when the
        // duration is unknown. With only an end mark, the span starts at 0.
        const double end = m_duration > 0 ? m_duration : 1e9;
        return ClipSpan{m_markIn.value_or(0.0), m_markOut.value_or(end)};
    }
    // Without marks, the span is taken around the shown moment. An unknown duration is replaced by
    // the shown moment plus kClipSecondsAfter.
    return SpanAroundMoment(shown, m_duration > 0 ? m_duration : shown + kClipSecondsAfter);
}

void ExportController::AddPictureActions(QMenu& menu) {
    // The keys stand after a tab: the menu shows them in its shortcut column.
    menu.addAction(QStringLiteral("Save still\tS"), this, [this] { SaveStills(); });
    menu.addAction(QStringLiteral("Mark start\tI"), this, [this] { MarkIn(); });
    menu.addAction(QStringLiteral("Mark end\tO"), this, [this] { MarkOut(); });
    QAction* clear =
        menu.addAction(QStringLiteral("Clear marks\tDel"), this, [this] { ClearMarks(); });
    // The enabled state is fixed when the menu is built, from the marks at that time.
    clear->setEnabled(m_markIn || m_markOut);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Export clip…"), this, [this] { ExportClip(); });
    menu.addAction(QStringLiteral("Export incident…"), this, [this] { ExportIncident(); });
}

void ExportController::start(const QString& word, const QString& title, bool withProgress,
                             Job job) {
    // The worker stays joinable until finish joins it, so a second export is refused both while
    // the job runs and until its finish call has been handled.
    if (m_worker.joinable()) {
        showNotice(QStringLiteral("An export is still running."));
        return;
    }
    // Both are reset for each export. A last permille of -1 makes the first progress value always
    // get posted.
    m_cancel = false;
    m_postedPermille = -1;
    if (withProgress) {
        // The range 0..1000 matches the permille values that progressPoster sends.
        m_progress = new QProgressDialog(title, QStringLiteral("Cancel"), 0, 1000, m_window);
        m_progress->setObjectName(QStringLiteral("ExportProgress"));
        m_progress->setWindowModality(Qt::NonModal);
        // A minimum duration of 0 shows the dialog at once. With auto-close and auto-reset off,
        // reaching 1000 neither closes nor resets it; finish closes it.
        m_progress->setMinimumDuration(0);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setValue(0);
        m_progress->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_progress, &QProgressDialog::canceled, this, [this] { m_cancel = true; });
        m_progress->show();
    }
    // The job runs on the worker thread and fills path, error and note through its references.
    // word and job are held by the thread's own lambda.
    m_worker = std::thread([this, word, job = std::move(job)] {
        QString path, error, note;
        job(path, error, note);
        // The last act of the worker: the user-interface thread joins it from this call.
        QMetaObject::invokeMethod(
            this, [this, word, path, error, note] { finish(word, path, error, note); },
            Qt::QueuedConnection);
    });
}

void ExportController::finish(const QString& word, const QString& path, const QString& error,
                              const QString& note) {
    if (m_worker.joinable()) m_worker.join();
    // The flag only decides how a failure is reported: an export that ends without an error counts
    // as saved even if cancel was pressed.
    const bool cancelled = m_cancel;
    if (m_progress) {
        // Closing the window reports a cancel of its own: not this export's.
        m_progress->disconnect(this);
        m_progress->close();
    }
    if (error.isEmpty()) {
        if (word == QLatin1String("still")) {
            // For stills, path holds every written file joined by newlines. The notice names the
            // folder of the first file.
            for (const QString& file : path.split(QLatin1Char('\n')))
                LogEvent(QStringLiteral("still ") + file);
            showNotice(QStringLiteral("Stills saved in %1")
                           .arg(QFileInfo(path.section(QLatin1Char('\n'), 0, 0)).absolutePath()));
        } else {
            LogEvent(word + QLatin1Char(' ') + path);
            showNotice(QStringLiteral("Saved %1%2")
                           .arg(path, note.isEmpty()
                                          ? QString()
                                          : QStringLiteral(" (") + note + QLatin1Char(')')));
        }
    } else if (cancelled) {
        LogEvent(word + QStringLiteral(" cancelled"));
        showNotice(QStringLiteral("The export was cancelled; nothing was written."));
    } else {
        warn(error);
    }
    // The path is passed only on success; on failure it is empty and the error is passed.
    emit finished(error.isEmpty(), error.isEmpty() ? path : QString(), error);
}

ClipProgress ExportController::progressPoster() {
    return [this](double fraction) {
        // A fraction of 0.4567 becomes 456. The exchange drops repeats of the same permille, so a
        // job that reports often queues at most one update per change.
        const int permille = int(fraction * 1000);
        if (m_postedPermille.exchange(permille) == permille) return;
        QMetaObject::invokeMethod(
            this,
            [this, permille] {
                if (m_progress) m_progress->setValue(permille);
            },
            Qt::QueuedConnection);
    };
}

void ExportController::SaveStills() {
    withShownMoment([this](const Moment& moment) {
        const QString folder = defaultFolder();
        start(QStringLiteral("still"), QString(), false,
              [moment, folder](QString& path, QString& error, QString&) {
                  const StillsResult result =
                      WriteStills(moment.recording, moment.seconds, folder,
                                  TelemetryAt(moment.recording, moment.seconds));
                  error = result.error;
                  path = result.files.join(QLatin1Char('\n'));
              });
    });
}

void ExportController::ExportClip() {
    withShownMoment([this](const Moment& moment) {
        const ClipSpan span = SpanWith(moment.seconds);
        // The folder is created first so that the dialog can open in it even the first time.
        QDir().mkpath(defaultFolder());
        auto* dialog = new QFileDialog(m_window, QString::fromLatin1(kExportClipTitle),
                                       defaultFolder() + QLatin1Char('/') +
                                           ClipFileName(moment.recording, span));
        dialog->setObjectName(QStringLiteral("ExportClipDialog"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this,
                [this, recording = moment.recording, span](const QString& file) {
                    ExportClipTo(recording, span, file);
                });
        dialog->open();
    });
}

void ExportController::ExportClipTo(const QString& recording, const ClipSpan& span,
                                    const QString& target) {
    start(QStringLiteral("clip"), QStringLiteral("Exporting the clip…"), true,
          [this, recording, span, target](QString& path, QString& error, QString&) {
              std::string message;
              const int r = velk::ExportClip({recording.toStdString(), target.toStdString(), span},
                                             progressPoster(), &m_cancel, message);
              // A negative result is a failure and carries the message; any other result counts as
              // success with the target as the saved path.
              if (r < 0)
                  error = QString::fromStdString(message);
              else
                  path = target;
          });
}

void ExportController::ExportIncident() {
    withShownMoment([this](const Moment& moment) {
        const ClipSpan span = SpanWith(moment.seconds);
        QDir().mkpath(defaultFolder());
        auto* dialog =
            new QFileDialog(m_window, QString::fromLatin1(kExportIncidentTitle), defaultFolder());
        dialog->setObjectName(QStringLiteral("ExportIncidentDialog"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this,
                [this, moment, span](const QString& folder) {
                    ExportIncidentTo(moment.recording, moment.seconds, span, folder);
                });
        dialog->open();
    });
}

void ExportController::ExportIncidentTo(const QString& recording, double moment,
                                        const ClipSpan& span, const QString& parent) {
    start(QStringLiteral("incident"), QStringLiteral("Exporting the incident…"), true,
          [this, recording, moment, span, parent](QString& path, QString& error, QString&) {
              const ExportOutcome outcome = velk::ExportIncident(recording, moment, span, parent,
                                                                 progressPoster(), &m_cancel);
              path = outcome.path;
              error = outcome.error;
          });
}

void ExportController::ExportTrack(const QStringList& recordings) {
    // An empty list opens no dialog.
    if (recordings.isEmpty()) return;
    QDir().mkpath(defaultFolder());
    const QString base =
        QString::fromStdString(RecordingBaseName(recordings.first().toStdString()));
    auto* dialog =
        new QFileDialog(m_window, QString::fromLatin1(kExportTrackTitle),
                        defaultFolder() + QLatin1Char('/') + base + QStringLiteral(" track.gpx"));
    dialog->setObjectName(QStringLiteral("ExportTrackDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("GPX 1.1 (*.gpx)"), QStringLiteral("CSV (*.csv)"),
                            QStringLiteral("GeoJSON (*.geojson)")});
    dialog->setDefaultSuffix(QStringLiteral("gpx"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The connection's context is the dialog itself, so it ends with the dialog.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
        // For "CSV (*.csv)", the part after "*." is "csv)", and chopped(1) drops the ")" to leave
        // "csv".
        const QString suffix = filter.section(QStringLiteral("*."), 1).chopped(1);
        dialog->setDefaultSuffix(suffix);
        // The name follows the chosen kind.
        const QStringList chosen = dialog->selectedFiles();
        if (!chosen.isEmpty())
            dialog->selectFile(QFileInfo(chosen.first()).completeBaseName() + QLatin1Char('.') +
                               suffix);
    });
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, recordings](const QString& file) { ExportTrackTo(recordings, file); });
    dialog->open();
}

void ExportController::ExportTrackTo(const QStringList& recordings, const QString& target) {
    start(QStringLiteral("track"), QStringLiteral("Exporting the track…"), false,
          [this, recordings, target](QString& path, QString& error, QString& note) {
              // The track export shows no progress dialog, so among the shown code only the
              // destructor sets m_cancel while it runs.
              const ExportOutcome outcome = ExportTracks(recordings, target, &m_cancel);
              path = outcome.path;
              error = outcome.error;
              note = outcome.note;
          });
}

} // namespace velk
