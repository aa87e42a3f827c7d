// A video's frames: each a JPEG picture of its own (4:4:4, the same bytes on
// any thread and in any order), and the AVI that stores them in order, read
// back through libavformat's own demuxer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/scratch_directory.hpp"
#include "tools/render/avi_writer.hpp"
#include "tools/render/jpeg_frame.hpp"

// The image library's first codec look-up (cv::imdecode) initialises GDAL,
// whose two mutexes ThreadSanitizer sees taken in both orders inside GDAL
// itself, as in encoding_pipeline_test. Read only under ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

// No symmetry: colour blocks in one corner, a band of noise, and one-pixel
// red and blue lines on green that 4:2:0 would smear into each other.
cv::Mat picture(int seed)
{
    cv::Mat all(160, 240, CV_8UC3, cv::Scalar(128, 0, 0));
    cv::rectangle(all, cv::Rect(8, 8, 32, 24), cv::Scalar(0, 0, 255), cv::FILLED);   // red
    cv::rectangle(all, cv::Rect(48, 8, 32, 24), cv::Scalar(0, 255, 0), cv::FILLED);  // green
    cv::Mat lines = all(cv::Rect(100, 8, 64, 32));
    lines.setTo(cv::Scalar(0, 160, 0));
    for (int x = 0; x < lines.cols; x += 4) {
        lines.col(x).setTo(cv::Scalar(0, 0, 255));
        lines.col(x + 1).setTo(cv::Scalar(255, 0, 0));
    }
    cv::RNG rng(seed);
    cv::Mat band = all(cv::Rect(0, 80, 240, 40 + seed % 7));
    rng.fill(band, cv::RNG::UNIFORM, 0, 256);
    return all;
}

std::vector<uint8_t> encoded(const cv::Mat& frame)
{
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpegFrame(frame, jpeg, error)) << error;
    return jpeg;
}

TEST(JpegFrame, KeepsColoursAndTheirFullResolution)
{
    const cv::Mat frame = picture(1);
    const std::vector<uint8_t> jpeg = encoded(frame);
    const cv::Mat back = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), frame.size());

    int width = 0, height = 0, subsampling = -1, colourspace = -1;
    tjhandle reader = tjInitDecompress();
    ASSERT_EQ(tjDecompressHeader3(reader, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace), 0);
    tjDestroy(reader);
    EXPECT_EQ(subsampling, TJSAMP_444);

    // Inside the blocks the colours stay where they were (BGR in, BGR out).
    const cv::Rect red(12, 12, 24, 16), green(52, 12, 24, 16);
    EXPECT_LT(cv::norm(back(red), frame(red), cv::NORM_INF), 12.0);
    EXPECT_LT(cv::norm(back(green), frame(green), cv::NORM_INF), 12.0);
    // The one-pixel lines keep their own colours: a red column stays redder
    // than blue and the blue one bluer than red.
    const cv::Mat lines = back(cv::Rect(100, 12, 64, 24));
    for (int x = 0; x < lines.cols; x += 4) {
        const cv::Scalar redLine = cv::mean(lines.col(x)), blueLine = cv::mean(lines.col(x + 1));
        EXPECT_GT(redLine[2], redLine[0] + 100) << x;
        EXPECT_GT(blueLine[0], blueLine[2] + 100) << x;
    }
    EXPECT_GT(cv::PSNR(back, frame), 25.0);
}

// A frame's bytes depend on its pixels only: not on the thread, the frames
// encoded before it, or the row stride of the picture it is cut from.
TEST(JpegFrame, TheSameBytesOnEveryThreadAndInEveryOrder)
{
    const cv::Mat first = picture(1), second = picture(2);
    const std::vector<uint8_t> alone = encoded(first);
    EXPECT_NE(encoded(second), alone);
    EXPECT_EQ(encoded(first), alone);

    std::vector<uint8_t> elsewhere;
    std::thread other([&] {
        encoded(second);
        elsewhere = encoded(first);
    });
    other.join();
    EXPECT_EQ(elsewhere, alone);

    cv::Mat wider(first.rows + 3, first.cols + 17, CV_8UC3, cv::Scalar(1, 2, 3));
    first.copyTo(wider(cv::Rect(5, 2, first.cols, first.rows)));
    EXPECT_EQ(encoded(wider(cv::Rect(5, 2, first.cols, first.rows))), alone);
}

TEST(JpegFrame, RefusesPicturesThatAreNotColour)
{
    for (const cv::Mat& wrong : {cv::Mat(), cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)),
                                 cv::Mat(8, 8, CV_16UC3, cv::Scalar(0, 0, 0)), cv::Mat(8, 8, CV_8UC4)}) {
        std::vector<uint8_t> jpeg;
        std::string error;
        EXPECT_FALSE(encodeJpegFrame(wrong, jpeg, error));
        EXPECT_EQ(error, "a video frame must be an 8-bit colour picture");
    }
}

TEST(VideoRate, RoundsAsTheLibrarysWriterDid)
{
    struct Case {
        double frameRate;
        int rate, rateBase;
    };
    for (const Case& c : {Case{1.0, 1, 1}, Case{30.0, 30, 1}, Case{29.97, 2997, 100}, Case{45.548, 45548, 1000},
                          Case{7.12345, 7123, 1000}, Case{12.5004, 125, 10}}) {
        int rate = 0, rateBase = 0;
        videoRateFraction(c.frameRate, rate, rateBase);
        EXPECT_EQ(rate, c.rate) << c.frameRate;
        EXPECT_EQ(rateBase, c.rateBase) << c.frameRate;
    }
}

struct ReadBack {
    std::string format;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational frameRate{0, 1};
    std::vector<std::vector<uint8_t>> frames;
    bool allKeys = true;
    std::vector<int64_t> times;  // in the stream's ticks
};

// The file as libavformat's AVI demuxer reads it.
ReadBack readBack(const std::string& path)
{
    ReadBack back;
    AVFormatContext* file = nullptr;
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0) return back;
    if (avformat_find_stream_info(file, nullptr) >= 0 && file->nb_streams == 1) {
        const AVStream* stream = file->streams[0];
        back.format = file->iformat->name;
        back.codec = stream->codecpar->codec_id;
        back.width = stream->codecpar->width;
        back.height = stream->codecpar->height;
        back.frameRate = stream->avg_frame_rate;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(file, packet) >= 0) {
            back.frames.emplace_back(packet->data, packet->data + packet->size);
            back.allKeys = back.allKeys && (packet->flags & AV_PKT_FLAG_KEY) != 0;
            back.times.push_back(packet->pts);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&file);
    return back;
}

TEST(AviWriter, StoresEveryFrameAsGivenInOrder)
{
    ScratchDirectory scratch;
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < 7; ++k) frames.push_back(encoded(picture(10 + k)));
    struct Case {
        double frameRate;
        AVRational expected;
    };
    for (const Case& c : {Case{29.97, {2997, 100}}, Case{45.548, {11387, 250}}, Case{1.0, {1, 1}}}) {
        AviWriter writer;
        std::string error;
        ASSERT_TRUE(openAviWriter(writer, "frames.avi", c.frameRate, 240, 160, error)) << error;
        for (const std::vector<uint8_t>& frame : frames) ASSERT_TRUE(writeAviFrame(writer, frame, error)) << error;
        EXPECT_EQ(writer.frames, 7);
        ASSERT_TRUE(closeAviWriter(writer, error)) << error;

        const ReadBack back = readBack("frames.avi");
        EXPECT_EQ(back.format, "avi");
        EXPECT_EQ(back.codec, AV_CODEC_ID_MJPEG);
        EXPECT_EQ(back.width, 240);
        EXPECT_EQ(back.height, 160);
        EXPECT_EQ(av_cmp_q(back.frameRate, c.expected), 0)
            << c.frameRate << ": " << back.frameRate.num << "/" << back.frameRate.den;
        EXPECT_EQ(back.frames, frames);
        EXPECT_TRUE(back.allKeys);
        EXPECT_EQ(back.times, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    }
}

TEST(AviWriter, AFileThatCannotBeCreatedIsAnError)
{
    ScratchDirectory scratch;
    AviWriter writer;
    std::string error;
    EXPECT_FALSE(openAviWriter(writer, "no/such/folder/x.avi", 25.0, 240, 160, error));
    EXPECT_EQ(error.rfind("cannot open the video file: ", 0), 0u) << error;
    EXPECT_EQ(writer.file, nullptr);
    EXPECT_TRUE(closeAviWriter(writer, error));  // nothing open: nothing to do
}

}  // namespace
