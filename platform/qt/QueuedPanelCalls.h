#pragma once
// The two direct calls of PanelCalls, as the user-interface side takes them: they arrive on the
// read_thread and never wait there. Each hands its value to the context object's thread as a
// queued call, which also keeps it in order with the messages posted before and after it.

#include "PanelCalls.h"

#include <QObject>

#include <cstdint>
#include <functional>

namespace velk {

class QueuedPanelCalls : public PanelCalls {
public:
    using TotalTimeHandler = std::function<void(std::int64_t durationMicroseconds)>;
    using ViewerModeHandler = std::function<void(bool hasRearPicture)>;

    // The handlers run on context's thread, and not at all once context is gone.
    QueuedPanelCalls(QObject* context, TotalTimeHandler showTotalTime,
                     ViewerModeHandler selectViewerMode);
    void ShowTotalTime(std::int64_t durationMicroseconds) override;
    void SelectViewerMode(bool hasRearPicture) override;

private:
    QObject* m_context;
    TotalTimeHandler m_showTotalTime;
    ViewerModeHandler m_selectViewerMode;
};

} // namespace velk
