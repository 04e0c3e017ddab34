/*
 * Reads a recording's telemetry text track with FFmpeg. ReadTrack opens the file and keeps only
 * the best subtitle stream. It turns each timed, non-empty packet into a TrackLine through
 * TelemetryTextOfPacket and scanVehicleInfoLine. LinesBetween then cuts a time span out of the
 * lines read.
 */
#include "TrackReader.h"

#include "FfmpegHandles.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velk {

std::string TelemetryTextOfPacket(const unsigned char* data, int size) {
    // Example: bytes 00 05 followed by five bytes give size 7, and 5 equals 7 - 2, so the prefix
    // is dropped; text whose first two bytes don't match keeps them.
    if (size >= 2 && ((data[0] << 8) | data[1]) == size - 2) {
        data += 2;
        size -= 2;
    }
    if (size <= 0) return {};
    const void* zero = std::memchr(data, 0, std::size_t(size));
    const std::size_t length =
        zero ? std::size_t(static_cast<const unsigned char*>(zero) - data) : std::size_t(size);
    return std::string(reinterpret_cast<const char*>(data), length);
}

int ReadTrack(const std::string& path, TrackReading& out, std::string& error,
              const std::atomic<bool>* cancel) {
    out = {};
    InputPtr input;
    // The text track's parameters are in the header; no probing read of the pictures is needed.
    int r = OpenRecordingInput(path, input, error, false);
    if (r < 0) return r;
    AVFormatContext* raw = input.get();
    const int text = av_find_best_stream(raw, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    // No subtitle stream is not an error: 0 comes back with hasTextTrack false and no lines.
    if (text < 0) return 0;
    out.hasTextTrack = true;
    // Discarding every other stream lets the demuxer skip picture and sound packets.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = int(i) == text ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVRational base = raw->streams[text]->time_base;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        error = "Out of memory.";
        return AVERROR(ENOMEM);
    }
    for (;;) {
        if (cancel && cancel->load()) return AVERROR_EXIT;
        r = av_read_frame(raw, packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            error = "Reading the recording " + path + " failed: " + FfmpegText(r) + ".";
            return r;
        }
        if (packet->stream_index == text && packet->pts != AV_NOPTS_VALUE) {
            TrackLine line;
            // For example, pts 90000 with a time base of 1/90000 gives 1.0 second.
            line.seconds = double(packet->pts) * av_q2d(base);
            line.text = TelemetryTextOfPacket(packet->data, packet->size);
            TelemetryScan scan = scanVehicleInfoLine(line.text);
            line.record = std::move(scan.record);
            line.scannedFields = scan.matchedFields;
            // The muxer fills the gaps between timed texts with empty samples: no line.
            if (!line.text.empty()) out.lines.push_back(std::move(line));
        }
        // Each packet is unreferenced so the next av_read_frame can reuse it without keeping the
        // old data.
        av_packet_unref(packet.get());
    }
    return 0;
}

std::vector<TrackLine> LinesBetween(const std::vector<TrackLine>& lines, double from, double to) {
    std::vector<TrackLine> span;
    for (const TrackLine& line : lines)
        if (line.seconds >= from - 1e-9 && line.seconds < to - 1e-9) span.push_back(line);
    return span;
}

} // namespace velk
