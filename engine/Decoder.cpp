// Decoder threads: one per open stream, each the only consumer of its packet queue and the only
// producer of its frame queue.

#include "VideoState.h"

extern "C" {
#include <libavutil/time.h>
}

namespace velk {

void InitDecoder(StreamDecoder* decoder, AVStream* stream, AVCodecContext* context,
                 EncodedPacketQueue* queue, SDL_cond* starvedSignal) {
    *decoder = StreamDecoder{};
    decoder->stream = stream;
    decoder->codecContext = context;
    decoder->packets = queue;
    decoder->starvedSignal = starvedSignal;
    decoder->startTime = AV_NOPTS_VALUE;
    decoder->packetSerial = -1;
}

int StartDecoder(StreamDecoder* decoder, int (*threadFunction)(void*), const char* name,
                 void* arg) {
    decoder->currentPacket = av_packet_alloc();
    decoder->pendingPacket = av_packet_alloc();
    if (!decoder->currentPacket || !decoder->pendingPacket) return AVERROR(ENOMEM);
    decoder->packets->Start();
    decoder->thread = SDL_CreateThread(threadFunction, name, arg);
    if (!decoder->thread) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s\n", SDL_GetError());
        return AVERROR(ENOMEM);
    }
    return 0;
}

void StopDecoder(StreamDecoder* decoder, DecodedFrameQueue* frameQueue) {
    decoder->packets->Abort();
    frameQueue->Signal();
    if (decoder->thread) SDL_WaitThread(decoder->thread, nullptr);
    decoder->thread = nullptr;
    decoder->packets->Flush();
}

void FreeDecoder(StreamDecoder* decoder) {
    av_packet_free(&decoder->currentPacket);
    av_packet_free(&decoder->pendingPacket);
    avcodec_free_context(&decoder->codecContext);
}

void StampAudioFrame(StreamDecoder* decoder, AVFrame* frame) {
    AVRational tb{1, frame->sample_rate};
    if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, decoder->codecContext->pkt_timebase, tb);
    else if (decoder->nextTime != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(decoder->nextTime, decoder->nextTimeBase, tb);
    if (frame->pts != AV_NOPTS_VALUE) {
        decoder->nextTime = frame->pts + frame->nb_samples;
        decoder->nextTimeBase = tb;
    }
}

// --- Keeping up.

namespace {

// A picture that comes out of the decoder when the master clock has already passed its time is
// late: the non-reference pictures after it are left out. Once they are, a picture still late
// after kSettlePictures more has the loop filter left out too. Far behind (kLostSeconds) only
// key pictures are decoded until back within kCaughtUpSeconds. The decoder is on time again when
// its pictures come out kOnTimePictures ahead of the clock (the queue is filling); after
// kCalmMicroseconds of that it runs the loop filter again, after as long again it decodes every
// picture, so a decoder on the edge changes its mind at most once a second.
constexpr int kSettlePictures = 3;
constexpr double kLostSeconds = 1.0;
constexpr double kCaughtUpSeconds = 0.05;
constexpr double kOnTimePictures = 2;
constexpr std::int64_t kCalmMicroseconds = 1000000;

std::uint32_t ReadBigEndian(const std::uint8_t* bytes, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// What the first picture NAL unit (a slice) of a packet says: 1 a non-reference picture, 0 a
// reference picture, -1 not a slice (look at the next unit).
int ReadSliceUnit(const NalLayout& layout, const std::uint8_t* unit, std::size_t size) {
    if (layout.kind == NalLayout::Kind::H264) {
        if (size < 1) return -1;
        const int type = unit[0] & 0x1f;
        if (type < 1 || type > 5) return -1;
        return (unit[0] >> 5 & 3) == 0 ? 1 : 0; // nal_ref_idc 0: no picture refers to it
    }
    if (size < 2) return -1;
    const int type = unit[0] >> 1 & 0x3f;
    if (type > 31) return -1;
    // A sub-layer non-reference picture (TRAIL_N, TSA_N, ..., RASL_N and reserved _N) is
    // referred to by no picture of its own sub-layer; of the highest one, by none at all.
    const int temporalId = (unit[1] & 7) - 1;
    const bool subLayerNonReference = type <= 14 && type % 2 == 0;
    return subLayerNonReference && layout.temporalLayers > 0 &&
                   temporalId + 1 >= layout.temporalLayers
               ? 1
               : 0;
}

} // namespace

NalLayout ReadNalLayout(const AVCodecParameters* parameters) {
    NalLayout layout;
    const std::uint8_t* extra = parameters->extradata;
    const int size = extra ? parameters->extradata_size : 0;
    if (parameters->codec_id == AV_CODEC_ID_H264) {
        layout.kind = NalLayout::Kind::H264;
        // avcC: version 1, then the length size in the low bits of its fifth byte.
        if (size >= 7 && extra[0] == 1) layout.lengthSize = (extra[4] & 3) + 1;
    } else if (parameters->codec_id == AV_CODEC_ID_HEVC) {
        layout.kind = NalLayout::Kind::Hevc;
        // hvcC (not a start code): the length size and the temporal layers in bytes 21 and 22.
        const bool startCode = size >= 3 && extra[0] == 0 && extra[1] == 0 && extra[2] <= 1;
        if (size >= 23 && !startCode) {
            layout.lengthSize = (extra[21] & 3) + 1;
            layout.temporalLayers = extra[22] >> 3 & 7;
        }
    } else {
        layout.kind = NalLayout::Kind::Other;
    }
    return layout;
}

bool IsNonReferencePicture(const NalLayout& layout, const AVPacket* packet) {
    if (layout.kind != NalLayout::Kind::H264 && layout.kind != NalLayout::Kind::Hevc) return false;
    const std::uint8_t* data = packet->data;
    const std::size_t size = packet->data ? static_cast<std::size_t>(packet->size) : 0;
    std::size_t at = 0;
    if (layout.lengthSize > 0) {
        const auto prefix = static_cast<std::size_t>(layout.lengthSize);
        while (at + prefix <= size) {
            const std::size_t length = ReadBigEndian(data + at, layout.lengthSize);
            at += prefix;
            if (length == 0 || length > size - at) return false;
            const int slice = ReadSliceUnit(layout, data + at, length);
            if (slice >= 0) return slice == 1;
            at += length;
        }
        return false;
    }
    // Start codes: each unit follows 00 00 01 and runs to the next one.
    while (at + 3 <= size) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) {
            ++at;
            continue;
        }
        at += 3;
        const int slice = ReadSliceUnit(layout, data + at, size - at);
        if (slice >= 0) return slice == 1;
    }
    return false;
}

void ChooseKeepingUp(KeepingUp* keep, double behind, double picture, bool displayBound, bool exact,
                     std::int64_t now) {
    keep->displayBound = displayBound && !exact;
    if (exact) {
        // Paused or landing: every picture is decoded, and nothing carries over into playing.
        keep->skipNonReferences = keep->skipLoopFilter = keep->keyOnly = false;
        keep->onTimeSince = 0;
        return;
    }
    if (std::isnan(behind)) return; // nothing to go by: as before
    if (behind > kLostSeconds) keep->keyOnly = true;
    if (behind < kCaughtUpSeconds) keep->keyOnly = false;
    if (keep->skipNonReferences) ++keep->picturesSinceSkipping;
    if (behind > 0) {
        if (keep->skipNonReferences && keep->picturesSinceSkipping > kSettlePictures)
            keep->skipLoopFilter = true;
        if (!keep->skipNonReferences) keep->picturesSinceSkipping = 0;
        keep->skipNonReferences = true;
        keep->onTimeSince = 0;
        return;
    }
    if (behind > -kOnTimePictures * picture) {
        keep->onTimeSince = 0; // neither late nor on time: as it is
        return;
    }
    if (!keep->skipNonReferences) return;
    if (keep->onTimeSince == 0) {
        keep->onTimeSince = now;
    } else if (now - keep->onTimeSince >= kCalmMicroseconds) {
        if (keep->skipLoopFilter)
            keep->skipLoopFilter = false;
        else
            keep->skipNonReferences = false;
        keep->onTimeSince = keep->skipNonReferences ? now : 0;
    }
}

bool LeavesOut(KeepingUp* keep, const NalLayout& layout, const AVPacket* packet, bool exact) {
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    // Once a reference picture is left out, the pictures up to the next key picture would be
    // decoded from what is not there: they are left out too, also where exactness is wanted (a
    // pause lands on its picture again from a key picture).
    if (keep->referenceMissing) {
        if (!key) return true;
        keep->referenceMissing = false;
    }
    if (exact) return false;
    if (keep->keyOnly && !key) {
        keep->referenceMissing = true;
        return true;
    }
    return (keep->displayBound || keep->skipNonReferences) && IsNonReferencePicture(layout, packet);
}

namespace {

// A picture's time: its best-effort timestamp, or its packet's decoding time.
void StampPicture(AVFrame* frame) {
    frame->pts = EngineSettings::timestampSource == PictureTimestamp::BestEffort
                     ? frame->best_effort_timestamp
                     : frame->pkt_dts;
}

// A decoder that reorders pictures, or decodes several at once on frame threads, gives the first
// picture of a position only once it has decoded the next two or three, and after a key picture
// those are the costly ones: the first picture waited a tenth of a second for them at the start
// and after every seek. So the first packet of a position, when it is a key picture, is also
// decoded on its own, by a decoder made for it and drained at once; that picture is given
// ahead, and its copy from the decoder itself is dropped (IsCopyOfLeadPicture). 1 a picture in
// frame, 0 none (the decoder itself gives the first picture as before).
int DecodeLeadPicture(StreamDecoder* decoder, const AVPacket* packet, AVFrame* frame) {
    const AVCodecContext* own = decoder->codecContext;
    if (!(packet->flags & AV_PKT_FLAG_KEY)) return 0;
    if (own->has_b_frames <= 0 && !(own->active_thread_type & FF_THREAD_FRAME)) return 0;
    AVCodecContext* lead = avcodec_alloc_context3(own->codec);
    if (!lead) return 0;
    int got = 0;
    if (avcodec_parameters_to_context(lead, decoder->stream->codecpar) >= 0) {
        lead->pkt_timebase = own->pkt_timebase;
        ApplyDecoderSettings(lead);
        lead->thread_count = 1;
        if (avcodec_open2(lead, own->codec, nullptr) >= 0 &&
            avcodec_send_packet(lead, packet) >= 0 && avcodec_send_packet(lead, nullptr) >= 0 &&
            avcodec_receive_frame(lead, frame) >= 0) {
            StampPicture(frame);
            // Without a time the copy could not be told apart: the decoder's own picture is used.
            if (frame->pts != AV_NOPTS_VALUE) {
                decoder->leadTime = frame->pts;
                got = 1;
            } else {
                av_frame_unref(frame);
            }
        }
    }
    avcodec_free_context(&lead);
    return got;
}

// Whether a picture the decoder gave is the lead picture again (or, after it, one that belongs
// before it); the first later picture ends the check.
bool IsCopyOfLeadPicture(StreamDecoder* decoder, const AVFrame* frame) {
    if (decoder->leadTime == AV_NOPTS_VALUE) return false;
    if (frame->pts != AV_NOPTS_VALUE && frame->pts <= decoder->leadTime) return true;
    decoder->leadTime = AV_NOPTS_VALUE;
    return false;
}

// Whether the decoder's current serial is that of a seek that lands on a picture.
bool IsLandingSerial(const StreamDecoder* decoder) {
    return decoder->packetSerial == decoder->packets->landingSerial.load();
}

// One picture's duration in seconds of the stream (a thirtieth when the rate is not known).
double StreamPictureDuration(const AVStream* stream) {
    const AVRational rate = stream->avg_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
}

// Whether a packet must be decoded exactly: paused (the picture stays on the screen and steps
// go from it) or, decoding toward a landing, up to the picture landed on.
bool MustDecodeExactly(const StreamDecoder* decoder, const AVPacket* packet) {
    if (decoder->pausedFlag && decoder->pausedFlag->load()) return true;
    if (!IsLandingSerial(decoder)) return false;
    if (packet->pts == AV_NOPTS_VALUE) return true;
    const double time = packet->pts * av_q2d(decoder->stream->time_base);
    return time < decoder->packets->landingTime.load() + StreamPictureDuration(decoder->stream);
}

// Leaves a video packet out, undecoded, when keeping up asks for it; counted for the front
// camera, and the serial marked as not exact for the player thread.
bool LeaveOutToKeepUp(StreamDecoder* decoder, const AVPacket* packet) {
    KeepingUp* keep = &decoder->keepingUp;
    if (!keep->displayBound && !keep->skipNonReferences && !keep->keyOnly &&
        !keep->referenceMissing)
        return false;
    if (decoder->nalLayout.kind == NalLayout::Kind::NotRead)
        decoder->nalLayout = ReadNalLayout(decoder->stream->codecpar);
    if (!LeavesOut(keep, decoder->nalLayout, packet, MustDecodeExactly(decoder, packet)))
        return false;
    if (decoder->countsFigures) CountSkippedByChoice();
    if (decoder->inexactSerial) decoder->inexactSerial->store(decoder->packetSerial);
    return true;
}

// Decoding toward a landing, the pictures well before it are decoded only as far as the later
// ones need them: those no other picture refers to are left out. The pictures within a picture
// and a half of it are all decoded, the last one before it among them (the one shown).
void SkipNonReferencesBeforeLanding(StreamDecoder* decoder, const AVPacket* packet) {
    AVCodecContext* context = decoder->codecContext;
    bool skip = false;
    if (IsLandingSerial(decoder) && packet->pts != AV_NOPTS_VALUE) {
        const double picture = StreamPictureDuration(decoder->stream);
        const double time = packet->pts * av_q2d(decoder->stream->time_base);
        skip = time < decoder->packets->landingTime.load() - 1.5 * picture;
    }
    // Keeping up leaves pictures out before they are sent (LeaveOutToKeepUp): the decoder's own
    // skipping is this one's alone.
    if (skip != decoder->skippingToLanding)
        context->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    decoder->skippingToLanding = skip;
}

// Returned by the steps of DecodeFrame when the decoder needs another packet.
constexpr int kNeedsPacket = AVERROR(EAGAIN);

// Takes what the decoder has for the current serial: 1 with a frame, 0 at the serial's end, -1
// when the queue is aborted, kNeedsPacket when it must be fed first. A copy of the lead picture
// is dropped.
int ReceiveDecoded(StreamDecoder* decoder, AVFrame* frame) {
    AVCodecContext* context = decoder->codecContext;
    const AVMediaType type = context->codec_type;
    int ret = kNeedsPacket;
    do {
        if (decoder->packets->abortRequested) return -1;
        if (type == AVMEDIA_TYPE_VIDEO) {
            ret = avcodec_receive_frame(context, frame);
            if (ret >= 0) {
                StampPicture(frame);
                if (IsCopyOfLeadPicture(decoder, frame)) {
                    av_frame_unref(frame);
                    continue;
                }
            }
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            ret = avcodec_receive_frame(context, frame);
            if (ret >= 0) StampAudioFrame(decoder, frame);
        }
        if (ret == AVERROR_EOF) {
            decoder->finishedSerial = decoder->packetSerial;
            avcodec_flush_buffers(context);
            return 0;
        }
        if (ret >= 0) return 1;
    } while (ret != kNeedsPacket);
    return kNeedsPacket;
}

// A flush marker: the decoder forgets what it had, and decoding starts again at a key picture,
// with all it needs.
void ResetAtFlushMarker(StreamDecoder* decoder) {
    avcodec_flush_buffers(decoder->codecContext);
    decoder->leadWanted = true;
    decoder->leadTime = AV_NOPTS_VALUE;
    decoder->keepingUp = KeepingUp{};
    decoder->finishedSerial = 0;
    decoder->nextTime = decoder->startTime;
    decoder->nextTimeBase = decoder->startTimeBase;
    *decoder->pendingPacket = AVPacket{};
}

// Puts the next packet of the current serial in pendingPacket (or leaves the one held back
// there); stale ones are dropped undecoded. -1 when the queue is aborted.
int FetchPacket(StreamDecoder* decoder) {
    do {
        if (decoder->packets->packetCount == 0) SDL_CondSignal(decoder->starvedSignal);
        if (decoder->packetPending) {
            decoder->packetPending = 0;
        } else {
            av_packet_unref(decoder->pendingPacket);
            if (decoder->packets->Get(decoder->pendingPacket, true, &decoder->packetSerial) < 0)
                return -1;
            if (IsFlushMarker(decoder->pendingPacket)) {
                ResetAtFlushMarker(decoder);
                continue;
            }
            av_packet_unref(decoder->currentPacket);
            av_packet_ref(decoder->currentPacket, decoder->pendingPacket);
        }
        if (decoder->packets->serial == decoder->packetSerial) break;
        av_packet_unref(decoder->pendingPacket);
    } while (true);
    return 0;
}

// Decodes the pending text packet: 1 with a text item, 0 at the serial's end, kNeedsPacket when
// it gave nothing.
int DecodeTextPacket(StreamDecoder* decoder, AVSubtitle* textItem) {
    int gotItem = 0;
    int ret =
        avcodec_decode_subtitle2(decoder->codecContext, textItem, &gotItem, decoder->pendingPacket);
    if (ret < 0) {
        ret = kNeedsPacket;
    } else {
        if (gotItem && !decoder->pendingPacket->data) decoder->packetPending = 1;
        // Every text packet counts, also one the text decoder finds empty (a re-written
        // sample starts with a zero length byte): the line is taken from the packet.
        const bool counts = gotItem || decoder->pendingPacket->data;
        ret = counts ? 0 : AVERROR_EOF;
    }
    if (!decoder->packetPending) av_packet_unref(decoder->pendingPacket);
    if (ret == 0) return 1;
    if (ret == AVERROR_EOF) {
        decoder->finishedSerial = decoder->packetSerial;
        return 0;
    }
    return kNeedsPacket;
}

// Sends the pending sound or picture packet to the decoder, or leaves it out to keep up. True
// when, instead, the lead picture was decoded into frame: the packet is then sent next call.
bool SendPendingPacket(StreamDecoder* decoder, AVFrame* frame) {
    AVCodecContext* context = decoder->codecContext;
    const bool video = context->codec_type == AVMEDIA_TYPE_VIDEO;
    // Toward a landing the key picture is not given ahead: it is seldom the picture
    // shown, and decoding it twice costs a picture's time.
    if (video && decoder->leadWanted) {
        decoder->leadWanted = false;
        if (!IsLandingSerial(decoder) &&
            DecodeLeadPicture(decoder, decoder->pendingPacket, frame) > 0) {
            decoder->packetPending = 1; // the decoder itself takes the packet next call
            return true;
        }
    }
    if (video && LeaveOutToKeepUp(decoder, decoder->pendingPacket)) {
        av_packet_unref(decoder->pendingPacket);
        return false;
    }
    if (video) SkipNonReferencesBeforeLanding(decoder, decoder->pendingPacket);
    if (avcodec_send_packet(context, decoder->pendingPacket) == AVERROR(EAGAIN)) {
        av_log(context, AV_LOG_ERROR,
               "Receive_frame and send_packet both returned EAGAIN, which is an API "
               "violation.\n");
        decoder->packetPending = 1;
    } else {
        // Sent, or refused as broken: either way this packet is done with.
        av_packet_unref(decoder->pendingPacket);
    }
    return false;
}

} // namespace

int DecodeFrame(StreamDecoder* decoder, AVFrame* frame, AVSubtitle* textItem) {
    const bool text = decoder->codecContext->codec_type == AVMEDIA_TYPE_SUBTITLE;
    for (;;) {
        // Take what the decoder has for the current serial before feeding it more.
        if (decoder->packets->serial == decoder->packetSerial) {
            const int got = ReceiveDecoded(decoder, frame);
            if (got != kNeedsPacket) return got;
        }
        if (FetchPacket(decoder) < 0) return -1;
        if (text) {
            const int got = DecodeTextPacket(decoder, textItem);
            if (got != kNeedsPacket) return got;
        } else if (SendPendingPacket(decoder, frame)) {
            return 1;
        }
    }
}

namespace {

// Pictures of a position each camera queues before the sound starts (FetchAudio): the capacity
// of a picture queue, so the decoders begin with a full queue instead of racing the clock.
constexpr int kPicturesBeforeSound = 3;

// A display shows at most this many pictures a second.
constexpr double kDisplayRate = 60;

// The stream of a camera.
PlaybackStream CameraStream(VideoState* state, Camera which) {
    return state->Stream(which == Camera::Front ? StreamRole::Front : StreamRole::Rear);
}

// 1 a picture to queue, 0 none (dropped early or drained), -1 aborted.
int TakeDecodedPicture(VideoState* state, Camera which, AVFrame* frame, double pictureRate) {
    StreamDecoder* decoder = &CameraStream(state, which).decoder;
    AVStream* stream = decoder->stream;
    int got = DecodeFrame(decoder, frame, nullptr);
    if (got <= 0) return got;

    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(stream->time_base) * frame->pts;
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(state->container, stream, frame);

    const double master = ReadMasterClock(state);
    const bool currentSerial = decoder->packetSerial == ClockSerial(&state->videoClock);
    KeepingUp* keep = &decoder->keepingUp;
    ChooseKeepingUp(keep, currentSerial ? master - dpts : NAN,
                    pictureRate > 0 ? 1 / pictureRate : StreamPictureDuration(stream),
                    speedFactor * pictureRate > kDisplayRate, state->paused, av_gettime_relative());
    const bool withoutLoopFilter = keep->skipLoopFilter || keep->keyOnly;
    decoder->codecContext->skip_loop_filter = withoutLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    if (withoutLoopFilter) state->inexactSerial = decoder->packetSerial;
    // The early drop: a picture without a time (dpts NaN) is never late.
    const double lateness =
        LatenessBehindMaster(dpts, master, decoder->packetSerial, ClockSerial(&state->videoClock));
    if (IsLateEnoughToDrop(lateness, LateSlack(pictureRate > 0 ? 1 / pictureRate : 0),
                           MasterKind(state))) {
        if (which == Camera::Front) CountDroppedBeforeQueue();
        av_frame_unref(frame);
        return 0;
    }
    return 1;
}

// Whether a decoded frame of the decoder's serial lies before the landing time of a seek that
// must land on a picture (EncodedPacketQueue::landingTime); end is the frame's end for sound,
// its start for a picture.
bool IsBeforeLanding(const StreamDecoder* decoder, double end) {
    const EncodedPacketQueue* queue = decoder->packets;
    if (decoder->packetSerial != queue->landingSerial.load()) return false;
    const double landing = queue->landingTime.load();
    return !std::isnan(end) && !std::isnan(landing) && end < landing;
}

double LandingTime(const StreamDecoder* decoder) { return decoder->packets->landingTime.load(); }

// Times within this of each other are the same moment: pts and durations are rounded to the
// stream's time base.
constexpr double kLandingSlack = 1e-4;

int VideoDecodeThread(VideoState* state, Camera which) {
    AVFrame* frame = av_frame_alloc();
    // The last picture before a landing time, kept back until the next one shows it was the last.
    AVFrame* kept = av_frame_alloc();
    if (!frame || !kept) {
        av_frame_free(&frame);
        av_frame_free(&kept);
        return AVERROR(ENOMEM);
    }
    int keptSerial = -1;
    const PlaybackStream camera = CameraStream(state, which);
    StreamDecoder* decoder = &camera.decoder;
    AVStream* stream = decoder->stream;
    DecodedFrameQueue* queue = &camera.frames;
    decoder->countsFigures = which == Camera::Front;
    decoder->pausedFlag = &state->paused;
    decoder->inexactSerial = &state->inexactSerial;
    const AVRational tb = stream->time_base;
    const AVRational frameRate = av_guess_frame_rate(state->container, stream, nullptr);
    const double pictureRate = frameRate.num && frameRate.den ? av_q2d(frameRate) : 0;
    int countedSerial = -1; // serial of the pictures counted in queuedOfSerial
    int queuedOfSerial = 0;

    const double duration =
        (frameRate.num && frameRate.den) ? av_q2d(AVRational{frameRate.den, frameRate.num}) : 0;
    // Queues a picture of a serial; false when the playback is closing.
    const auto queuePicture = [&](AVFrame* picture, int serial) {
        QueuedFrame* slot = queue->AwaitFreeSlot();
        if (!slot) return false;
        slot->width = picture->width;
        slot->height = picture->height;
        slot->pts = picture->pts == AV_NOPTS_VALUE ? NAN : picture->pts * av_q2d(tb);
        slot->duration = duration;
        slot->bytePosition = picture->pkt_pos;
        slot->serial = serial;
        av_frame_move_ref(slot->frame, picture);
        queue->Push(); // the slot is the consumer's from here on
        if (serial != countedSerial) {
            countedSerial = serial;
            queuedOfSerial = 0;
        }
        // A full queue is the cushion the sound waits for: three pictures of the position, or
        // fewer beside a picture from before a seek that the queue still holds as shown.
        if (++queuedOfSerial == kPicturesBeforeSound || queue->count >= queue->capacity)
            (which == Camera::Front ? state->frontQueuedSerial : state->rearQueuedSerial) = serial;
        return true;
    };

    for (;;) {
        int ret = TakeDecodedPicture(state, which, frame, pictureRate);
        if (ret < 0) break;
        const int serial = decoder->packetSerial;
        if (keptSerial >= 0 && keptSerial != serial) {
            av_frame_unref(kept); // from before another seek
            keptSerial = -1;
        }
        if (ret == 0) {
            // Drained to the end of the file: the picture kept back was the last one.
            if (keptSerial >= 0 && decoder->finishedSerial == serial) {
                if (!queuePicture(kept, serial)) break;
                keptSerial = -1;
            }
            continue;
        }
        const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
        if (IsBeforeLanding(decoder, pts)) {
            av_frame_unref(kept);
            av_frame_move_ref(kept, frame);
            keptSerial = serial;
            // A picture whose time reaches over the landing is the last one before it: it goes
            // at once instead of waiting for the decoder to give the next one (a picture or more
            // of decoding, with frame threads).
            if (duration <= 0 || pts + duration <= LandingTime(decoder) + kLandingSlack) continue;
            if (!queuePicture(kept, serial)) break;
            keptSerial = -1;
            continue;
        }
        if (keptSerial >= 0) {
            if (!queuePicture(kept, serial)) break;
            keptSerial = -1;
        }
        if (!queuePicture(frame, serial)) break;
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_frame_free(&kept);
    return 0;
}

} // namespace

int FrontVideoDecodeThread(void* arg) {
    return VideoDecodeThread(static_cast<VideoState*>(arg), Camera::Front);
}

int RearVideoDecodeThread(void* arg) {
    return VideoDecodeThread(static_cast<VideoState*>(arg), Camera::Rear);
}

int AudioDecodeThread(void* arg) {
    auto* state = static_cast<VideoState*>(arg);
    AVFrame* frame = av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    int got;
    while ((got = DecodeFrame(&state->audioDecoder, frame, nullptr)) >= 0) {
        if (got == 0) continue;
        const double pts =
            frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts / double(frame->sample_rate);
        // A seek that lands on a picture starts the sound with it, not at the key picture.
        if (IsBeforeLanding(&state->audioDecoder,
                            pts + frame->nb_samples / double(frame->sample_rate))) {
            av_frame_unref(frame);
            continue;
        }
        QueuedFrame* slot = state->audioFrames.AwaitFreeSlot();
        if (!slot) break;
        slot->pts = pts;
        slot->bytePosition = frame->pkt_pos;
        slot->serial = state->audioDecoder.packetSerial;
        slot->duration = frame->nb_samples / double(frame->sample_rate);
        av_frame_move_ref(slot->frame, frame);
        state->audioFrames.Push();
    }
    av_frame_free(&frame);
    return 0;
}

int TextDecodeThread(void* arg) {
    auto* state = static_cast<VideoState*>(arg);
    while (!state->abortRequested) {
        // Lines are collected only once the playback has a defined time, and no further ahead
        // of the pictures than the text item queue allows.
        // Paused, the lines of the picture shown are wanted although no clock runs (a paused
        // seek, a frame step, a playback that starts paused).
        double master = ReadMasterClock(state);
        if (!state->paused && (std::isnan(master) || static_cast<long long>(master * 10) < 0)) {
            SDL_Delay(5);
            continue;
        }
        // The slot is a gate, not a carrier: the line goes to the timeline, and the slots are freed
        // when a picture is taken, so the lines collected stay within a queue of the pictures.
        QueuedFrame* slot = state->textItems.AwaitFreeSlot();
        if (!slot) break;
        int got = DecodeFrame(&state->textDecoder, nullptr, &slot->textItem);
        if (got < 0) break;
        if (got > 0) {
            slot->hasTextItem = true;
            AVPacket* pkt = state->textDecoder.currentPacket;
            // A line without a time belongs to no moment; it is not collected. Lines are keyed
            // by their tenth of a second: the device writes a 1/10 time base, so its keys are
            // its timestamps; a file whose text track was re-written (1/1000) keys the same.
            if (pkt->pts != AV_NOPTS_VALUE) {
                const std::int64_t tenth =
                    av_rescale_q(pkt->pts, state->textDecoder.stream->time_base, {1, 10});
                AddTelemetryLine(state, static_cast<int>(tenth), pkt->data, pkt->size);
            }
            state->textItems.Push();
        } else {
            avsubtitle_free(&slot->textItem);
            // The end of the text track: the end of the playback need not wait for more.
            state->textFinishedSerial = state->textDecoder.finishedSerial;
        }
    }
    return 0;
}

} // namespace velk
