/*
 * Wraps JPEG pictures into an AVI file through libavformat, without encoding anything itself.
 * openAviWriter builds the muxer, describes the one stream and writes the header; writeAviFrame
 * then stamps each picture with a time taken from the count of frames so far, and closeAviWriter
 * writes the trailer. The three must be called in that order on the same AviWriter. A failed open
 * releases what it made, while after a failed frame the caller still has to close.
 */
#include "tools/render/avi_writer.hpp"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

std::string libraryError(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// The file is closed first, because freeing the context does not close it and would lose the
// pointer to it. The stream goes with the context, so its pointer is just cleared. Also serves an
// open that stopped halfway, when the file or the packet may still be null.
void freeWriter(AviWriter& writer)
{
    if (writer.file != nullptr && writer.file->pb != nullptr) avio_closep(&writer.file->pb);
    avformat_free_context(writer.file);
    av_packet_free(&writer.packet);
    writer.file = nullptr;
    writer.stream = nullptr;
}

}  // namespace

void videoRateFraction(double frameRate, int& rate, int& rateBase)
{
    rateBase = 1;
    // Adding 0.5 rounds to the nearest whole number. The base grows tenfold until the fraction is
    // within 0.001 of the rate: 12.5 gives 13/1, which is 0.5 off, then 125/10; 29.97 gives 30/1,
    // 300/10, then 2997/100.
    rate = static_cast<int>(frameRate + 0.5);
    while (std::fabs(static_cast<double>(rate) / rateBase - frameRate) > 0.001 && rateBase < 1000) {
        rateBase *= 10;
        rate = static_cast<int>(frameRate * rateBase + 0.5);
    }
}

bool openAviWriter(AviWriter& writer, const std::string& path, double frameRate, int width, int height,
                   std::string& error)
{
    // Drops the old pointers without freeing them, so a writer used before must have been closed.
    writer = AviWriter{};
    videoRateFraction(frameRate, writer.rate, writer.rateBase);
    int status = avformat_alloc_output_context2(&writer.file, nullptr, "avi", path.c_str());
    if (status < 0) {
        error = libraryError("cannot start the AVI muxer", status);
        return false;
    }
    writer.stream = avformat_new_stream(writer.file, nullptr);
    writer.packet = av_packet_alloc();
    if (writer.stream == nullptr || writer.packet == nullptr) {
        error = "cannot start the AVI muxer: out of memory";
        freeWriter(writer);
        return false;
    }
    AVCodecParameters* codec = writer.stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_VIDEO;
    codec->codec_id = AV_CODEC_ID_MJPEG;
    codec->codec_tag = MKTAG('M', 'J', 'P', 'G');
    codec->width = width;
    codec->height = height;
    codec->format = AV_PIX_FMT_YUVJ444P;  // what jpeg_frame writes
    codec->bits_per_coded_sample = 24;
    // One tick per frame; the muxer stores it as the stream's scale and rate.
    AVRational tick{0, 1};
    // A tick is the inverse of the rate in lowest terms: 125/10 frames a second gives 10/125,
    // reduced to 2/25 of a second.
    av_reduce(&tick.num, &tick.den, writer.rateBase, writer.rate, INT32_MAX);
    writer.stream->time_base = tick;
    writer.stream->avg_frame_rate = av_inv_q(tick);
    writer.stream->r_frame_rate = av_inv_q(tick);
    status = avio_open(&writer.file->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        error = libraryError("cannot open the video file", status);
        freeWriter(writer);
        return false;
    }
    status = avformat_write_header(writer.file, nullptr);
    if (status < 0) {
        error = libraryError("cannot write the video's header", status);
        freeWriter(writer);
        return false;
    }
    return true;
}

bool writeAviFrame(AviWriter& writer, const std::vector<uint8_t>& jpeg, std::string& error)
{
    AVPacket* packet = writer.packet;
    // Not reference counted: the muxer writes the bytes out before it returns.
    packet->data = const_cast<uint8_t*>(jpeg.data());
    packet->size = static_cast<int>(jpeg.size());
    packet->stream_index = writer.stream->index;
    packet->flags = AV_PKT_FLAG_KEY;
    // Writing the header may change the stream's time base, so times are counted in the nominal
    // tick and converted to whatever base the stream has now. Frame 3 at 12.5 frames a second
    // falls at 0.24 seconds in either.
    const AVRational tick{writer.rateBase, writer.rate};
    packet->pts = av_rescale_q(writer.frames, tick, writer.stream->time_base);
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(1, tick, writer.stream->time_base);
    int status = av_write_frame(writer.file, packet);
    // The muxer writes through a buffer and does not return the error of a
    // flush in between (a full disk): it stays in the file's error.
    if (status >= 0) status = writer.file->pb->error;
    // The bytes belong to the caller's vector, so the packet lets go of them after success and
    // failure alike, before the vector can change or go away.
    packet->data = nullptr;
    packet->size = 0;
    if (status < 0) {
        error = libraryError("cannot write a video frame", status);
        return false;
    }
    // A failed frame is not counted.
    ++writer.frames;
    return true;
}

bool closeAviWriter(AviWriter& writer, std::string& error)
{
    // A writer never opened, or already closed, counts as success, so closing twice does no harm.
    if (writer.file == nullptr) return true;
    int status = av_write_trailer(writer.file);
    if (status >= 0 && writer.file->pb != nullptr) {
        // The stored error is read before avio_closep, which frees the object holding it. Closing
        // flushes the last bytes and can fail too, but the earlier error is the one kept.
        status = writer.file->pb->error;
        const int closed = avio_closep(&writer.file->pb);
        if (status >= 0) status = closed;
    }
    // After a failed trailer the file is still open, and this closes it.
    freeWriter(writer);
    if (status < 0) {
        error = libraryError("cannot finish the video file", status);
        return false;
    }
    return true;
}
