// Several composers at once, each on its own thread, as the browser view's
// live picture, a seek and a clip export will run: every mosaic is the one
// the same composer gives on one thread alone, whichever composer gets the
// paint helper and whichever paints alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/camera_panel.hpp"
#include "display/fan_runs.hpp"
#include "display/frame_composition.hpp"
#include "support/test_support.hpp"

namespace {

struct Frame {
    uint16_t beams;
    uint16_t samples;
    float halfAngle;
    uint16_t targetBeam;
    uint16_t targetSample;
};

std::unique_ptr<PacketPair> pairFor(const Frame& f, uint64_t seed)
{
    cv::RNG rng(seed);
    std::vector<uint8_t> imageA(static_cast<size_t>(f.beams) * f.samples);
    std::vector<uint8_t> imageB(imageA.size());
    for (size_t k = 0; k < imageA.size(); ++k) {
        imageA[k] = static_cast<uint8_t>(rng.uniform(1, 256));
        imageB[k] = static_cast<uint8_t>(rng.uniform(1, 256));
    }
    PacketHeader first = pairHeader(static_cast<uint8_t>(seed), 0, f.beams, f.samples);
    first.halfAngleDeg = f.halfAngle;
    first.targetBeam = f.targetBeam;
    first.targetSample = f.targetSample;
    PacketHeader second = first;
    second.pairPosition = 1;
    second.targetBeam = static_cast<uint16_t>(f.beams - 1 - f.targetBeam);
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(first, imageA));
    fillPacket(pair->second, makePacket(second, imageB));
    return pair;
}

// Two streams of frames that change geometry at different moments.
const std::vector<Frame> kStreams[2] = {
    {{64, 1000, 65.0f, 10, 700}, {64, 1000, 65.0f, 20, 600}, {128, 500, 45.0f, 30, 400}, {128, 500, 45.0f, 5, 300},
     {64, 1000, 65.0f, 40, 900}},
    {{5, 400, 90.0f, 0, 300}, {218, 300, 10.0f, 100, 250}, {218, 300, 10.0f, 7, 260}, {2, 16000, 45.0f, 1, 9000},
     {5, 400, 90.0f, 4, 399}},
};

using Pairs = std::vector<std::unique_ptr<PacketPair>>;

Pairs pairsOf(const std::vector<Frame>& stream, uint64_t seed)
{
    Pairs pairs;
    for (const Frame& f : stream) pairs.push_back(pairFor(f, seed++));
    return pairs;
}

// Composes the stream `rounds` times over on a fresh composer; every
// mosaic's copy.
std::vector<cv::Mat> composeAll(const Pairs& pairs, int rounds)
{
    auto composer = std::make_unique<Composer>();
    warmUpComposer(*composer);
    std::vector<cv::Mat> mosaics;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& pair : pairs) {
            composePair(*composer, *pair, blackPanel);
            mosaics.push_back(composer->mosaic.clone());
        }
    }
    return mosaics;
}

class ComposersOnTwoThreads : public testing::TestWithParam<FanPainter> {
protected:
    void SetUp() override
    {
        if (!selectFanPainter(GetParam())) GTEST_SKIP() << "the vector painter cannot run on this processor";
        selectPaintThreads(2);  // one composer at a time gets the helper
    }
    void TearDown() override
    {
        selectFanPainter(chosenPainter);
        selectPaintThreads(chosenThreads);
    }
    const FanPainter chosenPainter = fanPainter();
    const int chosenThreads = paintThreads();
};

INSTANTIATE_TEST_SUITE_P(Painters, ComposersOnTwoThreads, testing::Values(FanPainter::plain, FanPainter::vector),
                         [](const testing::TestParamInfo<FanPainter>& info) {
                             return std::string(info.param == FanPainter::plain ? "Plain" : "Vector");
                         });

TEST_P(ComposersOnTwoThreads, GiveTheMosaicsOfOneThreadAlone)
{
    constexpr int kRounds = 3;
    const Pairs pairs[2] = {pairsOf(kStreams[0], 1), pairsOf(kStreams[1], 50)};
    // One after the other, one thread.
    const std::vector<cv::Mat> alone[2] = {composeAll(pairs[0], kRounds), composeAll(pairs[1], kRounds)};
    for (size_t k = 1; k < alone[0].size(); ++k) ASSERT_GT(cv::norm(alone[0][k], alone[0][k - 1], cv::NORM_INF), 0.0);

    // At once, two threads; the viewer's composer on this one too.
    std::vector<cv::Mat> together[2];
    std::thread second([&] { together[1] = composeAll(pairs[1], kRounds); });
    together[0] = composeAll(pairs[0], kRounds);
    second.join();

    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(together[s].size(), alone[s].size());
        for (size_t k = 0; k < alone[s].size(); ++k)
            EXPECT_EQ(cv::norm(together[s][k], alone[s][k], cv::NORM_INF), 0.0) << "stream " << s << ", frame " << k;
    }
}

// The viewer's composer and another, at once: neither disturbs the other.
TEST_P(ComposersOnTwoThreads, LeaveTheViewersComposerItsOwn)
{
    const Pairs viewerPairs = pairsOf(kStreams[0], 7);
    const Pairs otherPairs = pairsOf(kStreams[1], 70);
    const std::vector<cv::Mat> expected = composeAll(viewerPairs, 1);
    resetFrameComposition();
    std::vector<cv::Mat> shown;
    std::thread other([&] { composeAll(otherPairs, 2); });
    for (const auto& pair : viewerPairs) {
        buildMosaic(*pair, blackPanel);
        shown.push_back(viewerMosaic().clone());
    }
    other.join();
    resetFrameComposition();
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_EQ(cv::norm(shown[k], expected[k], cv::NORM_INF), 0.0) << "frame " << k;
}

}  // namespace
