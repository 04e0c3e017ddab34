/*
 * Finds one camera's video stream by its place among the recording's video streams and opens a
 * decoder for that stream alone. It seeks to the key picture at or before the asked moment and
 * decodes forward, keeping the latest picture whose time is not past the moment. The first picture
 * past the moment, or the end of the input, ends the search. The kept picture is then converted to
 * packed 8-bit RGB at its recorded size. The demuxer, decoder, frames and converter belong to the
 * call and are freed by their owners on every return.
 */
#include "PictureDecoder.h"

#include "FfmpegHandles.h"
#include <cmath>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace velk {

namespace {

// Deleters for the decoder, frame and converter; the FFmpeg free functions that take a pointer's
// address get a local copy of it.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The time by which a picture counts as shown at `seconds`: its own time rounded to the
// microsecond may lie a hair above the engine's double.
constexpr double kRounding = 1e-4;

// A converter made for each call keeps the size and turns the frame's pixel format into RGB24. The
// buffer size is computed in size_t, so 1920 x 1080 gives 6,220,800 bytes without int overflow,
// and the stride of width * 3 matches RgbPicture's row spacing.
int toRgb(const AVFrame* frame, double seconds, RgbPicture& picture, std::string& error) {
    std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(
        frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height,
        AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
        nullptr));
    if (!scale) {
        error = "The picture cannot be converted.";
        return AVERROR(EINVAL);
    }
    picture.width = frame->width;
    picture.height = frame->height;
    picture.seconds = seconds;
    picture.rgb.assign(std::size_t(frame->width) * frame->height * 3, 0);
    std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame->width * 3, 0, 0, 0};
    sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return 0;
}

} // namespace

int DecodePictureAt(const std::string& path, CameraStream camera, double seconds,
                    RgbPicture& picture, std::string& error) {
    InputPtr input;
    int r = OpenRecordingInput(path, input, error, true);
    if (r < 0) return r;
    AVFormatContext* raw = input.get();
    int stream = -1;
    // Counts down through the video streams and skips attached cover pictures: Front takes the
    // first one and Rear the second.
    int wanted = camera == CameraStream::Front ? 0 : 1;
    for (unsigned i = 0; i < raw->nb_streams && stream < 0; ++i) {
        const AVStream* s = raw->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (wanted-- == 0) stream = int(i);
    }
    if (stream < 0) return 1;
    // With every other stream discarded, av_read_frame returns only this camera's packets.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    AVStream* s = raw->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
    if (!codec || !context || avcodec_parameters_to_context(context.get(), s->codecpar) < 0) {
        error = "The recording's pictures cannot be decoded.";
        return AVERROR_DECODER_NOT_FOUND;
    }
    context->pkt_timebase = s->time_base;
    context->thread_count = 2;
    if ((r = avcodec_open2(context.get(), codec, nullptr)) < 0) {
        error = "The recording's pictures cannot be decoded: " + FfmpegText(r) + ".";
        return r;
    }
    const double base = av_q2d(s->time_base);
    // The moment in stream ticks: with a 1/90000 time base, 12.4 s is 1116000. BACKWARD lands on
    // the key picture at or before that tick.
    if ((r = av_seek_frame(raw, stream, std::llround(seconds / base), AVSEEK_FLAG_BACKWARD)) < 0) {
        error = "Seeking in the recording failed: " + FfmpegText(r) + ".";
        return r;
    }

    PacketPtr packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc()), best(av_frame_alloc());
    if (!packet || !frame || !best) {
        error = "Out of memory.";
        return AVERROR(ENOMEM);
    }
    double bestTime = NAN;
    bool inputEnded = false;
    for (;;) {
        // Pictures come out in presentation order: the first one past the moment ends the search.
        while ((r = avcodec_receive_frame(context.get(), frame.get())) >= 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            const double t = pts == AV_NOPTS_VALUE ? NAN : double(pts) * base;
            if (!std::isnan(t) && t > seconds + kRounding) {
                if (!std::isnan(bestTime)) return toRgb(best.get(), bestTime, picture, error);
                // The first picture after the seek already lies past the moment (a moment
                // before the file's first picture): that picture is the one shown.
                return toRgb(frame.get(), t, picture, error);
            }
            // A picture not past the moment replaces the kept one. A picture without a timestamp
            // is kept too, because the comparison with NaN is false.
            av_frame_unref(best.get());
            av_frame_move_ref(best.get(), frame.get());
            bestTime = t;
        }
        if (r == AVERROR_EOF) break;
        if (r != AVERROR(EAGAIN)) {
            error = "Decoding the picture failed: " + FfmpegText(r) + ".";
            return r;
        }
        // After the flush the decoder reports the end of the stream rather than asking for input;
        // this stops the loop from reading again once the input is done.
        if (inputEnded) break;
        r = av_read_frame(raw, packet.get());
        // At the end of the input a null packet flushes the pictures the decoder still holds, and
        // the next pass of the loop drains them.
        if (r == AVERROR_EOF) {
            inputEnded = true;
            avcodec_send_packet(context.get(), nullptr);
            continue;
        }
        if (r < 0) {
            error = "Reading the recording failed: " + FfmpegText(r) + ".";
            return r;
        }
        if (packet->stream_index == stream) avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // The moment lies at or past the last picture: the last one is shown.
    if (!std::isnan(bestTime) || best->data[0]) return toRgb(best.get(), bestTime, picture, error);
    error = "The recording has no picture at that moment.";
    return AVERROR_INVALIDDATA;
}

} // namespace velk
