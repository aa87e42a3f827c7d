// fanview-render's output: PNG bytes as cv::imwrite writes them, and the same
// files and video whatever the number of encoder threads, written in order up
// to the first failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_packets.hpp"
#include "tools/render/encoding_pipeline.hpp"
#include "tools/render/mosaic_output.hpp"

// The image library's first codec look-up initialises GDAL, whose two
// mutexes ThreadSanitizer sees taken in both orders inside GDAL itself;
// nothing of this program's holds either. Read only under ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

constexpr int kPictures = 13;

// Pictures unlike each other, each with flat areas and noise, as mosaics have.
std::vector<cv::Mat> pictures()
{
    std::vector<cv::Mat> all;
    cv::RNG rng(3);
    for (int k = 0; k < kPictures; ++k) {
        cv::Mat picture(800, 1200, CV_8UC3, cv::Scalar(128, 0, 0));
        cv::Mat noisy = picture(cv::Rect(40 * k, 20 * k, 500, 300));
        rng.fill(noisy, cv::RNG::UNIFORM, 0, 256);
        all.push_back(picture);
    }
    return all;
}

// Renders all pictures into `out` on `threads`; the error of a failure and
// the pictures written.
struct Rendered {
    std::string error;
    uint64_t written = 0;
};
Rendered render(const std::string& out, int threads, const std::vector<cv::Mat>& all)
{
    MosaicOutput output;
    std::string error;
    EXPECT_TRUE(openMosaicOutput(output, out, 25.0, error)) << error;
    EncodingPipeline encoding;
    startEncoding(encoding, output, threads);
    bool failed = false;
    for (size_t k = 0; k < all.size() && !failed; ++k) {
        failed = !queueMosaic(encoding, all[k], static_cast<uint64_t>(k), static_cast<uint8_t>(100 + k), error);
        EXPECT_LE(mosaicsWritten(encoding), k + 1);
    }
    failed = !finishEncoding(encoding, error) || failed;
    std::string closing;
    if (!closeMosaicOutput(output, closing) && !failed) return {closing, mosaicsWritten(encoding)};
    return {failed ? error : std::string(), mosaicsWritten(encoding)};
}

TEST(PngFiles, AreTheBytesImwriteWrites)
{
    ScratchDirectory scratch;
    for (const cv::Mat& picture : pictures()) {
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(encodePng(picture, png, error)) << error;
        ASSERT_TRUE(cv::imwrite("imwrite.png", picture));
        EXPECT_EQ(std::string(png.begin(), png.end()), readWholeFile("imwrite.png"));
    }
}

TEST(EncodingPipeline, FilesAreTheSameOnEveryNumberOfThreads)
{
    ScratchDirectory scratch;
    const std::vector<cv::Mat> all = pictures();
    for (const int threads : {1, 2, 3}) {
        const std::string out = "threads-" + std::to_string(threads);
        const Rendered rendered = render(out, threads, all);
        ASSERT_EQ(rendered.error, "");
        ASSERT_EQ(rendered.written, static_cast<uint64_t>(kPictures));
        for (int k = 0; k < kPictures; ++k) {
            const std::string name = pairImageName(static_cast<uint64_t>(k), static_cast<uint8_t>(100 + k));
            const cv::Mat back = cv::imread(out + "/" + name, cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(back.empty()) << name;
            EXPECT_EQ(cv::norm(back, all[k], cv::NORM_INF), 0.0) << name;
            if (threads > 1) {
                EXPECT_EQ(readWholeFile(out + "/" + name), readWholeFile("threads-1/" + name)) << name;
            }
        }
    }
    // Each frame encoded alone, written in the pairs' order: the same file.
    for (const int threads : {1, 2, 3}) {
        const std::string video = "threads-" + std::to_string(threads) + ".avi";
        const Rendered rendered = render(video, threads, all);
        ASSERT_EQ(rendered.error, "");
        EXPECT_EQ(rendered.written, static_cast<uint64_t>(kPictures));
        if (threads > 1) {
            EXPECT_EQ(readWholeFile(video), readWholeFile("threads-1.avi")) << video;
        }
    }
    EXPECT_GT(readWholeFile("threads-1.avi").size(), 10000u);
}

// A run whose geometry changes, squares placed with the sample count in
// force before each pair: queued as pairs, each encoder composing the pairs
// it takes on a composer of its own, the files are those of the run composed
// in order on one composer, whatever the number of threads.
TEST(EncodingPipeline, QueuedPairsGiveTheRunComposedInOrder)
{
    ScratchDirectory scratch;
    struct Step {
        uint16_t beams, samples;
        float halfAngle;
        uint16_t targetSample;
    };
    const Step run[] = {{5, 400, 40.0f, 100}, {5, 400, 40.0f, 200}, {9, 700, 25.0f, 300}, {9, 700, 25.0f, 350},
                        {5, 300, std::numeric_limits<float>::quiet_NaN(), 120},
                        {5, 300, std::numeric_limits<float>::quiet_NaN(), 150}, {5, 400, 40.0f, 390},
                        {7, 500, 30.0f, 50}, {7, 500, 30.0f, 480}};
    std::vector<std::unique_ptr<PacketPair>> pairs;
    for (size_t k = 0; k < std::size(run); ++k) {
        const Step& s = run[k];
        const uint8_t number = static_cast<uint8_t>(100 + k);  // as render() names its pictures
        pairs.push_back(std::make_unique<PacketPair>());
        fillPacket(pairs.back()->first, makePacket(fanHeader(number, 0, s.beams, s.samples, s.halfAngle, 1,
                                                             s.targetSample)));
        fillPacket(pairs.back()->second, makePacket(fanHeader(number, 1, s.beams, s.samples, s.halfAngle, 3,
                                                              s.targetSample / 2)));
    }
    std::vector<cv::Mat> inOrder;
    auto composer = std::make_unique<Composer>();
    for (const auto& pair : pairs) {
        composePair(*composer, *pair, blackPanel);
        inOrder.push_back(composer->mosaic.clone());
    }
    for (const char* suffix : {"", ".avi"}) {
        const std::string expected = std::string("in-order") + suffix;
        ASSERT_EQ(render(expected, 1, inOrder).error, "");
        for (const int threads : {1, 2, 3}) {
            const std::string out = "pairs-" + std::to_string(threads) + suffix;
            MosaicOutput output;
            std::string error;
            ASSERT_TRUE(openMosaicOutput(output, out, 25.0, error)) << error;
            EncodingPipeline encoding;
            startEncoding(encoding, output, threads);
            FanGeometry geometry;
            for (size_t k = 0; k < pairs.size(); ++k) {
                ASSERT_TRUE(queuePair(encoding, *pairs[k], geometry, k, error)) << error;
                followGeometry(geometry, headerOf(pairs[k]->first));
            }
            ASSERT_TRUE(finishEncoding(encoding, error)) << error;
            ASSERT_TRUE(closeMosaicOutput(output, error)) << error;
            EXPECT_EQ(mosaicsWritten(encoding), pairs.size());
            if (*suffix != '\0') {
                EXPECT_EQ(readWholeFile(out), readWholeFile(expected)) << out;
                continue;
            }
            for (size_t k = 0; k < pairs.size(); ++k) {
                const std::string name = pairImageName(k, static_cast<uint8_t>(100 + k));
                EXPECT_EQ(readWholeFile(out + "/" + name), readWholeFile(expected + "/" + name)) << out << name;
            }
        }
    }
}

// A video on a full disk: the error of the first frame that cannot be
// written, and nothing counted after it.
TEST(EncodingPipeline, AVideoThatCannotBeWrittenEndsWithTheError)
{
    ScratchDirectory scratch;
    const std::vector<cv::Mat> all = pictures();
    std::filesystem::create_symlink("/dev/full", "full.avi");
    for (const int threads : {1, 2}) {
        const Rendered rendered = render("full.avi", threads, all);
        EXPECT_EQ(rendered.error, "cannot write a video frame: No space left on device") << threads;
        EXPECT_LT(rendered.written, static_cast<uint64_t>(kPictures)) << threads;
    }
}

// A folder where pair 5's file should go cannot be written as a file: the
// pairs before it are written, none after it.
TEST(EncodingPipeline, AFailedWriteEndsTheFilesInOrder)
{
    ScratchDirectory scratch;
    const std::vector<cv::Mat> all = pictures();
    for (const int threads : {1, 2}) {
        const std::string out = "threads-" + std::to_string(threads);
        const std::string blocked = pairImageName(5, 105);
        std::filesystem::create_directories(out + "/" + blocked);
        const Rendered rendered = render(out, threads, all);
        EXPECT_EQ(rendered.error, "cannot write " + out + "/" + blocked);
        EXPECT_EQ(rendered.written, 5u);
        for (int k = 0; k < kPictures; ++k) {
            const std::string name = pairImageName(static_cast<uint64_t>(k), static_cast<uint8_t>(100 + k));
            if (k == 5) continue;
            EXPECT_EQ(std::filesystem::exists(out + "/" + name), k < 5) << threads << " threads, " << name;
        }
    }
}

// Two exports at once, each its own pipeline on its own thread: each writes
// the files it writes alone.
TEST(EncodingPipeline, TwoPipelinesSideBySideWriteWhatEachWritesAlone)
{
    ScratchDirectory scratch;
    const std::vector<cv::Mat> all = pictures();
    ASSERT_EQ(render("alone", 2, all).error, "");
    Rendered first, second;
    std::thread other([&] { second = render("second.avi", 2, all); });
    first = render("first", 2, all);
    other.join();
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(first.written, static_cast<uint64_t>(kPictures));
    EXPECT_EQ(second.written, static_cast<uint64_t>(kPictures));
    ASSERT_EQ(render("alone.avi", 2, all).error, "");
    EXPECT_EQ(readWholeFile("second.avi"), readWholeFile("alone.avi"));
    for (int k = 0; k < kPictures; ++k) {
        const std::string name = pairImageName(static_cast<uint64_t>(k), static_cast<uint8_t>(100 + k));
        EXPECT_EQ(readWholeFile("first/" + name), readWholeFile("alone/" + name)) << name;
    }
}

}  // namespace
