// Tests of tools/make-recording: each runs the built program into a temporary folder and reads
// the file back with libavformat/libavcodec.

#include "FrameCode.h"
#include "RecordingMaker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Small pictures keep the tests quick; the defaults are exercised by the demo card.
const std::vector<std::string> kSmall = {"--front", "640x360", "--rear", "320x180"};

using velk::test::ProgramRun;
using velk::test::RunMakeRecording;

// a is taken by value so the result is built on the copy: concat({"a"}, {"b"}) gives {"a", "b"}.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A key with its text payload; default equality lets whole vectors of them be compared in
// EXPECT_EQ.
struct TextPacket {
    long key;
    std::string payload;
    bool operator==(const TextPacket&) const = default;
};

// "KEY<TAB>PAYLOAD" lines as --print-telemetry writes them.
std::vector<TextPacket> parsePrinted(const std::string& out) {
    // Lines without a tab are skipped, and a last line counts even without a newline: "5\tabc\n"
    // gives {5, "abc"}. stol throws on a key that is not a number.
    std::vector<TextPacket> v;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t nl = out.find('\n', pos);
        const std::string line = out.substr(pos, nl - pos);
        // When no newline is left, nl is npos, so substr takes the rest and pos jumps to the end.
        pos = nl == std::string::npos ? out.size() : nl + 1;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            v.push_back({std::stol(line.substr(0, tab)), line.substr(tab + 1)});
    }
    return v;
}

struct InputCloser {
    // avformat_close_input needs the address of the pointer, so the deleter closes its own copy.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Returns null when the file cannot be opened or its streams cannot be probed, closing the context
// in both cases.
Input openInput(const std::string& path) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(f, nullptr) < 0) {
        avformat_close_input(&f);
        return nullptr;
    }
    return Input(f);
}

// Every packet of one stream, in file order.
std::vector<TextPacket> readPackets(const std::string& path, int stream) {
    std::vector<TextPacket> v;
    Input in = openInput(path);
    if (!in) return v;
    AVPacket* pkt = av_packet_alloc();
    // Packets of other streams are released without being kept; pts becomes the key and the raw
    // bytes the payload.
    while (av_read_frame(in.get(), pkt) >= 0) {
        if (pkt->stream_index == stream)
            v.push_back({static_cast<long>(pkt->pts),
                         std::string(reinterpret_cast<char*>(pkt->data), pkt->size)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return v;
}

// The text samples of a stream without the 2-byte empty samples the MP4 writer puts between them.
std::vector<TextPacket> readTextSamples(const std::string& path, int stream) {
    std::vector<TextPacket> v;
    for (TextPacket& p : readPackets(path, stream))
        if (p.payload != std::string(2, '\0')) v.push_back(std::move(p));
    return v;
}

// Decodes one stream and calls `onFrame` with each frame and its time in seconds.
void decodeStream(const std::string& path, int stream,
                  const std::function<void(const AVFrame*, double)>& onFrame) {
    Input in = openInput(path);
    // ASSERT in a void helper only returns from the helper; the test is marked failed but its
    // caller keeps running.
    ASSERT_TRUE(in) << path;
    AVStream* st = in->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    ASSERT_TRUE(codec);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    // The packet time base lets the decoder fill best_effort_timestamp in stream units, which
    // drain turns into seconds.
    dec->pkt_timebase = st->time_base;
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pulls every frame the decoder has ready, since one packet may give none or several.
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            onFrame(frame, frame->best_effort_timestamp * av_q2d(st->time_base));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(in.get(), pkt) >= 0) {
        if (pkt->stream_index == stream) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder, so the last frames it holds still reach onFrame.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
}

class MakeRecording : public testing::Test {
protected:
    // Each test gets a fresh folder from mkdtemp, removed with all its contents in TearDown.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "make-recording-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl then holds the real folder name.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// --- Streams and their order, per option -------------------------------------------------------

struct StreamExpectation {
    // Zero fields belong to the other media type and are not checked.
    AVMediaType type;
    const char* codec;
    int width = 0, height = 0;  // video
    int rate = 0, channels = 0; // audio
};

struct LayoutCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    std::vector<StreamExpectation> streams;
};

const StreamExpectation kFront{AVMEDIA_TYPE_VIDEO, "h264", 640, 360};
const StreamExpectation kRear{AVMEDIA_TYPE_VIDEO, "h264", 320, 180};
const StreamExpectation kAac{AVMEDIA_TYPE_AUDIO, "aac", 0, 0, 48000, 2};
const StreamExpectation kPcm{AVMEDIA_TYPE_AUDIO, "pcm_s16le", 0, 0, 48000, 2};
const StreamExpectation kText{AVMEDIA_TYPE_SUBTITLE, "mov_text"};

// Streams are listed in their expected file order (front, rear, audio, text), with the ones
// switched off left out; AVI gets PCM audio and no text stream.
const LayoutCase kLayoutCases[] = {
    {"Mp4AllStreams", "a.mp4", {}, {kFront, kRear, kAac, kText}},
    {"Mp4NoRear", "a.mp4", {"--no-rear"}, {kFront, kAac, kText}},
    {"Mp4NoAudio", "a.mp4", {"--no-audio"}, {kFront, kRear, kText}},
    {"Mp4NoTelemetry", "a.mp4", {"--no-telemetry"}, {kFront, kRear, kAac}},
    {"Mp4NoFrontIsAudioAndText", "a.mp4", {"--no-front"}, {kAac, kText}},
    {"Mp4MonoAudio44k",
     "a.mp4",
     {"--audio-rate", "44100", "--audio-channels", "1", "--no-rear"},
     {kFront, {AVMEDIA_TYPE_AUDIO, "aac", 0, 0, 44100, 1}, kText}},
    {"Mp4HalfSecond", "a.mp4", {"--duration", "0.5"}, {kFront, kRear, kAac, kText}},
    {"AviHasNoTextStream", "a.avi", {}, {kFront, kRear, kPcm}},
    {"AviNoAudio", "a.avi", {"--no-audio"}, {kFront, kRear}},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StreamLayout : public MakeRecording, public testing::WithParamInterface<LayoutCase> {};

TEST_P(StreamLayout, HasTheAskedStreamsInDeviceOrder) {
    const LayoutCase& c = GetParam();
    const std::string file = path(c.file);
    double duration = 1;
    // The counts follow the case's own --duration when it has one (0.5 for Mp4HalfSecond), else 1
    // s.
    for (size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == "--duration") duration = std::stod(c.args[i + 1]);
    std::vector<std::string> args =
        concat({"--out", file, "--duration"}, {std::to_string(duration)});
    args = concat(concat(args, kSmall), c.args);
    ASSERT_EQ(RunMakeRecording(args).status, 0);

    Input in = openInput(file);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->nb_streams, c.streams.size());
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const AVCodecParameters* par = in->streams[i]->codecpar;
        const StreamExpectation& e = c.streams[i];
        EXPECT_EQ(par->codec_type, e.type);
        EXPECT_STREQ(avcodec_get_name(par->codec_id), e.codec);
        if (e.type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(par->width, e.width);
            EXPECT_EQ(par->height, e.height);
            EXPECT_EQ(av_q2d(in->streams[i]->avg_frame_rate), 30.0);
            // Video packets: ceil(duration × 30), so 0.5 s gives 15 and 1 s gives 30.
            EXPECT_EQ(static_cast<long>(readPackets(file, i).size()),
                      std::lround(std::ceil(duration * 30)));
        } else if (e.type == AVMEDIA_TYPE_AUDIO) {
            EXPECT_EQ(par->sample_rate, e.rate);
            EXPECT_EQ(par->ch_layout.nb_channels, e.channels);
        } else {
            // The reader keys lines by tenths of its clock: the time base must stay 1/10.
            EXPECT_EQ(in->streams[i]->time_base.num, 1);
            EXPECT_EQ(in->streams[i]->time_base.den, 10);
            const auto samples = readTextSamples(file, static_cast<int>(i));
            // Ten text samples a second, keyed 0, 1, 2, and so on: 0.5 s gives 5 samples keyed 0
            // to 4.
            ASSERT_EQ(static_cast<long>(samples.size()), std::lround(std::ceil(duration * 10)));
            for (size_t k = 0; k < samples.size(); ++k)
                EXPECT_EQ(samples[k].key, static_cast<long>(k));
        }
    }
}

// Each instance is named after its case, as in Cases/StreamLayout.Mp4NoRear.
INSTANTIATE_TEST_SUITE_P(Cases, StreamLayout, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Telemetry track: bytes as printed, 25 fields, device and unit ------------------------------

struct TelemetryCase {
    const char* name;
    const char* device;
    const char* unit;
    int deviceCode;
    int speedUnit;
};

// Each device and unit name with the code and unit number that the last two fields of every
// payload must carry.
const TelemetryCase kTelemetryCases[] = {
    {"VelkTKmh", "t", "kmh", 144, 0},
    {"VelkRsMph", "rs", "mph", 85, 1},
};

void PrintTo(const TelemetryCase& c, std::ostream* os) { *os << c.name; }

class SimulatedTelemetry : public MakeRecording,
                           public testing::WithParamInterface<TelemetryCase> {};

TEST_P(SimulatedTelemetry, PacketsCarryThePrintedLines) {
    const TelemetryCase& c = GetParam();
    const std::string file = path("t.mp4");
    // Telemetry only (no pictures, no sound): 60 s of simulated drive in a moment.
    const std::vector<std::string> args = {
        "--out",  file,     "--duration", "60",     "--no-front", "--no-audio",       "--device",
        c.device, "--unit", c.unit,       "--seed", "7",          "--print-telemetry"};
    const ProgramRun r = RunMakeRecording(args);
    ASSERT_EQ(r.status, 0);
    const std::vector<TextPacket> printed = parsePrinted(r.output);
    // 60 s at ten lines a second gives 600 lines.
    ASSERT_EQ(printed.size(), 600u);

    // The text stream is stream 0 here; the MP4 writer's 2-byte empty samples dropped.
    EXPECT_EQ(readTextSamples(file, 0), printed);

    int gpsFix = 0, gpsLost = 0, braking = 0, moving = 0;
    for (const TextPacket& p : printed) {
        SCOPED_TRACE(p.payload);
        // 80 bytes is the least any payload may have.
        ASSERT_GE(p.payload.size(), 80u);
        int speed, rpm, left, right, brake, aux6, gps, aux8, aux11, lane, ahead, ped, a18, a19, a20;
        int major, minor, patch, code, unit;
        double lat, lon;
        float gx, gy, gz;
        // 25 conversions in five slash-separated groups; every one of them must match.
        ASSERT_EQ(std::sscanf(p.payload.c_str(),
                              "%d,%d,%d,%d,%d/%d,%d,%d,%lf,%lf,%d/%f,%f,%f,%d,%d,%d,%d,%d,%d/"
                              "%d.%d.%d,%d,%d",
                              &speed, &rpm, &left, &right, &brake, &aux6, &gps, &aux8, &lat, &lon,
                              &aux11, &gx, &gy, &gz, &lane, &ahead, &ped, &a18, &a19, &a20, &major,
                              &minor, &patch, &code, &unit),
                  25);
        EXPECT_GE(speed, 0);
        EXPECT_LE(speed, 200);
        EXPECT_GE(rpm, 700);
        EXPECT_FALSE(left == 1 && right == 1);
        EXPECT_TRUE(gps == 0 || gps == 1 || gps == 3);
        EXPECT_TRUE(lane >= 0 && lane <= 2);
        EXPECT_TRUE(ahead >= 0 && ahead <= 5);
        EXPECT_TRUE(ped == 0 || ped == 1 || ped == 3);
        EXPECT_LT(std::fabs(gx), 1.0f);
        EXPECT_LT(std::fabs(gy), 1.0f);
        EXPECT_LT(std::fabs(gz), 1.1f);
        // The version must be 1.2.3: 1 × 10000 + 2 × 100 + 3 = 10203.
        EXPECT_EQ(major * 10000 + minor * 100 + patch, 10203);
        EXPECT_EQ(code, c.deviceCode);
        EXPECT_EQ(unit, c.speedUnit);
        // Only with gps 3 must the position lie within half a degree of this point.
        if (gps == 3) {
            EXPECT_TRUE(std::fabs(lat - 37.57) < 0.5 && std::fabs(lon - 126.98) < 0.5);
        }
        gpsFix += gps == 3;
        // gps 0 and 1 both count as lost.
        gpsLost += gps < 2;
        braking += brake == 1;
        moving += speed > 10;
    }
    // A drive, not a still: it moves, brakes, and has a fix most of the time.
    EXPECT_GT(gpsFix, 400);
    EXPECT_GE(gpsLost, 3);
    EXPECT_GT(braking, 10);
    EXPECT_GT(moving, 100);

    // Deterministic for a seed, different for another.
    EXPECT_EQ(RunMakeRecording(args).output, r.output);
    std::vector<std::string> other = args;
    other[11] = "8"; // the seed
    EXPECT_NE(RunMakeRecording(other).output, r.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedTelemetry, testing::ValuesIn(kTelemetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MakeRecording, TelemetryFileGivesExactlyItsPacketsInFileOrder) {
    // Written in this order, including the repeated key 7, the 79-byte line and key 15 past the
    // one-second length; the program must print and store every line, in order.
    const std::vector<TextPacket> lines = {
        {5, std::string(80, 'a')},
        {6, "88,2150,1,0,0/0,3,0,37.5665,126.9780,0/0.12,-0.05,0.98,0,5,0,0,0,0/1.2.3,144,0" +
                std::string(3, ' ')},
        {7, std::string(85, 'c')},
        {7, std::string(90, 'd')}, // same key: the reader keeps the later one
        {8, std::string(79, 'e')}, // too short for the reader, written all the same
        {9, std::string(80, 'f')},
        {15, std::string(5000, 'g')}, // past the end of the pictures
    };
    const std::string txt = path("lines.txt"), file = path("f.mp4");
    {
        std::ofstream out(txt, std::ios::binary);
        for (const TextPacket& l : lines)
            out << l.key << '\t' << l.payload << '\n';
    }
    const ProgramRun r =
        RunMakeRecording(concat({"--out", file, "--duration", "1", "--no-rear", "--no-audio",
                                 "--telemetry-file", txt, "--print-telemetry"},
                                kSmall));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(parsePrinted(r.output), lines);
    // Stream 1 here, because the front picture stays as stream 0 while rear and audio are off.
    EXPECT_EQ(readTextSamples(file, 1), lines);
}

// --- Pictures and sound: frame code, flashes and clicks -----------------------------------------

// The Y plane of a frame as a tight buffer, optionally mirrored, optionally scaled.
std::vector<uint8_t> lumaOf(const AVFrame* f, bool mirror, int width, int height) {
    // Copies row by row because linesize can be wider than the picture; mirror reads each row from
    // its right end.
    std::vector<uint8_t> src(static_cast<size_t>(f->width) * f->height);
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            src[static_cast<size_t>(y) * f->width + x] =
                f->data[0][y * f->linesize[0] + (mirror ? f->width - 1 - x : x)];
    // At the frame's own size no scaling is needed.
    if (width == f->width && height == f->height) return src;
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height);
    // Scales the tight copy as an 8-bit grey picture with bilinear filtering; source and target
    // strides are the two widths.
    SwsContext* sws = sws_getContext(f->width, f->height, AV_PIX_FMT_GRAY8, width, height,
                                     AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* s[1] = {src.data()};
    const int ss[1] = {f->width};
    uint8_t* d[1] = {dst.data()};
    const int ds[1] = {width};
    sws_scale(sws, s, ss, 0, f->height, d, ds);
    sws_freeContext(sws);
    return dst;
}

struct SyncCase {
    const char* name;
    const char* file;
    std::vector<std::string> sizes;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

const SyncCase kSyncCases[] = {
    {"Mp4Small", "s.mp4", kSmall},
    {"AviSmall", "s.avi", kSmall},
    {"Mp4FullSize", "s.mp4", {}}, // 1920x1080 and 1280x720, as the demo card
    {"Mp4Detailed", "d.mp4", {"--front", "640x360", "--rear", "320x180", "--detail"}},
};

class PictureAndSound : public MakeRecording, public testing::WithParamInterface<SyncCase> {};

TEST_P(PictureAndSound, FrameCodeFlashesAndClicksLineUp) {
    const std::string file = path(GetParam().file);
    ASSERT_EQ(RunMakeRecording(concat({"--out", file, "--duration", "3"}, GetParam().sizes)).status,
              0);
    constexpr int kFps = 30;

    // Streams 0 and 1 are the front and rear pictures in every case here, since none switches a
    // picture off.
    for (int stream : {0, 1}) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        int count = 0;
        std::vector<double> flashes;
        decodeStream(file, stream, [&](const AVFrame* f, double t) {
            const int k = count++;
            // Frame k must be at k/30 s within 2 ms, so frame 45 is at 1.5 s.
            EXPECT_NEAR(t, static_cast<double>(k) / kFps, 0.002) << "frame " << k;
            struct View {
                bool mirror;
                int w, h;
            };
            // Each frame is read four ways: as is, mirrored, and both shrunk to 360x202. The code
            // must be found every time, and the mirror flag must match the view.
            for (const View v : {View{false, f->width, f->height}, View{true, f->width, f->height},
                                 View{false, 360, 202}, View{true, 360, 202}}) {
                const std::vector<uint8_t> luma = lumaOf(f, v.mirror, v.w, v.h);
                // Starts opposite to the expected answer, so the check below fails unless
                // decodeFrameCode writes the flag.
                bool mirrored = !v.mirror;
                EXPECT_EQ(velk::decodeFrameCode(luma.data(), v.w, v.w, v.h, &mirrored), k)
                    << "frame " << k << " " << v.w << "x" << v.h << (v.mirror ? " mirrored" : "");
                EXPECT_EQ(mirrored, v.mirror);
            }
            // The right third below the strip: no digits there, flat white on a flash frame.
            long sum = 0, n = 0;
            // Samples every second pixel of the right third, starting just below the top twelfth.
            for (int y = f->height / 12 + 2; y < f->height; y += 2)
                for (int x = f->width * 2 / 3; x < f->width; x += 2, ++n)
                    sum += f->data[0][y * f->linesize[0] + x];
            const double mean = static_cast<double>(sum) / n;
            // A mean between 180 and 225 is neither plain picture nor flash, and fails.
            EXPECT_TRUE(mean > 225 || mean < 180) << "frame " << k << " mean " << mean;
            if (mean > 225) flashes.push_back(t);
        });
        EXPECT_EQ(count, 3 * kFps);
        // One flash at the start of each second: frames 0, 30 and 60 of the 3 s.
        EXPECT_EQ(flashes, (std::vector<double>{0.0, 1.0, 2.0}));
    }

    // Clicks: the first loud sample after at least 20 ms of quiet hum, per channel 0.
    std::vector<double> clicks;
    double lastLoud = -1;
    decodeStream(file, 2, [&](const AVFrame* f, double t) {
        for (int i = 0; i < f->nb_samples; ++i) {
            // AAC decodes to planar float; AVI's PCM is interleaved 16-bit, so channel 0 is every
            // nb_channels-th sample, divided by 32768 to reach ±1.
            const double v =
                f->format == AV_SAMPLE_FMT_FLTP
                    ? reinterpret_cast<const float*>(f->extended_data[0])[i]
                    : reinterpret_cast<const int16_t*>(f->data[0])[i * f->ch_layout.nb_channels] /
                          32768.0;
            const double at = t + static_cast<double>(i) / f->sample_rate;
            if (std::fabs(v) > 0.3) {
                // A loud sample more than 20 ms after the last loud one starts a new click; loud
                // samples within a click only move lastLoud.
                if (lastLoud < 0 || at - lastLoud > 0.02) clicks.push_back(at);
                lastLoud = at;
            }
        }
    });
    ASSERT_EQ(clicks.size(), 3u);
    for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(clicks[s], s, 0.002) << "click " << s;
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureAndSound, testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MakeRecording, DetailSpendsTheAskedBitRates) {
    const std::string file = path("detail.mp4");
    ASSERT_EQ(
        RunMakeRecording({"--out", file, "--duration", "3", "--detail", "--front", "640x360",
                          "--front-bitrate", "3000", "--rear", "320x180", "--rear-bitrate", "1000"})
            .status,
        0);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    // Flat test pictures need a tenth of this; a textured scene uses most of what it is given.
    EXPECT_GT(ctx->streams[0]->codecpar->bit_rate, 3000 * 1000 * 6 / 10);
    EXPECT_GT(ctx->streams[1]->codecpar->bit_rate, 1000 * 1000 * 6 / 10);
    EXPECT_LT(ctx->streams[0]->codecpar->bit_rate, 3000 * 1000 * 13 / 10);
    avformat_close_input(&ctx);
}

// The demonstration picture: blue sky above a grey road whose marks move, no white flash and no
// click (those are for the tests' pictures), the frame code kept in the bottom-right corner.
TEST_F(MakeRecording, RoadSceneShowsAMovingRoadWithoutFlashesOrClicks) {
    const std::string file = path("road.mp4");
    ASSERT_EQ(RunMakeRecording({"--out", file, "--duration", "2", "--scene", "road", "--front",
                                "640x360", "--rear", "320x180"})
                  .status,
              0);
    for (int stream : {0, 1}) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        int count = 0;
        std::vector<uint8_t> previous;
        int moved = 0;
        decodeStream(file, stream, [&](const AVFrame* f, double) {
            ++count;
            // Mean of one plane over x0 ≤ x < x1, y0 ≤ y < y1; the U and V areas use cw and ch,
            // half the luma size.
            const auto mean = [f](int plane, int x0, int y0, int x1, int y1) {
                long sum = 0, n = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x, ++n)
                        sum += f->data[plane][y * f->linesize[plane] + x];
                return static_cast<double>(sum) / n;
            };
            const int w = f->width, h = f->height, cw = w / 2, ch = h / 2;
            // Sky: blue (U above V), bright but no flash.
            EXPECT_GT(mean(1, 0, 0, cw, ch / 8), mean(2, 0, 0, cw, ch / 8) + 20);
            // A luma mean under 200 over the whole picture means no flash frame.
            EXPECT_LT(mean(0, 0, 0, w, h), 200.0);
            // The road in front of the camera: grey.
            EXPECT_NEAR(mean(1, cw * 3 / 8, ch * 7 / 8, cw * 5 / 8, ch), 128, 6);
            EXPECT_NEAR(mean(2, cw * 3 / 8, ch * 7 / 8, cw * 5 / 8, ch), 128, 6);
            std::vector<uint8_t> lower;
            // The rows from mid-height to nine tenths are compared with the same rows of the
            // previous frame.
            for (int y = h / 2; y < h * 9 / 10; ++y)
                lower.insert(lower.end(), f->data[0] + y * f->linesize[0],
                             f->data[0] + y * f->linesize[0] + w);
            // 60 frames give at most 59 changes, and more than 50 are required.
            if (!previous.empty() && lower != previous) ++moved;
            previous = std::move(lower);
            // The corner code: its white marker column stands out of the dark road.
            EXPECT_GT(
                mean(0, w - w / 6 - h / 60, h - h / 60 - 4, w - w / 6 - h / 60 + 2, h - h / 60 - 1),
                180.0);
        });
        EXPECT_EQ(count, 60);
        EXPECT_GT(moved, 50);
    }
    double loudest = 0;
    decodeStream(file, 2, [&](const AVFrame* f, double) {
        for (int i = 0; i < f->nb_samples; ++i)
            loudest = std::max<double>(
                loudest, std::fabs(reinterpret_cast<const float*>(f->extended_data[0])[i]));
    });
    // Every sample of the first channel must stay below 0.1, so no click can be there.
    EXPECT_LT(loudest, 0.1);
}

// The demonstration route: one drive with what a driver recognises (a stop with someone
// crossing, hard braking behind a car with its warning, both indicators), and a file that starts
// further on the route carries on exactly where the earlier one was.
TEST_F(MakeRecording, DemoRouteHasItsEventsAndFollowsOnAcrossFiles) {
    // Each call rewrites route.mp4 with telemetry only and returns the printed lines.
    const auto drive = [&](const std::string& start, const char* seconds) {
        const ProgramRun r = RunMakeRecording({"--out", path("route.mp4"), "--duration", seconds,
                                               "--no-front", "--no-audio", "--route", "demo",
                                               "--route-start", start, "--print-telemetry"});
        EXPECT_EQ(r.status, 0) << r.errors;
        return parsePrinted(r.output);
    };
    const std::vector<TextPacket> whole = drive("0", "80");
    // 80 s at ten lines a second.
    ASSERT_EQ(whole.size(), 800u);
    int stopped = 0, crossing = 0, left = 0, right = 0, hardBrake = 0, fast = 0;
    for (const TextPacket& p : whole) {
        int speed, rpm, l, r, brake, aux6, gps, aux8, aux11, lane, ahead, ped;
        double lat, lon;
        float gx, gy, gz;
        ASSERT_EQ(std::sscanf(p.payload.c_str(),
                              "%d,%d,%d,%d,%d/%d,%d,%d,%lf,%lf,%d/%f,%f,%f,%d,%d,%d", &speed, &rpm,
                              &l, &r, &brake, &aux6, &gps, &aux8, &lat, &lon, &aux11, &gx, &gy, &gz,
                              &lane, &ahead, &ped),
                  17);
        stopped += speed == 0;
        crossing += ped != 0;
        left += l;
        right += r;
        // Counts lines with brake 1 where ahead is 1 or 2.
        hardBrake += brake == 1 && ahead >= 1 && ahead <= 2;
        fast += speed >= 80;
    }
    EXPECT_GT(stopped, 20);
    EXPECT_GT(crossing, 20);
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
    EXPECT_GT(hardBrake, 5);
    EXPECT_GT(fast, 100);

    const std::vector<TextPacket> later = drive("30", "10");
    ASSERT_EQ(later.size(), 100u);
    for (size_t i = 0; i < later.size(); ++i)
        EXPECT_EQ(later[i].payload, whole[300 + i].payload) << "tenth " << i;
}

// --- Command line ------------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args; // "OUT" stands for a file in the temporary folder
    std::string message; // what standard error says after "make-recording: ", "OUT" as in args
};

const BadCase kBadCases[] = {
    {"NoOut", {"--duration", "1"}, "--out FILE is required"},
    {"UnknownOption", {"--out", "OUT.mp4", "--colour", "red"}, "unknown option \"--colour\""},
    {"MissingValue", {"--out", "OUT.mp4", "--duration"}, "--duration needs a value"},
    {"OtherContainer", {"--out", "OUT.mkv"}, "--out \"OUT.mkv\" must end in .mp4 or .avi"},
    {"ZeroFps", {"--out", "OUT.mp4", "--fps", "0"}, "bad value \"0\" for --fps"},
    {"NegativeDuration",
     {"--out", "OUT.mp4", "--duration", "-1"},
     "bad value \"-1\" for --duration"},
    {"OddSize", {"--out", "OUT.mp4", "--front", "641x360"}, "bad value \"641x360\" for --front"},
    {"NotASize", {"--out", "OUT.mp4", "--rear", "big"}, "bad value \"big\" for --rear"},
    {"UnknownDevice", {"--out", "OUT.mp4", "--device", "x"}, "bad value \"x\" for --device"},
    {"UnknownUnit", {"--out", "OUT.mp4", "--unit", "furlong"}, "bad value \"furlong\" for --unit"},
    {"UnknownScene", {"--out", "OUT.mp4", "--scene", "beach"}, "bad value \"beach\" for --scene"},
    {"UnknownRoute", {"--out", "OUT.mp4", "--route", "coast"}, "bad value \"coast\" for --route"},
    {"MissingTelemetryFile",
     {"--out", "OUT.mp4", "--telemetry-file", "OUT-none.txt"},
     "OUT.mp4: cannot read --telemetry-file \"OUT-none.txt\""},
    {"TelemetryFileInAvi",
     {"--out", "OUT.avi", "--telemetry-file", "OUT-none.txt"},
     "--telemetry-file needs an .mp4 output"},
    {"UnknownPreset",
     {"--out", "OUT.mp4", "--duration", "0.2", "--preset", "warp"},
     "OUT.mp4: cannot open libx264 (preset \"warp\")"},
    {"UnwritableFolder",
     {"--out", "OUT-no-such-folder/x.mp4", "--duration", "0.2"},
     "OUT-no-such-folder/x.mp4: cannot create \"OUT-no-such-folder/x.mp4\""},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public MakeRecording, public testing::WithParamInterface<BadCase> {};

TEST_P(BadCommandLine, FailsWithAMessageAndLeavesNoFile) {
    const std::string out = path("x");
    // Each OUT becomes the fixture's path x, so OUT.mp4 turns into the folder's x.mp4.
    const auto placed = [&out](const std::string& text) {
        std::string s = text;
        // The search restarts after the inserted path, so an OUT inside that path is never
        // replaced again.
        for (auto at = s.find("OUT"); at != std::string::npos; at = s.find("OUT", at + out.size()))
            s.replace(at, 3, out);
        return s;
    };
    std::vector<std::string> args;
    std::string written;
    for (const std::string& a : GetParam().args) {
        args.push_back(placed(a));
        // The first argument starting with OUT is the file the program must not leave behind.
        if (a.rfind("OUT", 0) == 0 && written.empty()) written = args.back();
    }
    const ProgramRun r = RunMakeRecording(args);
    EXPECT_NE(r.status, 0);
    const std::string message = "make-recording: " + placed(GetParam().message);
    EXPECT_NE(r.errors.find(message), std::string::npos)
        << "expected \"" << message << "\" in: " << r.errors;
    EXPECT_TRUE(r.output.empty()) << r.output;
    if (!written.empty()) {
        EXPECT_FALSE(fs::exists(written));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The options the help's list documents: each line of the list starts with one.
std::vector<std::string> documentedOptions(const std::string& help) {
    std::vector<std::string> options;
    std::size_t pos = 0;
    while (pos < help.size()) {
        const std::size_t nl = help.find('\n', pos);
        const std::string line = help.substr(pos, nl - pos);
        pos = nl == std::string::npos ? help.size() : nl + 1;
        const std::size_t first = line.find_first_not_of(' ');
        // Only lines whose first non-blank characters are "--" count, and the word up to the next
        // space is taken: "  --fps N" gives "--fps". With no space, the rest of the line is taken.
        if (first == std::string::npos || line.compare(first, 2, "--") != 0) continue;
        options.push_back(line.substr(first, line.find(' ', first) - first));
    }
    return options;
}

TEST(MakeRecordingHelp, DocumentsEveryOptionByItsWholeName) {
    const ProgramRun r = RunMakeRecording({"--help"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> documented = documentedOptions(r.output);
    std::vector<std::string> known = {"--out",           "--duration",       "--fps",
                                      "--gop",           "--front",          "--rear",
                                      "--no-front",      "--no-rear",        "--no-audio",
                                      "--no-telemetry",  "--audio-rate",     "--audio-channels",
                                      "--front-bitrate", "--rear-bitrate",   "--device",
                                      "--unit",          "--seed",           "--preset",
                                      "--detail",        "--telemetry-file", "--print-telemetry",
                                      "--scene",         "--route",          "--route-start",
                                      "--help"};
    // Both lists are sorted, so the order in the help does not matter, but a missing, extra or
    // repeated option still fails.
    std::sort(documented.begin(), documented.end());
    std::sort(known.begin(), known.end());
    // A whole name each: "--front" is not found inside "--no-front" or "--front-bitrate".
    EXPECT_EQ(documented, known) << r.output;
}

} // namespace
