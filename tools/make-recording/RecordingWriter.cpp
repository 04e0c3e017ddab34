/*
 * Writes a synthetic test recording with FFmpeg. writeRecording builds a Writer, whose run reads
 * an optional telemetry file and opens an MP4 (or AVI when avi is set) with up to two libx264
 * video streams, an audio stream and a raw mov_text stream. It then steps frame by frame: it draws
 * and encodes each camera's picture, then writes the audio samples and text lines that fall before
 * that frame's end, so the packets stay interleaved. Afterwards it writes the audio tail and any
 * file lines past the last picture, drains every encoder and writes the trailer. Any error throws;
 * writeRecording turns it into a message and -1 and deletes the output.
 */
#include "RecordingWriter.h"

#include "DriveSimulator.h"
#include "Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velk {
namespace {

// kClickSeconds is the length of the click at each whole second. kPcmFrameSamples is the frame
// length used when the encoder reports frame_size 0, as PCM does.
constexpr double kPi = 3.14159265358979323846;
constexpr double kClickSeconds = 0.005;
constexpr int kPcmFrameSamples = 1024;

// The usual 3GPP timed-text sample description (as FFmpeg's own mov_text encoder writes it), so
// that players recognise the track; the samples themselves carry the bare telemetry lines.
const uint8_t kTx3gSampleEntry[] = {
    0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, // flags, justification, colour
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // text box
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, // style record
    0x00, 0x00, 0x00, 0x12, 'f',  't',  'a',  'b',  0x00, 0x01, 0x00, 0x01,
    0x05, 'S',  'e',  'r',  'i',  'f'}; // font table

// The key is in tenths of a second and is written unchanged as the packet time in the 1/10 text
// time base.
struct TextLine {
    long key;
    std::string payload;
};

// A negative FFmpeg error code adds av_strerror's text to the message; zero or a positive code
// throws the bare message. It never returns.
[[noreturn]] void fail(const std::string& what, int err = 0) {
    if (err < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(err, buf, sizeof buf);
        throw std::runtime_error(what + ": " + buf);
    }
    throw std::runtime_error(what);
}

void check(int err, const char* what) {
    if (err < 0) fail(what, err);
}

// Each non-blank line must be KEY<TAB>TEXT, for example "15\tspeed 42" becomes {15, "speed 42"}.
// Blank lines are skipped but still counted, so error messages name the real line of the file.
std::vector<TextLine> readTelemetryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read --telemetry-file \"" + path + "\"");
    std::vector<TextLine> lines;
    std::string line;
    long number = 0, lastKey = -1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        const std::string where = path + " line " + std::to_string(number);
        if (tab == std::string::npos || tab == 0) fail(where + ": expected KEY<TAB>TEXT");
        char* end = nullptr;
        const std::string keyText = line.substr(0, tab);
        const long key = std::strtol(keyText.c_str(), &end, 10);
        // strtol leaves end on the first unparsed character, so anything after the digits fails.
        // Negative keys fail, and so do keys above the 32-bit range.
        if (*end || key < 0 || key > 0x7FFFFFFF)
            fail(where + ": key \"" + keyText + "\" is not a whole number from 0 up");
        // Equal keys pass; only a drop fails. lastKey starts at -1, so any first key from 0 up is
        // accepted.
        if (key < lastKey)
            fail(where + ": keys must not go down (the container needs rising times)");
        if (tab + 1 == line.size())
            fail(where + ": empty text (an empty packet cannot be written)");
        lines.push_back({key, line.substr(tab + 1)});
        lastKey = key;
    }
    return lines;
}

// A null codec means the stream was not opened; run, open and the destructor all test it that way.
struct Output {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
};

// m_o is a reference, so the Options must outlive the Writer; writeRecording keeps both in one
// scope.
class Writer {
public:
    explicit Writer(const Options& o) : m_o(o) {}
    ~Writer();
    void run();

private:
    void open();
    void openVideo(Output& out, int width, int height, int kbps);
    void openAudio();
    void openText();
    void encode(Output& out, const AVFrame* frame); // nullptr drains
    void writeAudioUntil(int64_t sampleEnd, bool last = false);
    void writeText(const TextLine& line);

    const Options& m_o;
    AVFormatContext* m_fmt = nullptr;
    bool m_headerWritten = false;
    Output m_front, m_rear, m_audio;
    AVStream* m_text = nullptr;
    AVFrame* m_frontFrame = nullptr;
    AVFrame* m_rearFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    // m_audioNext is also the pts of the next audio frame, because the audio time base is
    // 1/audioRate.
    int64_t m_audioNext = 0; // next sample to write
};

// The destructor also runs after a failure part-way through open, so it must cope with members
// that are still null. After a successful run, avio_closep has already set pb to null.
Writer::~Writer() {
    for (Output* o : {&m_front, &m_rear, &m_audio})
        avcodec_free_context(&o->codec);
    av_frame_free(&m_frontFrame);
    av_frame_free(&m_rearFrame);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    if (m_fmt) {
        if (!(m_fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&m_fmt->pb);
        avformat_free_context(m_fmt);
    }
}

// The GOP is given in seconds and turned into frames. For example, gop 1.0 at 30 fps gives 30, and
// the value is at least 1. Setting keyint_min to the same value keeps every GOP the same length.
void Writer::openVideo(Output& out, int width, int height, int kbps) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) fail("this FFmpeg has no libx264 encoder");
    out.stream = avformat_new_stream(m_fmt, nullptr);
    out.codec = avcodec_alloc_context3(codec);
    if (!out.stream || !out.codec) fail("out of memory");
    AVCodecContext* c = out.codec;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, m_o.fps};
    c->framerate = AVRational{m_o.fps, 1};
    c->gop_size = std::max(1, static_cast<int>(std::lround(m_o.gop * m_o.fps)));
    c->keyint_min = c->gop_size; // a fixed GOP, as the device writes
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT470BG;
    c->thread_count = 0; // x264 picks its threads from the cores
    // Quality-driven with a peak bit rate: flat test pictures stay small and quick.
    c->rc_max_rate = static_cast<int64_t>(kbps) * 1000;
    // The VBV buffer holds two seconds at the peak rate. For example, 12000 kbps gives a
    // 12,000,000 b/s cap and a 24,000,000-bit buffer.
    c->rc_buffer_size = kbps * 2000;
    // With a global-header container such as MP4, the parameter sets go into extradata rather than
    // into each key frame.
    if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", m_o.preset.c_str(), 0);
    if (m_o.detail)
        c->bit_rate = static_cast<int64_t>(kbps) * 1000; // a detailed scene spends its budget
    else
        av_dict_set(&opts, "crf", "23", 0);
    av_dict_set(&opts, "x264-params", "scenecut=0", 0); // the flashes must not move key frames
    const int err = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    // opts is freed before the check, so a failed open does not leak the dictionary.
    check(err, ("cannot open libx264 (preset \"" + m_o.preset + "\")").c_str());
    // The parameters are copied only after avcodec_open2, because the encoder fills in extradata
    // when it opens.
    check(avcodec_parameters_from_context(out.stream->codecpar, c), "codec parameters");
    // The stream time base is only a request; the muxer may change it in write_header, which is
    // why encode rescales every packet.
    out.stream->time_base = c->time_base;
    out.stream->avg_frame_rate = c->framerate;
}

void Writer::openAudio() {
    // AVI gets interleaved signed 16-bit PCM. MP4 gets AAC with planar float input at 64 kb/s per
    // channel, for example 128000 b/s for two channels.
    const AVCodec* codec = avcodec_find_encoder(m_o.avi ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_AAC);
    if (!codec) fail(m_o.avi ? "this FFmpeg has no PCM encoder" : "this FFmpeg has no AAC encoder");
    m_audio.stream = avformat_new_stream(m_fmt, nullptr);
    m_audio.codec = avcodec_alloc_context3(codec);
    if (!m_audio.stream || !m_audio.codec) fail("out of memory");
    AVCodecContext* c = m_audio.codec;
    c->sample_fmt = m_o.avi ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = m_o.audioRate;
    av_channel_layout_default(&c->ch_layout, m_o.audioChannels);
    c->time_base = AVRational{1, m_o.audioRate};
    if (!m_o.avi) c->bit_rate = 64000 * m_o.audioChannels;
    if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(c, codec, nullptr), "cannot open the audio encoder");
    check(avcodec_parameters_from_context(m_audio.stream->codecpar, c), "codec parameters");
    m_audio.stream->time_base = c->time_base;

    m_audioFrame = av_frame_alloc();
    if (!m_audioFrame) fail("out of memory");
    m_audioFrame->format = c->sample_fmt;
    m_audioFrame->sample_rate = c->sample_rate;
    check(av_channel_layout_copy(&m_audioFrame->ch_layout, &c->ch_layout), "channel layout");
    // The frame keeps the encoder's fixed frame size; writeAudioUntil shortens nb_samples only for
    // the final frame.
    m_audioFrame->nb_samples = c->frame_size > 0 ? c->frame_size : kPcmFrameSamples;
    check(av_frame_get_buffer(m_audioFrame, 0), "audio frame");
}

// No encoder is used here: the stream parameters are filled in directly and writeText writes the
// raw lines as packets. The extradata carries zeroed padding after the sample entry.
void Writer::openText() {
    m_text = avformat_new_stream(m_fmt, nullptr);
    if (!m_text) fail("out of memory");
    AVCodecParameters* par = m_text->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_MOV_TEXT;
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(sizeof kTx3gSampleEntry + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) fail("out of memory");
    std::copy(std::begin(kTx3gSampleEntry), std::end(kTx3gSampleEntry), par->extradata);
    par->extradata_size = sizeof kTx3gSampleEntry;
    // Keys are tenths: the reader looks lines up by tenths of its clock.
    m_text->time_base = AVRational{1, 10};
}

// Every stream must be added and configured before avio_open and avformat_write_header; picture
// frames are allocated only for the video streams that were opened.
void Writer::open() {
    check(avformat_alloc_output_context2(&m_fmt, nullptr, m_o.avi ? "avi" : "mp4", m_o.out.c_str()),
          "cannot set up the output");
    // An explicit kbps wins; otherwise the full-size rate is scaled by area, with a floor of 300.
    // For example, a 1280x720 front camera gets 12000 × 921600 / 2073600 = 5333 kbps.
    const auto scaled = [](int kbps, int w, int h, double fullArea, int fullKbps) {
        if (kbps > 0) return kbps;
        return std::max(300, static_cast<int>(fullKbps * (w * static_cast<double>(h)) / fullArea));
    };
    if (m_o.front)
        openVideo(m_front, m_o.frontWidth, m_o.frontHeight,
                  scaled(m_o.frontKbps, m_o.frontWidth, m_o.frontHeight, 1920.0 * 1080, 12000));
    if (m_o.rear)
        openVideo(m_rear, m_o.rearWidth, m_o.rearHeight,
                  scaled(m_o.rearKbps, m_o.rearWidth, m_o.rearHeight, 1280.0 * 720, 6000));
    if (m_o.audio) openAudio();
    if (m_o.telemetry) openText();

    for (Output* o : {&m_front, &m_rear}) {
        if (!o->codec) continue;
        // f is a reference to the member pointer, so the allocation lands in m_frontFrame or
        // m_rearFrame.
        AVFrame*& f = o == &m_front ? m_frontFrame : m_rearFrame;
        f = av_frame_alloc();
        if (!f) fail("out of memory");
        f->format = AV_PIX_FMT_YUV420P;
        f->width = o->codec->width;
        f->height = o->codec->height;
        f->color_range = AVCOL_RANGE_MPEG;
        check(av_frame_get_buffer(f, 0), "picture buffer");
    }
    m_packet = av_packet_alloc();
    if (!m_packet) fail("out of memory");

    // Muxers flagged AVFMT_NOFILE do their own I/O and get no pb.
    if (!(m_fmt->oformat->flags & AVFMT_NOFILE))
        check(avio_open(&m_fmt->pb, m_o.out.c_str(), AVIO_FLAG_WRITE),
              ("cannot create \"" + m_o.out + "\"").c_str());
    check(avformat_write_header(m_fmt, nullptr), "cannot write the header");
    m_headerWritten = true;
    // Text packets are written with their key as pts and are not rescaled, so any other time base
    // would put every line at the wrong time.
    if (m_text && (m_text->time_base.num != 1 || m_text->time_base.den != 10))
        fail("the muxer changed the text time base away from 1/10");
}

// Passing a null frame puts the encoder in drain mode. The loop takes packets until EAGAIN (more
// input needed) or EOF (fully drained), rescales each to the stream time base and hands it to the
// muxer, which leaves m_packet blank for reuse.
void Writer::encode(Output& out, const AVFrame* frame) {
    check(avcodec_send_frame(out.codec, frame), "encoding failed");
    for (;;) {
        const int err = avcodec_receive_packet(out.codec, m_packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        check(err, "encoding failed");
        av_packet_rescale_ts(m_packet, out.codec->time_base, out.stream->time_base);
        m_packet->stream_index = out.stream->index;
        check(av_interleaved_write_frame(m_fmt, m_packet), "writing a packet failed");
    }
}

// Quiet two-tone hum with a 5 ms click (a 2 kHz burst) at the start of every whole second.
void Writer::writeAudioUntil(int64_t sampleEnd, bool last) {
    // For example, at 48000 Hz the click lasts 240 samples. It is left out of the road scene.
    AVFrame* f = m_audioFrame;
    const int rate = m_o.audioRate, channels = m_o.audioChannels;
    const int64_t clickSamples = std::llround(rate * kClickSeconds);
    const int frameSize =
        m_audio.codec->frame_size > 0 ? m_audio.codec->frame_size : kPcmFrameSamples;
    while (m_audioNext < sampleEnd) {
        // Only the last frame of the file may be short: the AAC encoder pads a short one.
        if (!last && sampleEnd - m_audioNext < frameSize) return;
        // The encoder may still hold a reference to the last buffer, so the frame is made writable
        // before it is overwritten.
        check(av_frame_make_writable(f), "audio frame");
        const int n = static_cast<int>(std::min<int64_t>(frameSize, sampleEnd - m_audioNext));
        f->nb_samples = n;
        for (int i = 0; i < n; ++i) {
            const int64_t s = m_audioNext + i;
            const double t = static_cast<double>(s) / rate;
            // The click is the first clickSamples samples of each second of sample time.
            const bool click = m_o.scene != "road" && s % rate < clickSamples;
            for (int ch = 0; ch < channels; ++ch) {
                // The click is a 2 kHz tone at 0.8 with a quarter-turn phase, so it starts at its
                // peak. The hum is 0.03 at 220 Hz on even channels and 330 Hz on odd ones.
                double v = click ? 0.8 * std::sin(2 * kPi * 2000 * t + kPi / 2)
                                 : 0.03 * std::sin(2 * kPi * (220 + 110 * (ch % 2)) * t);
                // Float samples go into one plane per channel. S16 samples are interleaved in
                // data[0] at i × channels + ch and scaled to ±32767.
                if (f->format == AV_SAMPLE_FMT_FLTP)
                    reinterpret_cast<float*>(f->extended_data[ch])[i] = static_cast<float>(v);
                else
                    reinterpret_cast<int16_t*>(f->data[0])[i * channels + ch] =
                        static_cast<int16_t>(std::lround(v * 32767));
            }
        }
        f->pts = m_audioNext;
        m_audioNext += n;
        encode(m_audio, f);
    }
}

// Each line becomes one key packet lasting one tenth, with pts and dts equal to its key. With
// printTelemetry, the same KEY<TAB>TEXT line is echoed to standard output.
void Writer::writeText(const TextLine& line) {
    check(av_new_packet(m_packet, static_cast<int>(line.payload.size())), "out of memory");
    std::copy(line.payload.begin(), line.payload.end(), m_packet->data);
    m_packet->pts = m_packet->dts = line.key;
    m_packet->duration = 1;
    m_packet->stream_index = m_text->index;
    m_packet->flags |= AV_PKT_FLAG_KEY;
    check(av_interleaved_write_frame(m_fmt, m_packet), "writing a text packet failed");
    if (m_o.printTelemetry) {
        std::printf("%ld\t", line.key);
        std::fwrite(line.payload.data(), 1, line.payload.size(), stdout);
        std::putchar('\n');
    }
}

// The road picture follows the simulated drive: the marks move at its speed, the road bends with
// its turns, and a car ahead keeps a gap that closes as the drive brakes behind it.
void follow(RoadView& view, const DriveSimulator::Motion& motion, double dt) {
    view.travelled += motion.speed * dt;
    // A turn rate of ±0.35 or more gives a full bend; for example, 0.175 gives 0.5.
    const double bend = std::clamp(motion.turnRate / 0.35, -1.0, 1.0);
    // The curve eases toward the bend at 1.5 per second, so at 30 fps it closes 5% of the
    // difference per frame. Steps longer than 2/3 s jump straight to the bend.
    view.curve += (bend - view.curve) * std::min(1.0, 1.5 * dt);
    if (motion.following) {
        // For example, at speed 20 the wanted gap is 33 while cruising and 20 while braking. A
        // newly sighted car appears at 1.6 times the wanted gap and then closes in at a rate of 1
        // per second.
        const double wanted = motion.braking ? 4 + 0.8 * motion.speed : 7 + 1.3 * motion.speed;
        view.gap =
            view.gap <= 0 ? 1.6 * wanted : view.gap + (wanted - view.gap) * std::min(1.0, dt);
    } else if (view.gap > 0) {
        view.gap += 10 * dt; // it drives away, out of sight at 90 m
        if (view.gap > 90) view.gap = 0;
    }
    view.brakeLights = motion.braking && view.gap > 0;
}

void Writer::run() {
    std::vector<TextLine> fileLines;
    if (m_o.telemetry && !m_o.telemetryFile.empty())
        fileLines = readTelemetryFile(m_o.telemetryFile);
    open();

    const int fps = m_o.fps;
    // ceil counts a partly covered last frame. The 1e-6 stops a product such as 300.0000001 from
    // adding one frame. There is at least one frame; for example, 2.5 s at 30 fps gives 75.
    const int64_t frames = std::max<int64_t>(1, std::llround(std::ceil(m_o.duration * fps - 1e-6)));
    const int64_t samples = std::llround(m_o.duration * m_o.audioRate);
    const int64_t tenths = std::max<int64_t>(1, std::llround(std::ceil(m_o.duration * 10 - 1e-6)));
    DriveSimulator drive(m_o.seed, m_o.deviceCode, m_o.mph, m_o.route == "demo");
    // A file that follows another on the route starts where that one ended.
    for (long tenth = std::lround(m_o.routeStart * 10); tenth > 0; --tenth)
        drive.nextLine();
    const bool road = m_o.scene == "road";
    RoadView view;
    int64_t nextTenth = 0;
    size_t nextFileLine = 0;

    for (int64_t i = 0; i < frames; ++i) {
        if (m_frontFrame) {
            // A camera whose frame was not allocated is skipped.
            for (AVFrame* f : {m_frontFrame, m_rearFrame}) {
                if (!f) continue;
                check(av_frame_make_writable(f), "picture buffer");
                // The YuvPicture points straight at the frame's planes, so drawing fills the frame
                // being encoded.
                const YuvPicture pic{{f->data[0], f->data[1], f->data[2]},
                                     {f->linesize[0], f->linesize[1], f->linesize[2]},
                                     f->width,
                                     f->height};
                const bool front = f == m_frontFrame;
                const Camera camera = front ? Camera::Front : Camera::Rear;
                if (road)
                    drawRoadPicture(pic, camera, static_cast<int>(i), fps, view);
                else
                    drawPicture(pic, camera, static_cast<int>(i), fps, m_o.detail);
                f->pts = i;
                encode(front ? m_front : m_rear, f);
            }
        }
        // The view is advanced after drawing, so frame 0 shows the starting state.
        if (road) follow(view, drive.motion(), 1.0 / fps);
        // Sound and text up to the end of this picture, so the file stays interleaved.
        if (m_audio.codec) writeAudioUntil(std::min(samples, (i + 1) * m_o.audioRate / fps));
        if (m_text) {
            if (m_o.telemetryFile.empty()) {
                // Tenth t is written once t / 10 < (i + 1) / fps, which in integers is t × fps <
                // (i + 1) × 10. At 30 fps, tenth 1 (30 < 40) comes after frame 3.
                for (; nextTenth < tenths && nextTenth * fps < (i + 1) * 10; ++nextTenth)
                    writeText({static_cast<long>(nextTenth), drive.nextLine()});
            } else {
                for (; nextFileLine < fileLines.size() &&
                       fileLines[nextFileLine].key * fps < (i + 1) * 10;
                     ++nextFileLine)
                    writeText(fileLines[nextFileLine]);
            }
        }
    }
    // The final call passes last, so a short closing frame is allowed.
    if (m_audio.codec) writeAudioUntil(samples, true);
    // These are file lines whose keys lie beyond the last picture; the synthetic lines stop at the
    // tenths count instead.
    for (; m_text && nextFileLine < fileLines.size(); ++nextFileLine)
        writeText(fileLines[nextFileLine]); // keys past the pictures' end
    // The encoders are drained only after all their input, and before the trailer, so the buffered
    // packets are written.
    for (Output* o : {&m_front, &m_rear, &m_audio})
        if (o->codec) encode(*o, nullptr);
    check(av_write_trailer(m_fmt), "cannot finish the file");
    // pb is closed here so a close error is reported; afterwards pb is null and the destructor
    // skips it.
    check(avio_closep(&m_fmt->pb), "cannot close the file");
    std::fflush(stdout);
}

} // namespace

// Returns 0 on success. On any exception, the Writer is destroyed during unwinding, so its file is
// closed before it is removed.
int writeRecording(const Options& options, std::string& error) {
    try {
        Writer writer(options);
        writer.run();
        return 0;
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::remove(options.out.c_str());
    return -1;
}

} // namespace velk
