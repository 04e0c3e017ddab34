#pragma once
// Owners of the FFmpeg objects the export code opens, and the library's text for an error code.
// Internal to export/.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace velk {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

inline std::string FfmpegText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// Opens the recording at path into input; with probe, reads its streams' parameters too (the
// text track needs none: they are in the header). 0 or the FFmpeg error with error set.
inline int OpenRecordingInput(const std::string& path, InputPtr& input, std::string& error,
                              bool probe) {
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "The recording " + path + " cannot be opened: " + FfmpegText(r) + ".";
        return r;
    }
    input.reset(raw);
    if (probe && (r = avformat_find_stream_info(raw, nullptr)) < 0) {
        error = "The recording " + path + " cannot be read: " + FfmpegText(r) + ".";
        return r;
    }
    return 0;
}

} // namespace velk
