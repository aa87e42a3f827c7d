// The palettes against the image library's own colour maps, the gain
// window's rule at its edges against a computation in floating point, and a
// composer given a palette and a window against the library's grey fans
// put through the same two steps here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "display/colour_tables.hpp"
#include "display/fan_runs.hpp"
#include "display/frame_composition.hpp"
#include "support/library_mosaic.hpp"
#include "support/test_packets.hpp"

namespace {

struct NamedMap {
    const char* name;
    int libraryMap;  // -1: the value as a shade
};
const NamedMap kNamedMaps[] = {{"jet", cv::COLORMAP_JET},         {"grey", -1},
                               {"bone", cv::COLORMAP_BONE},       {"viridis", cv::COLORMAP_VIRIDIS},
                               {"inferno", cv::COLORMAP_INFERNO}, {"turbo", cv::COLORMAP_TURBO}};

// The library's map of a grey image, or the shade itself.
cv::Mat libraryColours(const cv::Mat& gray, int libraryMap)
{
    cv::Mat colour;
    if (libraryMap < 0) cv::merge(std::vector<cv::Mat>{gray, gray, gray}, colour);
    else cv::applyColorMap(gray, colour, libraryMap);
    return colour;
}

// The window written out: the nearest whole number, halves up, in doubles.
// A quotient of whole numbers below 2^16 is never near enough a half for
// the rounding of the division to matter.
int windowedByHand(int value, int low, int high)
{
    const double scaled = (value - low) * 255.0 / (high - low);
    return static_cast<int>(std::min(255.0, std::max(0.0, std::floor(scaled + 0.5))));
}

TEST(Palettes, EachIsTheLibrarysMapOfItsName)
{
    ASSERT_EQ(std::size(kNamedMaps), kPaletteNames.size());
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int v = 0; v < 256; ++v) ramp.at<uint8_t>(v) = static_cast<uint8_t>(v);
    for (const NamedMap& map : kNamedMaps) {
        SCOPED_TRACE(map.name);
        const ColourTable* palette = findPalette(map.name);
        ASSERT_NE(palette, nullptr);
        const cv::Mat expected = libraryColours(ramp, map.libraryMap);
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ((*palette)[3 * v + c], expected.at<cv::Vec3b>(v)[c]) << "value " << v << ", channel " << c;
    }
    EXPECT_EQ(std::string(kPaletteNames[0]), kDefaultPalette);
    EXPECT_EQ(&jetColours(), findPalette("jet"));
    EXPECT_EQ(std::memcmp(jetColourTable.data, jetColours().data(), jetColours().size()), 0);
    for (const char* unknown : {"", "Jet", "JET", "gray", "jet ", "hot", "jetx"})
        EXPECT_EQ(findPalette(unknown), nullptr) << '"' << unknown << '"';
    EXPECT_EQ(paletteNameList(), "jet, grey, bone, viridis, inferno or turbo");
}

TEST(ColourWindow, EveryWindowAndValueRoundsHalvesUpAndClamps)
{
    // Every valid window, every value: the identity, the halves (low 0, high
    // 2: value 1 is 127.5) and the clamps at both ends among them.
    for (int low = 0; low < 255; ++low)
        for (int high = low + 1; high <= 255; ++high)
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(windowedValue(v, {low, high}), windowedByHand(v, low, high))
                    << "value " << v << " in " << low << ".." << high;
    for (int v = 0; v < 256; ++v) EXPECT_EQ(windowedValue(v, {}), v) << "0..255 is the identity";
    EXPECT_EQ(windowedValue(1, {0, 2}), 128);    // 127.5 up
    EXPECT_EQ(windowedValue(3, {1, 5}), 128);    // 127.5 up
    EXPECT_EQ(windowedValue(254, {0, 254}), 255);
    EXPECT_EQ(windowedValue(255, {0, 254}), 255);  // clamped
    EXPECT_EQ(windowedValue(100, {100, 101}), 0);
    EXPECT_EQ(windowedValue(101, {100, 101}), 255);
    EXPECT_EQ(windowedValue(0, {100, 101}), 0);
}

TEST(ColourWindow, OnlyLowBelowHighWithinTheBytesIsValid)
{
    const struct {
        ColourWindow window;
        bool valid;
    } cases[] = {{{0, 255}, true},  {{0, 1}, true},    {{254, 255}, true}, {{10, 10}, false},
                 {{11, 10}, false}, {{-1, 10}, false}, {{0, 256}, false},  {{255, 255}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(validWindow(c.window), c.valid) << c.window.low << ".." << c.window.high;
}

TEST(ColourWindow, ThePaletteThroughTheWindowIsOneTable)
{
    const ColourTable& bone = *findPalette("bone");
    const ColourTable windowed = windowedColours(bone, {40, 90});
    for (int v = 0; v < 256; ++v) {
        const int entry = windowedByHand(v, 40, 90);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(windowed[3 * v + c], bone[3 * entry + c]) << v;
    }
    EXPECT_EQ(windowedColours(bone, {}), bone);
}

// A pair of noise over a ramp in both fans, every value from 0 to 255
// among them, a square on each fan.
std::unique_ptr<PacketPair> noisyPair(uint64_t seed)
{
    constexpr uint16_t beams = 64, samples = 1000;
    cv::RNG rng(seed);
    std::vector<uint8_t> imageA(static_cast<size_t>(beams) * samples), imageB(imageA.size());
    for (size_t k = 0; k < imageA.size(); ++k) {
        imageA[k] = static_cast<uint8_t>((k / 5 + rng.uniform(0, 30)) % 256);
        imageB[k] = static_cast<uint8_t>(rng.uniform(0, 256));
    }
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(fanHeader(1, 0, beams, samples, 65.0f, 20, 700), imageA));
    fillPacket(pair->second, makePacket(fanHeader(1, 1, beams, samples, 65.0f, 40, 300), imageB));
    return pair;
}

// The library's frame of `pair`, its grey fans put through the window and
// the palette here: cv::LUT of the window written out, then the library's map.
cv::Mat libraryMosaic(const PacketPair& pair, const Composer& composer, int libraryMap, int low, int high)
{
    LibraryFrame frame;
    remapBothFans(pair, frame);
    cv::Mat window(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) window.at<uint8_t>(v) = static_cast<uint8_t>(windowedByHand(v, low, high));
    cv::Mat grayA, grayB;
    cv::LUT(frame.grayA, window, grayA);
    cv::LUT(frame.grayB, window, grayB);
    frame.colourA = libraryColours(grayA, libraryMap);
    frame.colourB = libraryColours(grayB, libraryMap);
    drawBothMarkers(frame, composer.markerA, composer.markerB);
    stackPanelAndFanA(blackPanel, frame);
    turnFanB(frame);
    joinMosaic(frame);
    return frame.mosaic.clone();
}

int bytesDiffering(const cv::Mat& a, const cv::Mat& b)
{
    const cv::Mat differs = a != b;
    return cv::countNonZero(differs.reshape(1));
}

// One composer through several palettes and windows and back to JET, with
// each painter: every frame is the library's, background (the colour of 0
// outside the fans) and white squares included.
TEST(ComposerColours, APaletteAndWindowGiveTheLibrarysColoursOfTheGreyFans)
{
    const FanPainter chosen = fanPainter();
    const auto pair = noisyPair(7);
    const struct {
        const char* palette;
        int libraryMap, low, high;
    } steps[] = {{"jet", cv::COLORMAP_JET, 0, 255},        {"viridis", cv::COLORMAP_VIRIDIS, 30, 200},
                 {"grey", -1, 0, 255},                     {"inferno", cv::COLORMAP_INFERNO, 0, 1},
                 {"turbo", cv::COLORMAP_TURBO, 254, 255}, {"jet", cv::COLORMAP_JET, 0, 255}};
    for (FanPainter painter : {FanPainter::plain, FanPainter::vector}) {
        if (!selectFanPainter(painter)) continue;  // no AVX2 here
        Composer composer;
        composePair(composer, *pair, blackPanel);  // the geometry in force: the squares placed from now on
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.palette) + " " + std::to_string(step.low) + ".." + std::to_string(step.high) +
                         (painter == FanPainter::plain ? ", plain painter" : ", vector painter"));
            setComposerColours(composer, windowedColours(*findPalette(step.palette), {step.low, step.high}));
            composePair(composer, *pair, blackPanel);
            ASSERT_TRUE(composer.markerA.drawn && composer.markerB.drawn);
            const cv::Mat expected = libraryMosaic(*pair, composer, step.libraryMap, step.low, step.high);
            EXPECT_EQ(bytesDiffering(composer.mosaic, expected), 0);
            // The squares stay white whatever the colours.
            EXPECT_EQ(composer.mosaic.at<cv::Vec3b>(kPanelRows + composer.markerA.row - 5,
                                                    kMosaicCols - kFanCols + composer.markerA.col),
                      cv::Vec3b(255, 255, 255));
        }
    }
    selectFanPainter(chosen);
}

// A new composer paints JET, as the viewer always did.
TEST(ComposerColours, JetUntilToldOtherwise)
{
    Composer composer;
    EXPECT_EQ(composer.colours, jetColours());
    const auto pair = noisyPair(3);
    composePair(composer, *pair, blackPanel);
    EXPECT_EQ(bytesDiffering(composer.mosaic, libraryMosaic(*pair, composer, cv::COLORMAP_JET, 0, 255)), 0);
}

}  // namespace
