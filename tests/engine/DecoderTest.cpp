// The decoder loop on real H.264 packets: stale packets after a flush, draining at the end, and
// what it leaves out to keep up.

#include "EngineTestSupport.h"
#include "VideoState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace velk {
namespace {

struct DecoderTest : ::testing::Test {
    AVFormatContext* container = nullptr;
    EncodedPacketQueue queue;
    StreamDecoder decoder;
    std::vector<AVPacket*> packets; // front stream, in file order
    AVRational timeBase{};

    void SetUp() override {
        PrepareFlushMarker();
        const auto path = test::Recording(
            // veryfast: B-pictures, which the decoder gives back in display order, late.
            {"--duration", "2", "--front", "320x180", "--no-rear", "--no-audio", "--no-telemetry",
             "--preset", "veryfast"});
        ASSERT_EQ(avformat_open_input(&container, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(container, nullptr), 0);
        AVStream* stream = container->streams[0];
        timeBase = stream->time_base;
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        avcodec_parameters_to_context(context, stream->codecpar);
        context->pkt_timebase = timeBase;
        ASSERT_EQ(avcodec_open2(context, avcodec_find_decoder(context->codec_id), nullptr), 0);
        ASSERT_EQ(queue.Init(), 0);
        SDL_cond* unused = nullptr;
        InitDecoder(&decoder, stream, context, &queue, unused);
        decoder.currentPacket = av_packet_alloc();
        decoder.pendingPacket = av_packet_alloc();
        queue.Start();
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(container, pkt) >= 0) {
            if (pkt->stream_index == 0) packets.push_back(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        ASSERT_EQ(packets.size(), 60u);
    }
    void TearDown() override {
        for (AVPacket*& p : packets)
            av_packet_free(&p);
        FreeDecoder(&decoder);
        queue.Destroy();
        avformat_close_input(&container);
    }
    void Queue(int from, int to) {
        for (int i = from; i < to; ++i) {
            AVPacket* copy = av_packet_clone(packets[i]);
            queue.Put(copy);
            av_packet_free(&copy);
        }
    }
    int FrameNumber(std::int64_t pts) const {
        return static_cast<int>(std::lround(pts * av_q2d(timeBase) * 30));
    }
    int FrameNumber(const AVFrame* frame) const { return FrameNumber(frame->pts); }
    // Packets of the file the codec itself calls reference pictures: decoded on their own with
    // the codec's skipping of non-reference pictures.
    std::set<int> CodecReferencePictures() const {
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        avcodec_parameters_to_context(context, container->streams[0]->codecpar);
        context->pkt_timebase = timeBase;
        context->skip_frame = AVDISCARD_NONREF;
        std::set<int> numbers;
        const auto take = [&](AVFrame* frame) {
            while (avcodec_receive_frame(context, frame) >= 0) {
                numbers.insert(FrameNumber(frame->best_effort_timestamp));
                av_frame_unref(frame);
            }
        };
        AVFrame* frame = av_frame_alloc();
        if (avcodec_open2(context, avcodec_find_decoder(context->codec_id), nullptr) == 0) {
            for (const AVPacket* p : packets) {
                avcodec_send_packet(context, p);
                take(frame);
            }
            avcodec_send_packet(context, nullptr);
            take(frame);
        }
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return numbers;
    }
    // The pictures DecodeFrame gives for the packets [from, to) and the end marker, by frame
    // number, each with a digest of its pixels; prepare runs after the first picture, which the
    // decoder gives from the key packet alone before it takes any other.
    std::map<int, std::uint64_t> Decode(int from, int to, const std::function<void()>& prepare) {
        Queue(from, to);
        queue.PutEndMarker(0);
        std::map<int, std::uint64_t> pictures;
        AVFrame* frame = av_frame_alloc();
        while (DecodeFrame(&decoder, frame, nullptr) == 1) {
            if (pictures.empty()) prepare();
            std::uint64_t digest = 1469598103934665603ull;
            for (int plane = 0; plane < 3; ++plane) {
                const int width = plane ? (frame->width + 1) / 2 : frame->width;
                const int height = plane ? (frame->height + 1) / 2 : frame->height;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        digest = (digest ^ frame->data[plane][y * frame->linesize[plane] + x]) *
                                 1099511628211ull;
            }
            pictures[FrameNumber(frame)] = digest;
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
        return pictures;
    }
    // The pictures of the packets [from, to) of the file, in display order.
    std::vector<int> PicturesOf(int from, int to) const {
        std::vector<int> numbers;
        for (int i = from; i < to; ++i)
            numbers.push_back(FrameNumber(packets[i]->pts));
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
};

TEST_F(DecoderTest, StalePacketsAreDroppedAndTheEndDrainsTheDecoder) {
    Queue(0, 10);            // serial 1, never to be shown: a seek follows at once
    queue.Put(&FlushMarker); // serial 2
    Queue(30, 40);           // from the key frame at 1 s
    queue.PutEndMarker(0);

    AVFrame* frame = av_frame_alloc();
    std::vector<int> shown;
    int got;
    while ((got = DecodeFrame(&decoder, frame, nullptr)) == 1) {
        EXPECT_EQ(decoder.packetSerial, 2);
        shown.push_back(FrameNumber(frame));
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    EXPECT_EQ(got, 0) << "the end marker drains, then reports the end";
    EXPECT_EQ(decoder.finishedSerial, 2);
    EXPECT_EQ(shown, PicturesOf(30, 40))
        << "no picture from before the flush, every delayed one after";
}

// The decoder holds a reordering stream's pictures back until it has decoded the next ones. The
// first picture of a position is given from its key packet alone, and only once.
TEST_F(DecoderTest, TheFirstPictureOfAPositionComesFromItsKeyPacketAloneAndOnce) {
    ASSERT_GT(decoder.codecContext->has_b_frames, 0) << "the recording must reorder its pictures";
    AVFrame* frame = av_frame_alloc();
    std::vector<int> shown;
    const auto decodeAll = [&] {
        int got;
        while ((got = DecodeFrame(&decoder, frame, nullptr)) == 1) {
            shown.push_back(FrameNumber(frame));
            av_frame_unref(frame);
        }
        return got;
    };
    for (const int from : {0, 30}) {
        SCOPED_TRACE(from);
        if (from > 0) queue.Put(&FlushMarker);
        Queue(from, from + 10);
        queue.PutEndMarker(0);
        shown.clear();
        ASSERT_EQ(DecodeFrame(&decoder, frame, nullptr), 1);
        EXPECT_EQ(FrameNumber(frame), from);
        EXPECT_EQ(queue.packetCount, 10) << "only the key packet taken (the end marker counts)";
        av_frame_unref(frame);
        EXPECT_EQ(decodeAll(), 0);
        std::vector<int> later = PicturesOf(from, from + 10);
        later.erase(later.begin());
        EXPECT_EQ(shown, later) << "every later picture in order; the first not again";
    }
    av_frame_free(&frame);
}

// The packets a decoder recognises as non-reference pictures are exactly those the codec itself
// leaves out, whether the packets carry their units behind length prefixes (as in MP4) or behind
// start codes; a key picture never is one.
TEST_F(DecoderTest, NonReferencePicturesAreRecognisedInThePacketAsTheCodecDoes) {
    const NalLayout layout = ReadNalLayout(container->streams[0]->codecpar);
    ASSERT_EQ(layout.kind, NalLayout::Kind::H264);
    ASSERT_EQ(layout.lengthSize, 4);
    const std::set<int> references = CodecReferencePictures();
    ASSERT_LT(references.size(), packets.size()) << "the recording must have some to leave out";
    for (const bool startCodes : {false, true}) {
        SCOPED_TRACE(startCodes ? "start codes" : "length prefixes");
        NalLayout tried = layout;
        if (startCodes) tried.lengthSize = 0;
        for (const AVPacket* original : packets) {
            AVPacket* p = av_packet_clone(original);
            ASSERT_EQ(av_packet_make_writable(p), 0);
            // Each 4-byte length becomes the start code 00 00 00 01.
            for (int at = 0; startCodes && at + 4 <= p->size;) {
                const int length = p->data[at] << 24 | p->data[at + 1] << 16 |
                                   p->data[at + 2] << 8 | p->data[at + 3];
                p->data[at] = p->data[at + 1] = p->data[at + 2] = 0;
                p->data[at + 3] = 1;
                at += 4 + length;
            }
            const bool nonReference = IsNonReferencePicture(tried, p);
            EXPECT_EQ(nonReference, !references.count(FrameNumber(p->pts)))
                << "picture " << FrameNumber(p->pts);
            if (p->flags & AV_PKT_FLAG_KEY) {
                EXPECT_FALSE(nonReference);
            }
            av_packet_free(&p);
        }
    }
    AVCodecParameters* other = avcodec_parameters_alloc();
    other->codec_id = AV_CODEC_ID_MPEG4;
    EXPECT_FALSE(IsNonReferencePicture(ReadNalLayout(other), packets[1]))
        << "a codec it cannot read leaves nothing out";
    avcodec_parameters_free(&other);
}

// Behind, the decoder leaves the non-reference pictures out undecoded and decodes every other
// one exactly as it would have; paused, it leaves nothing out.
TEST_F(DecoderTest, KeepingUpLeavesOutNonReferencePicturesAndNothingElse) {
    const std::map<int, std::uint64_t> full = Decode(0, 30, [] {});
    ASSERT_EQ(full.size(), 30u);
    std::set<int> references = CodecReferencePictures();
    std::atomic<int> paused{0};
    decoder.pausedFlag = &paused;
    for (const int pausedNow : {0, 1}) {
        SCOPED_TRACE(pausedNow ? "paused" : "playing");
        paused = pausedNow;
        queue.Put(&FlushMarker);
        const auto kept = Decode(0, 30, [this] { decoder.keepingUp.skipNonReferences = true; });
        std::vector<int> expected;
        for (const auto& [number, digest] : full)
            if (pausedNow || references.count(number)) expected.push_back(number);
        std::vector<int> got;
        for (const auto& [number, digest] : kept) {
            got.push_back(number);
            EXPECT_EQ(digest, full.at(number)) << "picture " << number << " decoded differently";
        }
        EXPECT_EQ(got, expected);
    }
}

// Which packets are left out, packet by packet over the 60 of the file (key pictures at 0 and
// 30), as keeping up asks.
TEST_F(DecoderTest, WhatKeepingUpLeavesOut) {
    const NalLayout layout = ReadNalLayout(container->streams[0]->codecpar);
    struct Case {
        const char* name;
        KeepingUp keep;
        int exactFrom; // packets from here on must be decoded exactly (paused)
        int keyOnlyTo; // keyOnly is cleared at this packet
        std::function<bool(int, bool)> leftOut; // packet index, non-reference
    };
    const auto keepWith = [](auto set) {
        KeepingUp k;
        set(k);
        return k;
    };
    const Case cases[] = {
        {"on time", KeepingUp{}, 60, 0, [](int, bool) { return false; }},
        {"late", keepWith([](KeepingUp& k) { k.skipNonReferences = true; }), 60, 0,
         [](int, bool nonReference) { return nonReference; }},
        {"more pictures than a display shows",
         keepWith([](KeepingUp& k) { k.displayBound = true; }), 60, 0,
         [](int, bool nonReference) { return nonReference; }},
        {"late but paused from the fifth",
         keepWith([](KeepingUp& k) { k.skipNonReferences = true; }), 5, 0,
         [](int i, bool nonReference) { return i < 5 && nonReference; }},
        // Lost for the first ten: what follows them up to the next key picture lacks its
        // references and is left out too, paused or not.
        {"lost, then caught up and paused", keepWith([](KeepingUp& k) { k.keyOnly = true; }), 10,
         10, [](int i, bool) { return i % 30 != 0 && i < 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingUp keep = c.keep;
        for (int i = 0; i < 60; ++i) {
            if (i == c.keyOnlyTo) keep.keyOnly = false;
            const bool nonReference = IsNonReferencePicture(layout, packets[i]);
            EXPECT_EQ(LeavesOut(&keep, layout, packets[i], i >= c.exactFrom),
                      c.leftOut(i, nonReference))
                << "packet " << i;
        }
    }
}

// What the decoder chooses to leave out from how late its pictures come out: steps of the
// lateness of one picture after another, at a thirtieth of a second each.
// What the decoder chooses to leave out from how late its pictures come out: the lateness of
// one picture after another, 25 of them a second.
TEST(DecoderKeepingUp, LateStartsSkippingAndOnlyALongCalmEndsIt) {
    constexpr double kPicture = 1.0 / 30;
    constexpr std::int64_t kStep = 40000; // microseconds between pictures
    struct Step {
        double behind;
        bool exact;
        bool nonReferences, loopFilter, keyOnly; // what is left out after it
    };
    struct Case {
        const char* name;
        bool displayBound;
        std::vector<Step> steps;
    };
    const auto repeat = [](Step step, int times) { return std::vector<Step>(times, step); };
    const auto join = [](std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const double onTime = -3 * kPicture;
    const Case cases[] = {
        {"a decoder that keeps up leaves nothing out", false,
         repeat({onTime, false, false, false, false}, 90)},
        {"nor does one just in time, nor one without a clock", false,
         join({repeat({-kPicture, false, false, false, false}, 40),
               repeat({NAN, false, false, false, false}, 40)})},
        // Late: the non-reference pictures at once, the loop filter when still late four
        // pictures on. On time again, a second of it brings the loop filter back, another one
        // the non-reference pictures; a late picture in between starts over.
        {"late, then calm", false,
         join({repeat({0.01, false, true, false, false}, 1),
               repeat({0.02, false, true, false, false}, 3),
               repeat({0.02, false, true, true, false}, 1),
               repeat({onTime, false, true, true, false}, 25),
               repeat({onTime, false, true, false, false}, 21),
               repeat({0.01, false, true, true, false}, 1),
               repeat({onTime, false, true, true, false}, 25),
               repeat({onTime, false, true, false, false}, 25),
               repeat({onTime, false, false, false, false}, 30)})},
        {"neither late nor on time keeps what it does", false,
         join({repeat({0.01, false, true, false, false}, 1),
               repeat({-kPicture, false, true, false, false}, 90)})},
        {"far behind: key pictures only until caught up", false,
         join({repeat({1.5, false, true, false, true}, 1),
               repeat({0.5, false, true, false, true}, 3),
               repeat({0.5, false, true, true, true}, 1),
               repeat({0.01, false, true, true, false}, 1)})},
        {"paused or landing: nothing left out, at once", true,
         join({repeat({1.5, false, true, false, true}, 1),
               repeat({1.5, true, false, false, false}, 1),
               repeat({-kPicture, false, false, false, false}, 5)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingUp keep;
        std::int64_t now = 1000000;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            now += kStep;
            ChooseKeepingUp(&keep, s.behind, kPicture, c.displayBound, s.exact, now);
            EXPECT_EQ(keep.skipNonReferences, s.nonReferences) << "step " << i;
            EXPECT_EQ(keep.skipLoopFilter, s.loopFilter) << "step " << i;
            EXPECT_EQ(keep.keyOnly, s.keyOnly) << "step " << i;
            EXPECT_EQ(keep.displayBound, c.displayBound && !s.exact) << "step " << i;
        }
    }
}

} // namespace
} // namespace velk
