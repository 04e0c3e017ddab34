#include "QueuedPanelCalls.h"

namespace velk {

QueuedPanelCalls::QueuedPanelCalls(QObject* context, TotalTimeHandler showTotalTime,
                                   ViewerModeHandler selectViewerMode)
    : m_context(context), m_showTotalTime(std::move(showTotalTime)),
      m_selectViewerMode(std::move(selectViewerMode)) {}

// The handlers are copied into the queued calls: this object may go before they run.
void QueuedPanelCalls::ShowTotalTime(std::int64_t durationMicroseconds) {
    QMetaObject::invokeMethod(
        m_context,
        [handler = m_showTotalTime, durationMicroseconds] { handler(durationMicroseconds); },
        Qt::QueuedConnection);
}

void QueuedPanelCalls::SelectViewerMode(bool hasRearPicture) {
    QMetaObject::invokeMethod(
        m_context, [handler = m_selectViewerMode, hasRearPicture] { handler(hasRearPicture); },
        Qt::QueuedConnection);
}

} // namespace velk
