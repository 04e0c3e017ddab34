// A drive read on through its files: the file that continues the one playing, given by the user
// interface, and the read_thread's move into it at the end of the file before. Every packet of a
// later file is given in the first file's streams and time bases, moved by where its file starts
// on the timeline, so the decoders, the clocks and the telemetry walk see one recording.

#include "VideoState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk {

namespace {

// Set by the user-interface thread, read by the read_thread at the end of a file.
std::mutex followingLock;
std::vector<FollowingRecording> following;

// How far the start of the following file, by its name, may lie from the end of the file before
// it: the device starts the next file within a second or two of closing one.
constexpr double kFollowingToleranceSeconds = 2.0;

// Whether the file's chosen streams are the first file's: same kinds, codecs, picture sizes,
// parameter sets and sound format, at the same stream numbers. Anything else is another
// recording as far as the decoders go, and the playback ends at the end of the file before.
bool SameStreams(VideoState* state, const AVFormatContext* first,
                 const AVFormatContext* next) {
    for (StreamRole role : kStreamRoles) {
        const int index = state->Stream(role).index;
        if (index < 0) continue;
        if (index >= static_cast<int>(next->nb_streams)) return false;
        const AVCodecParameters* a = first->streams[index]->codecpar;
        const AVCodecParameters* b = next->streams[index]->codecpar;
        if (a->codec_type != b->codec_type || a->codec_id != b->codec_id) return false;
        if (a->codec_type == AVMEDIA_TYPE_VIDEO &&
            (a->width != b->width || a->height != b->height ||
             a->extradata_size != b->extradata_size ||
             (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata,
                                                   static_cast<std::size_t>(a->extradata_size)))))
            return false;
        if (a->codec_type == AVMEDIA_TYPE_AUDIO &&
            (a->sample_rate != b->sample_rate ||
             a->ch_layout.nb_channels != b->ch_layout.nb_channels))
            return false;
    }
    return true;
}

int InterruptRead(void* opaque) { return static_cast<VideoState*>(opaque)->abortRequested.load(); }

// The file given to follow the file at path that lasts durationUs; empty when none is, or when
// its start does not fall where this file ends.
std::string FollowingOf(const std::string& path, std::int64_t durationUs) {
    std::lock_guard guard(followingLock);
    for (const FollowingRecording& f : following) {
        if (f.after != path) continue;
        if (std::fabs(durationUs / 1e6 - f.startsAfterSeconds) > kFollowingToleranceSeconds)
            return {};
        return f.path;
    }
    return {};
}

} // namespace

void SetFollowingRecordings(std::vector<FollowingRecording> chain) {
    std::lock_guard guard(followingLock);
    following = std::move(chain);
}

void StartFileTimeline(VideoState* state, const AVFormatContext* container) {
    std::lock_guard guard(state->filesLock);
    const std::int64_t start = container->start_time == AV_NOPTS_VALUE ? 0 : container->start_time;
    state->files.assign(
        1, {state->fileName, nullptr, 0, start, std::max<std::int64_t>(container->duration, 0)});
    state->reading = state->container;
    state->readingFile = 0;
}

bool ReadOnIntoFollowingFile(VideoState* state) {
    // Only a file whose times are its own (not a stream whose times jump) and which has pictures.
    if (state->frontStreamIndex < 0 || byteSeekMode != 0) return false;
    std::string path;
    std::int64_t end = 0; // where the last file read ends on the timeline
    int next = 0;
    {
        std::lock_guard guard(state->filesLock);
        next = state->readingFile + 1;
        if (next < static_cast<int>(state->files.size())) {
            path = state->files[next].path; // read before, left by a seek back
        } else {
            const VideoState::TimelineFile& last = state->files.back();
            path = FollowingOf(last.path, last.durationUs);
            end = last.offsetUs + last.startUs + last.durationUs;
        }
    }
    if (path.empty()) return false;

    AVFormatContext* container = nullptr;
    {
        std::lock_guard guard(state->filesLock);
        if (next < static_cast<int>(state->files.size())) container = state->files[next].container;
    }
    if (container) {
        // Back to its start: a seek back into an earlier file left it read to some point.
        if (avformat_seek_file(container, -1, INT64_MIN,
                               container->start_time == AV_NOPTS_VALUE ? 0 : container->start_time,
                               INT64_MAX, 0) < 0)
            return false;
    } else {
        container = avformat_alloc_context();
        if (!container) return false;
        container->interrupt_callback.callback = InterruptRead;
        container->interrupt_callback.opaque = state;
        if (avformat_open_input(&container, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(container, nullptr) < 0 || container->duration <= 0 ||
            !SameStreams(state, state->container, container)) {
            avformat_close_input(&container);
            return false;
        }
        for (unsigned i = 0; i < container->nb_streams; ++i)
            container->streams[i]->discard = state->container->streams[i]->discard;
        const std::int64_t start =
            container->start_time == AV_NOPTS_VALUE ? 0 : container->start_time;
        std::lock_guard guard(state->filesLock);
        // The file's own time `start` falls where the file before ends.
        state->files.push_back({path, container, end - start, start, container->duration});
    }
    state->reading = container;
    state->readingFile = next;
    av_log(nullptr, AV_LOG_INFO, "%s: reading on into %s\n", state->fileName.c_str(), path.c_str());
    return true;
}

void MoveToTimeline(VideoState* state, AVPacket* pkt) {
    if (state->readingFile == 0) return;
    const int index = pkt->stream_index;
    if (index < 0 || index >= static_cast<int>(state->container->nb_streams)) return;
    std::int64_t offset;
    {
        std::lock_guard guard(state->filesLock);
        offset = state->files[state->readingFile].offsetUs;
    }
    const AVRational from = state->reading->streams[index]->time_base;
    const AVRational to = state->container->streams[index]->time_base;
    const std::int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, to);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = av_rescale_q(pkt->pts, from, to) + shift;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = av_rescale_q(pkt->dts, from, to) + shift;
    if (pkt->duration > 0) pkt->duration = av_rescale_q(pkt->duration, from, to);
}

int SeekOnTimeline(VideoState* state, std::int64_t minimum, std::int64_t target,
                   std::int64_t maximum, int flags) {
    int file = 0;
    std::int64_t offset = 0;
    AVFormatContext* container = state->container;
    if (!(flags & AVSEEK_FLAG_BYTE)) {
        std::lock_guard guard(state->filesLock);
        for (int i = static_cast<int>(state->files.size()) - 1; i > 0; --i) {
            if (target >= state->files[i].offsetUs + state->files[i].startUs) {
                file = i;
                offset = state->files[i].offsetUs;
                container = state->files[i].container;
                break;
            }
        }
    }
    const auto shifted = [offset](std::int64_t t) {
        return t == INT64_MIN || t == INT64_MAX ? t : t - offset;
    };
    const int ret = avformat_seek_file(container, -1, shifted(minimum), shifted(target),
                                       shifted(maximum), flags);
    if (ret >= 0) {
        state->reading = container;
        state->readingFile = file;
    }
    return ret;
}

void CloseTimelineFiles(VideoState* state) {
    std::lock_guard guard(state->filesLock);
    for (VideoState::TimelineFile& f : state->files)
        if (f.container) avformat_close_input(&f.container);
    state->files.clear();
    state->reading = nullptr;
}

FileSpan FileAt(const VideoState* state, double seconds) {
    std::lock_guard guard(state->filesLock);
    FileSpan span;
    if (state->files.empty()) {
        span.startUs = state->startTimeUs == AV_NOPTS_VALUE ? 0 : state->startTimeUs;
        span.durationUs = state->durationUs;
        span.path = state->fileName;
        return span;
    }
    // A picture's time may fall a hair short of where its file starts.
    const double us = seconds * 1e6 + 500;
    int i = static_cast<int>(state->files.size()) - 1;
    while (i > 0 &&
           !(us >= static_cast<double>(state->files[i].offsetUs + state->files[i].startUs)))
        --i;
    const VideoState::TimelineFile& f = state->files[i];
    return {i, f.offsetUs, f.startUs, f.durationUs, f.path};
}

std::int64_t TimelineEndUs(const VideoState* state) {
    std::lock_guard guard(state->filesLock);
    if (state->files.empty()) return state->durationUs;
    const VideoState::TimelineFile& last = state->files.back();
    return last.offsetUs + last.startUs + last.durationUs;
}

FileSpan NoteShownFile(VideoState* state, double pts) {
    FileSpan span = FileAt(state, std::isnan(pts) ? 0 : pts);
    if (std::isnan(pts) || span.index == state->shownFile) return span;
    state->shownFile = span.index;
    CountFileShown();
    WindowMessage message;
    message.id = MsgRecordingShown;
    message.wParam = static_cast<std::uintptr_t>(span.index);
    message.lParam = static_cast<std::intptr_t>(span.durationUs);
    message.text = std::make_unique<std::string>(span.path);
    PostWindowMessage(state->owner, std::move(message));
    return span;
}

} // namespace velk
