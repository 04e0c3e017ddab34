// The pictures behind the one on the screen, decoded while paused on a thread of their own, so
// that steps back go on at once from memory instead of each waiting for a seek and the decoding
// from the key picture before it. The thread reads the file through its own container and
// decoders: the playback's reader and decoders stay where they are, on the pictures ahead.

#include "VideoState.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace velk {

namespace {

// Pictures decoded here are numbered downwards from -1: a slot's texture is keyed by the number
// of the picture it holds, and the queues number theirs upwards from 1.
std::atomic<std::int64_t> behindSequence{0};

struct Decoded {
    AVFrame* frame = nullptr;
    double time = 0; // on the timeline
};

void FreeDecoded(std::deque<Decoded>& pictures) {
    for (Decoded& d : pictures)
        av_frame_free(&d.frame);
    pictures.clear();
}

PictureFacts FactsOf(const AVFrame* frame, double time, double duration, int serial) {
    PictureFacts facts;
    facts.serial = serial;
    facts.pts = time;
    facts.duration = duration;
    facts.bytePosition = frame->pkt_pos;
    facts.width = frame->width;
    facts.height = frame->height;
    facts.sequence = --behindSequence;
    return facts;
}

double PictureDuration(AVFormatContext* container, AVStream* stream) {
    const AVRational rate = av_guess_frame_rate(container, stream, nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
}

} // namespace

struct BehindDecoder {
    std::thread thread;

    // The playback's state, for the telemetry lines read on the way: touched only under
    // stateLock, and null once a stop has let a thread blocked in a read go.
    std::mutex stateLock;
    VideoState* state = nullptr;

    std::mutex lock;
    std::condition_variable wake;      // a request or the stop for the thread; its end for the stop
    std::optional<BehindRequest> asked; // under lock: waiting to be taken by the thread
    bool answered = false;             // under lock
    BehindAnswer answer;               // under lock
    bool finished = false;             // under lock: the thread has ended
    bool detached = false;             // under lock: the stop went; the thread frees all this
    std::atomic<bool> quit{false};
    std::atomic<int> wanted{0};   // the generation still wanted; others are abandoned
    std::atomic<int> working{-1}; // the generation the thread works on

    // The thread's own: the file open and its decoders, kept from one request to the next.
    AVFormatContext* container = nullptr;
    std::string openPath;
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    bool abandoned(int generation) const { return quit || wanted.load() != generation; }
    void collectLine(int tenth, const AVPacket* packet) {
        std::lock_guard guard(stateLock);
        if (state) AddTelemetryLine(state, tenth, packet->data, packet->size);
    }
    void run();
    void closeFile();
    bool open(const BehindRequest& request);
    bool decodeCamera(const BehindRequest& request, int camera, double from, double to,
                      bool collectText, std::deque<Decoded>* out);
    BehindAnswer carryOut(const BehindRequest& request);
};

namespace {

// A read of a request no longer wanted, or of a playback closing, gives up at once.
int InterruptBehind(void* opaque) {
    const auto* decoder = static_cast<const BehindDecoder*>(opaque);
    return decoder->abandoned(decoder->working.load()) ? 1 : 0;
}

} // namespace

void BehindDecoder::closeFile() {
    for (AVCodecContext*& context : decoders)
        avcodec_free_context(&context);
    avformat_close_input(&container);
    openPath.clear();
}

bool BehindDecoder::open(const BehindRequest& request) {
    if (container && openPath == request.path) return true;
    closeFile();
    container = avformat_alloc_context();
    if (!container) return false;
    container->interrupt_callback = {InterruptBehind, this};
    // The streams are the playback's, at the same numbers: the header says all the decoders need,
    // so the streams are not probed.
    if (avformat_open_input(&container, request.path.c_str(), nullptr, nullptr) < 0) return false;
    openPath = request.path;
    const int indexes[2] = {request.frontIndex, request.rearIndex};
    for (int camera = 0; camera < 2; ++camera) {
        const int index = indexes[camera];
        if (index < 0) continue;
        if (index >= static_cast<int>(container->nb_streams)) return false;
        const AVCodecParameters* parameters = container->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        decoders[camera] = context;
        if (!context || parameters->codec_type != AVMEDIA_TYPE_VIDEO ||
            avcodec_parameters_to_context(context, parameters) < 0)
            return false;
        context->pkt_timebase = container->streams[index]->time_base;
        ApplyDecoderSettings(context);
        context->thread_count = DecoderThreadCount(container);
        if (avcodec_open2(context, codec, nullptr) < 0) return false;
    }
    return true;
}

// Decodes the pictures of one camera that the views need: those with times (on the timeline)
// before `to`, from the last one at or before `from` on, decoded from the key picture at or
// before `from`. The text lines read on the way are collected for the telemetry timeline.
bool BehindDecoder::decodeCamera(const BehindRequest& request, int camera, double from,
                                 double to, bool collectText, std::deque<Decoded>* out) {
    const int index = camera == 0 ? request.frontIndex : request.rearIndex;
    AVCodecContext* codec = decoders[camera];
    AVStream* stream = container->streams[index];
    const AVRational tb = stream->time_base;
    const double offset = request.offsetUs / 1e6;
    const double picture = PictureDuration(container, stream);
    const bool text = collectText && request.textIndex >= 0 &&
                      request.textIndex < static_cast<int>(container->nb_streams);
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const bool read = static_cast<int>(i) == index || (text && static_cast<int>(i) ==
                                                                        request.textIndex);
        container->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const auto target = static_cast<std::int64_t>(std::floor((from - offset) / av_q2d(tb)));
    if (av_seek_frame(container, index, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec);

    const auto take = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            std::int64_t pts = frame->pts;
            if (pts == AV_NOPTS_VALUE) pts = frame->best_effort_timestamp;
            const double time = pts == AV_NOPTS_VALUE ? NAN : pts * av_q2d(tb) + offset;
            if (std::isnan(time) || time >= to) {
                av_frame_unref(frame);
                continue;
            }
            // Only the last picture at or before `from` is wanted of those up to it.
            if (time <= from) FreeDecoded(*out);
            Decoded d{av_frame_alloc(), time};
            if (!d.frame) return false;
            av_frame_move_ref(d.frame, frame);
            out->push_back(d);
        }
        return true;
    };
    bool ok = true;
    for (;;) {
        if (abandoned(request.generation)) return false;
        const int read = av_read_frame(container, packet);
        if (read < 0) break; // the end of the file, or a read that failed: what came is used
        if (text && packet->stream_index == request.textIndex &&
            packet->pts != AV_NOPTS_VALUE) {
            const AVRational textTb = container->streams[request.textIndex]->time_base;
            const std::int64_t us = av_rescale_q(packet->pts, textTb, AV_TIME_BASE_Q);
            if ((us + request.offsetUs) / 1e6 < to) {
                const std::int64_t tenth =
                    av_rescale_q(us + request.offsetUs, AV_TIME_BASE_Q, AVRational{1, 10});
                collectLine(static_cast<int>(tenth), packet);
            }
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet);
            continue;
        }
        // A picture shown before `to` is decoded before it is shown: once a packet is decoded
        // at `to` or later, every picture wanted has been given to the decoder.
        const std::int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (order != AV_NOPTS_VALUE && order * av_q2d(tb) + offset >= to) {
            av_packet_unref(packet);
            break;
        }
        // Well before `from`, only the pictures that others refer to are decoded.
        const bool early = packet->pts != AV_NOPTS_VALUE &&
                           packet->pts * av_q2d(tb) + offset < from - 1.5 * picture;
        codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
            ok = false;
            break;
        }
        if (!take()) return false;
    }
    codec->skip_frame = AVDISCARD_DEFAULT;
    if (ok && avcodec_send_packet(codec, nullptr) >= 0) ok = take();
    avcodec_flush_buffers(codec);
    return ok;
}

BehindAnswer BehindDecoder::carryOut(const BehindRequest& request) {
    BehindAnswer result;
    result.generation = request.generation;
    if (!open(request)) {
        closeFile();
        result.failed = true;
        return result;
    }
    std::deque<Decoded> front, rear;
    const double picture = request.pictureDuration;
    const double first = request.end - request.count * picture;
    bool ok = decodeCamera(request, 0, first + picture / 2, request.end - picture / 2, true,
                           &front) &&
              !front.empty();
    if (ok && request.rearIndex >= 0)
        ok = decodeCamera(request, 1, front.front().time + kRearTolerance,
                          front.back().time + kRearTolerance + 1e-9, false, &rear);
    if (!ok) {
        FreeDecoded(front);
        FreeDecoded(rear);
        result.failed = !abandoned(request.generation);
        return result;
    }
    AVStream* frontStream = container->streams[request.frontIndex];
    const double frontDuration = PictureDuration(container, frontStream);
    double rearDuration = 0;
    if (request.rearIndex >= 0)
        rearDuration = PictureDuration(container, container->streams[request.rearIndex]);
    // Each front picture goes with the latest rear picture not ahead of it, as when playing.
    std::size_t r = 0;
    for (Decoded& f : front) {
        while (r + 1 < rear.size() && rear[r + 1].time <= f.time + kRearTolerance)
            ++r;
        KeptView view;
        static_cast<PictureFacts&>(view.front) =
            FactsOf(f.frame, f.time, frontDuration, request.serial);
        view.front.frame = f.frame;
        f.frame = nullptr;
        if (r < rear.size() && rear[r].time <= f.time + kRearTolerance) {
            view.rear.frame = av_frame_alloc();
            if (view.rear.frame && av_frame_ref(view.rear.frame, rear[r].frame) < 0)
                av_frame_free(&view.rear.frame);
            if (view.rear.frame)
                static_cast<PictureFacts&>(view.rear) =
                    FactsOf(rear[r].frame, rear[r].time, rearDuration, request.serial);
        }
        result.views.push_back(std::move(view));
    }
    FreeDecoded(rear);
    return result;
}

// At the priority of the playback's own threads: while paused they only fill the few pictures a
// step on shows, and a step back past the pictures held waits for these. Run a little behind
// them (nice 5), it was starved on a busy machine: steps back 0.22-0.31 s at the 95th percentile
// beside one spinning core, against 0.11-0.13 s.
void BehindDecoder::run() {
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    for (;;) {
        BehindRequest request;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return quit || asked.has_value(); });
            if (quit) break;
            request = std::move(*asked);
            asked.reset();
        }
        working = request.generation;
        BehindAnswer result;
        if (!packet || !frame) {
            result.generation = request.generation;
            result.failed = true;
        } else {
            result = carryOut(request);
        }
        std::lock_guard guard(lock);
        FreeKeptViews(answer.views);
        answer = std::move(result);
        answered = true;
    }
    closeFile();
    av_packet_free(&packet);
    av_frame_free(&frame);
    bool orphan;
    {
        std::lock_guard guard(lock);
        finished = true;
        orphan = detached;
        wake.notify_all();
    }
    if (orphan) {
        FreeKeptViews(answer.views);
        delete this;
    }
}

BehindDecoder* StartBehindDecoder(VideoState* state) {
    auto* decoder = new BehindDecoder;
    decoder->state = state;
    try {
        decoder->thread = std::thread([decoder] { decoder->run(); });
    } catch (const std::system_error&) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

void AskBehind(BehindDecoder* decoder, BehindRequest request) {
    std::lock_guard guard(decoder->lock);
    decoder->wanted = request.generation;
    decoder->asked = std::move(request);
    decoder->wake.notify_one();
}

bool TakeBehindAnswer(BehindDecoder* decoder, BehindAnswer* answer) {
    std::lock_guard guard(decoder->lock);
    if (!decoder->answered) return false;
    decoder->answered = false;
    *answer = std::move(decoder->answer);
    decoder->answer = BehindAnswer{};
    return true;
}

void CancelBehind(BehindDecoder* decoder) {
    std::lock_guard guard(decoder->lock);
    decoder->wanted = -1;
    // A request not yet taken is answered here, empty: every request gets its answer.
    if (decoder->asked) {
        FreeKeptViews(decoder->answer.views);
        decoder->answer = BehindAnswer{};
        decoder->answer.generation = decoder->asked->generation;
        decoder->answered = true;
        decoder->asked.reset();
    }
}

// How long a stop waits for the thread: it sees the stop within a packet's decoding or a read,
// unless a read is blocked on a card that stalls, which must not hold the playback's end.
constexpr auto kBehindStopLimit = std::chrono::milliseconds(500);

void StopBehindDecoder(BehindDecoder*& decoder) {
    if (!decoder) return;
    {
        std::unique_lock guard(decoder->lock);
        decoder->quit = true;
        decoder->wanted = -1;
        decoder->wake.notify_all();
        if (!decoder->wake.wait_for(guard, kBehindStopLimit, [decoder] { return decoder->finished; })) {
            // Left to end alone: it frees itself and no longer touches the playback's state.
            {
                std::lock_guard stateGuard(decoder->stateLock);
                decoder->state = nullptr;
            }
            decoder->detached = true;
            decoder->thread.detach();
            decoder = nullptr;
            return;
        }
    }
    decoder->thread.join();
    FreeKeptViews(decoder->answer.views);
    delete decoder;
    decoder = nullptr;
}

} // namespace velk
