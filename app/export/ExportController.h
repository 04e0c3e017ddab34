#pragma once
// Keeping a moment, as the main window offers it: stills (S), the marks of a span (I, O, Delete)
// drawn on the seek bar, "Export clip…", "Export incident…" for the shown recording and
// "Export track…" for chosen ones. Every method runs on the user-interface thread; the work runs
// on one worker thread at a time, which touches no widget and posts its progress and its end
// back as queued calls. A cancelled or failed export leaves nothing behind.

#include "ClipExport.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

class CMySliderControl;
class QLabel;
class QMenu;
class QWidget;

namespace velk {

class ExportController : public QObject {
    Q_OBJECT

public:
    // window parents the dialogs and the notice; seek is the seek bar the marks are drawn on.
    ExportController(QWidget* window, CMySliderControl* seek);
    // A running export is cancelled and waited for (its partial files go with it).
    ~ExportController() override;

    // --- The shown recording (each does nothing but a notice while nothing plays).
    void SaveStills();
    void MarkIn();
    void MarkOut();
    void ClearMarks();
    void ExportClip();
    void ExportIncident();
    // The work after the destination was chosen (the dialogs call these; so may tests).
    void ExportClipTo(const QString& recording, const ClipSpan& span, const QString& target);
    void ExportIncidentTo(const QString& recording, double moment, const ClipSpan& span,
                          const QString& parent);

    // --- Recordings chosen in a list (full paths).
    void ExportTrack(const QStringList& recordings);
    void ExportTrackTo(const QStringList& recordings, const QString& target);

    // A recording was opened: its duration (microseconds, negative when unknown); the marks of
    // the previous one go.
    void OnRecordingOpened(std::int64_t durationMicroseconds);

    // The picture area's right-click menu entries, with their keys.
    void AddPictureActions(QMenu& menu);

    std::optional<double> markIn() const { return m_markIn; }
    std::optional<double> markOut() const { return m_markOut; }
    // The span "Export clip…" and "Export incident…" take with the moment shown (seconds): the
    // marks, else the 30 s around that moment.
    ClipSpan SpanWith(double shownSeconds) const;
    bool isRunning() const { return m_worker.joinable(); }
    QString noticeText() const;
    QProgressDialog* progressDialog() const { return m_progress; }

protected:
    bool event(QEvent* event) override;

signals:
    // After every export or still; path is what was written (empty on failure).
    void finished(bool ok, const QString& path, const QString& error);

private:
    struct Moment {
        QString recording;
        double seconds = 0;
    };
    // Runs then with the moment of the picture on screen once every command asked before has
    // taken effect (a pause, a seek, steps): the engine answers in the order it is asked, so a
    // still asked right after a pause is of the picture the pause leaves. Only a notice while
    // nothing plays; dropped when another recording opens before the answer.
    void withShownMoment(std::function<void(const Moment&)> then);
    void applyMarks();
    // Runs job on the worker; it returns the written path or an error. word is the log word.
    using Job = std::function<void(QString& path, QString& error, QString& note)>;
    void start(const QString& word, const QString& title, bool withProgress, Job job);
    void finish(const QString& word, const QString& path, const QString& error,
                const QString& note);
    // Hands the worker's fractions to the progress window, one queued call per step of the bar.
    ClipProgress progressPoster();
    void showNotice(const QString& text);
    void warn(const QString& text);
    QString defaultFolder() const;

    QPointer<QWidget> m_window;
    QPointer<CMySliderControl> m_seek;
    QLabel* m_notice = nullptr;
    int m_noticeGeneration = 0;
    QPointer<QProgressDialog> m_progress;

    double m_duration = 0; // seconds of the shown recording, 0 when unknown
    std::optional<double> m_markIn, m_markOut;
    // Questions to the engine waiting for their answers, by tag.
    struct MomentQuestion {
        int tag = 0;
        QString recording;
        std::function<void(const Moment&)> then;
    };
    std::vector<MomentQuestion> m_questions;
    int m_lastTag = 0;

    // The worker thread: owns the job while it runs; m_cancel and m_fraction are shared.
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_postedPermille{-1};
};

} // namespace velk
