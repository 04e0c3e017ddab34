#include "ClipExport.h"

#include "SafeFile.h"

#include "FfmpegHandles.h"
#include <algorithm>
#include <cmath>
#include <deque>

#include <memory>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velk {

namespace {

struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// A write error from the muxer carries the system's errno inside the FFmpeg code.
std::string writeMessage(const std::string& target, int err) {
    if (err < 0 && err > -4096) return DestinationMessage(target, -err);
    return "Writing " + target + " failed: " + FfmpegText(err) + ".";
}

double durationOf(const AVFormatContext* input) {
    return input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0.0;
}

double secondsOf(const AVPacket* packet, AVRational base) {
    const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    return t == AV_NOPTS_VALUE ? NAN : double(t) * av_q2d(base);
}

// The state of one source stream while the clip is written.
struct StreamCopy {
    int output = -1; // stream index in the clip, -1: not copied
    bool video = false;
    bool started = false;   // a video stream starts with a key picture
    bool done = false;      // a packet at or after the end was read
    std::int64_t shift = 0; // cutStart in the stream's time base
};

} // namespace

ClipSpan SpanAroundMoment(double moment, double duration) {
    ClipSpan span{moment - kClipSecondsBefore, moment + kClipSecondsAfter};
    span.start = std::clamp(span.start, 0.0, std::max(0.0, duration));
    span.end = std::clamp(span.end, 0.0, std::max(0.0, duration));
    return span;
}

double RecordingDuration(const std::string& path) {
    InputPtr input;
    std::string error;
    if (int r = OpenRecordingInput(path, input, error, false); r < 0) return r;
    // The header says it for the device's files (the MP4 movie header); only a file whose header
    // does not is read further, as far as the library's probe goes.
    if (input->duration <= 0)
        if (int r = avformat_find_stream_info(input.get(), nullptr); r < 0) return r;
    return durationOf(input.get());
}

int ExportClip(const ClipRequest& request, const ClipProgress& progress,
               const std::atomic<bool>* cancel, std::string& error, ClipOutcome* outcome) {
    // The rename at the end would put the clip in place of its own recording.
    if (SameFile(request.source, request.target)) {
        error = "The clip cannot replace its own recording " + request.source + ".";
        return AVERROR(EINVAL);
    }
    InputPtr input;
    if (int r = OpenRecordingInput(request.source, input, error, true); r < 0) return r;
    AVFormatContext* in = input.get();
    const double duration = durationOf(in);
    const double start = std::clamp(request.span.start, 0.0, duration);
    const double end = std::clamp(request.span.end, 0.0, duration);
    if (!(end > start)) {
        error = "The span to export is empty.";
        return AVERROR(EINVAL);
    }

    int front = -1;
    for (unsigned i = 0; i < in->nb_streams && front < 0; ++i)
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(in->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            front = int(i);

    TemporaryTarget temporary(request.target);
    if (int r = temporary.Create(error); r < 0) return AVERROR(-r);

    // The container follows the target's extension (the viewer keeps the source's: its sound
    // and text tracks are known to fit it).
    AVFormatContext* rawOut = nullptr;
    int r = avformat_alloc_output_context2(&rawOut, nullptr, nullptr, request.target.c_str());
    if (r < 0 || !rawOut) {
        error = "No writer for " + request.target + ": " + FfmpegText(r) + ".";
        return r < 0 ? r : AVERROR(ENOMEM);
    }
    std::unique_ptr<AVFormatContext, OutputCloser> output(rawOut);
    av_dict_copy(&rawOut->metadata, in->metadata, 0);

    std::vector<StreamCopy> streams(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* source = in->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA)
            continue;
        AVStream* copy = avformat_new_stream(rawOut, nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) {
            error = "Out of memory.";
            return AVERROR(ENOMEM);
        }
        copy->codecpar->codec_tag = 0;
        copy->time_base = source->time_base;
        copy->disposition = source->disposition;
        av_dict_copy(&copy->metadata, source->metadata, 0);
        streams[i].output = copy->index;
        streams[i].video = type == AVMEDIA_TYPE_VIDEO;
    }

    if ((r = avio_open(&rawOut->pb, temporary.path().c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = writeMessage(request.target, r);
        return r;
    }
    if ((r = avformat_write_header(rawOut, nullptr)) < 0) {
        error = writeMessage(request.target, r);
        return r;
    }

    // Read from the front key picture at or before the start; the other tracks are positioned
    // at the same time by the demuxer.
    if (front >= 0) {
        const AVRational base = in->streams[front]->time_base;
        const std::int64_t target = std::llround(start / av_q2d(base));
        r = av_seek_frame(in, front, target, AVSEEK_FLAG_BACKWARD);
    } else {
        r = av_seek_frame(in, -1, std::llround(start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) {
        error = "Seeking in the recording failed: " + FfmpegText(r) + ".";
        return r;
    }

    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        error = "Out of memory.";
        return AVERROR(ENOMEM);
    }
    // Packets of other streams read before the front key picture wait for it: only that picture
    // says where the clip starts.
    std::deque<PacketPtr> waiting;
    double cutStart = front >= 0 ? NAN : start;
    double lastFront = NAN;
    bool reachedEnd = false;

    const auto writeOne = [&](AVPacket* p) -> int {
        StreamCopy& s = streams[size_t(p->stream_index)];
        const AVRational inBase = in->streams[p->stream_index]->time_base;
        const double t = secondsOf(p, inBase);
        if (std::isnan(t) || t >= end - 1e-9) {
            s.done = true;
            return 0;
        }
        if (s.video && !s.started) {
            // A camera starts with its own key picture at or after the cut.
            if (!(p->flags & AV_PKT_FLAG_KEY) || t < cutStart - 1e-3) return 0;
            s.started = true;
        }
        if (!s.video && t < cutStart - 1e-6) return 0;
        if (p->pts != AV_NOPTS_VALUE) p->pts -= s.shift;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= s.shift;
        AVStream* out = rawOut->streams[s.output];
        av_packet_rescale_ts(p, inBase, out->time_base);
        p->stream_index = s.output;
        p->pos = -1;
        return av_interleaved_write_frame(rawOut, p);
    };
    const auto setShifts = [&] {
        for (unsigned i = 0; i < in->nb_streams; ++i)
            streams[i].shift = av_rescale_q(std::llround(cutStart * AV_TIME_BASE), AV_TIME_BASE_Q,
                                            in->streams[i]->time_base);
    };
    if (!std::isnan(cutStart)) setShifts();

    for (;;) {
        if (cancel && cancel->load()) {
            error = "The export was cancelled.";
            return AVERROR_EXIT;
        }
        r = av_read_frame(in, packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            error = "Reading the recording " + request.source + " failed: " + FfmpegText(r) + ".";
            return r;
        }
        const int index = packet->stream_index;
        if (index < 0 || size_t(index) >= streams.size() || streams[size_t(index)].output < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVRational base = in->streams[index]->time_base;
        const double t = secondsOf(packet.get(), base);
        if (index == front) {
            if (std::isnan(cutStart)) {
                if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                    av_packet_unref(packet.get());
                    continue;
                }
                cutStart = t;
                setShifts();
                for (PacketPtr& held : waiting)
                    if ((r = writeOne(held.get())) < 0) break;
                waiting.clear();
                if (r < 0) {
                    error = writeMessage(request.target, r);
                    return r;
                }
            }
            // The end is taken by decoding order: every picture a kept one refers to is kept.
            const double decodeTime =
                packet->dts != AV_NOPTS_VALUE ? double(packet->dts) * av_q2d(base) : t;
            if (decodeTime >= end - 1e-9) {
                streams[size_t(index)].done = true;
                reachedEnd = true;
            } else {
                lastFront = t;
            }
        }
        if (std::isnan(cutStart)) {
            waiting.emplace_back(av_packet_clone(packet.get()));
            av_packet_unref(packet.get());
            continue;
        }
        const bool frontDone = front < 0 || streams[size_t(front)].done;
        if (!streams[size_t(index)].done || index != front) {
            if ((r = writeOne(packet.get())) < 0) {
                error = writeMessage(request.target, r);
                return r;
            }
        }
        av_packet_unref(packet.get());
        if (progress && !std::isnan(lastFront))
            progress(std::clamp((lastFront - cutStart) / std::max(1e-6, end - cutStart), 0.0, 1.0));
        // Interleaving keeps the other tracks within a second or so of the pictures.
        if (frontDone && (t > end + 1.0 ||
                          std::all_of(streams.begin(), streams.end(),
                                      [](const StreamCopy& s) { return s.output < 0 || s.done; })))
            break;
        if (front < 0 && t >= end) reachedEnd = true;
    }
    // Reaching the file's end before the span's end (with the span inside the duration the
    // file announced) means the recording was cut off while it was read.
    const double frameTolerance = 0.5;
    if (!reachedEnd && (std::isnan(lastFront) || lastFront < end - frameTolerance)) {
        error = "The recording " + request.source +
                " ended before the clip's end: it was removed or cut off while it was read.";
        return AVERROR(EIO);
    }
    if ((r = av_write_trailer(rawOut)) < 0) {
        error = writeMessage(request.target, r);
        return r;
    }
    if ((r = avio_closep(&rawOut->pb)) < 0) {
        error = writeMessage(request.target, r);
        return r;
    }
    if (::access(request.source.c_str(), F_OK) != 0) {
        error = "The recording " + request.source + " was removed during the export.";
        return AVERROR(ENOENT);
    }
    if (int c = temporary.Commit(error); c < 0) return AVERROR(-c);
    if (progress) progress(1.0);
    if (outcome) *outcome = {cutStart, end};
    return 0;
}

} // namespace velk
