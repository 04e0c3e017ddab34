#include "RecordingLengths.h"

#include "ClipExport.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {

// What the lists and the worker share. The worker holds it as long as it runs; receiver is
// cleared when the lists' side goes, after which nothing is answered.
struct RecordingLengths::Shared {
    std::mutex lock;
    std::condition_variable asked;
    std::vector<std::string> paths; // asked, newest last: the row pointed at last goes first
    RecordingLengths* receiver = nullptr;
    bool workerStarted = false;
};

RecordingLengths::RecordingLengths(QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->receiver = this;
}

RecordingLengths::~RecordingLengths() {
    std::lock_guard guard(m_shared->lock);
    m_shared->receiver = nullptr;
    m_shared->paths.clear();
    m_shared->asked.notify_all();
}

std::optional<double> RecordingLengths::lengthOf(const std::string& path) {
    if (const auto known = m_lengths.find(path); known != m_lengths.end()) {
        if (known->second < 0) return std::nullopt;
        return known->second;
    }
    m_lengths[path] = -1;
    std::lock_guard guard(m_shared->lock);
    m_shared->paths.push_back(path);
    if (!m_shared->workerStarted) {
        m_shared->workerStarted = true;
        std::thread(&RecordingLengths::Work, m_shared).detach();
    }
    m_shared->asked.notify_one();
    return std::nullopt;
}

void RecordingLengths::onLength(const std::string& path, double seconds) {
    m_lengths[path] = seconds > 0 ? seconds : 0;
    if (m_listener) m_listener(path);
}

void RecordingLengths::Work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->lock);
    for (;;) {
        shared->asked.wait(lock, [&] { return !shared->paths.empty() || !shared->receiver; });
        if (!shared->receiver) return;
        const std::string path = std::move(shared->paths.back());
        shared->paths.pop_back();
        lock.unlock();
        const double seconds = RecordingDuration(path);
        lock.lock();
        // Posted under the lock, so the receiver cannot go between the look and the post; a
        // receiver deleted after the post drops the call with its other posted events.
        if (RecordingLengths* receiver = shared->receiver)
            QMetaObject::invokeMethod(
                receiver, [receiver, path, seconds] { receiver->onLength(path, seconds); },
                Qt::QueuedConnection);
    }
}

} // namespace velk
