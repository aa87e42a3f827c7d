// The simulator's pairs, built without a socket: header fields, image sizes,
// the scene, the target level, determinism and every fault's datagram shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "intake/packet.hpp"
#include "tools/sim/scene.hpp"
#include "tools/sim/sim_pair.hpp"

namespace {

// A refused command line is reported without stopping the test, which then goes on with whatever
// options the parser left.
SimOptions optionsFrom(const std::vector<std::string>& args)
{
    SimOptions options;
    std::string error;
    EXPECT_EQ(parseSimOptions(args, options, error), ParseOutcome::run) << error;
    return options;
}

// Starts from an empty SimPair each time, so the tests can ask for pairs in any order and compare
// two builds of the same index without one influencing the other.
SimPair pairAt(const SimOptions& options, uint64_t pairIndex)
{
    SimPair pair;
    buildPair(options, pairIndex, pair);
    return pair;
}

// A header that can't be decoded is a non-fatal failure; the size in the message tells a cut
// datagram from a damaged one.
PacketHeader decoded(const std::vector<uint8_t>& datagram)
{
    PacketHeader header;
    EXPECT_TRUE(decodeHeader(datagram.data(), datagram.size(), header)) << "datagram of " << datagram.size();
    return header;
}

// Looks at the bytes alone: sendFirst and sendSecond play no part, so a dropped packet has to be
// checked through those flags.
PairCheck pairCheckOf(const SimPair& pair)
{
    return checkPair(pair.first.data(), pair.first.size(), pair.second.data(), pair.second.size());
}

struct Spot {
    int beam;
    int sample;
};

// Centre of the brightest 3-beam x 9-sample window: speckle alone rarely
// makes one pixel the brightest, a whole window only where the target is.
Spot brightestWindow(const uint8_t* image, int beams, int samples)
{
    Spot best{0, 0};
    // Starting below zero lets even an all-black window win once. An image smaller than 3 x 9 has
    // no window at all and gives {0, 0}; on a tie the first window found stays.
    int bestSum = -1;
    // The centre keeps one beam and four samples away from the borders so that the window never
    // leaves the image: for 24 x 180, beams 1 to 22 and samples 4 to 175.
    for (int b = 1; b + 1 < beams; ++b) {
        for (int s = 4; s + 4 < samples; ++s) {
            int sum = 0;
            for (int db = -1; db <= 1; ++db)
                for (int ds = -4; ds <= 4; ++ds) sum += image[(b + db) * samples + s + ds];
            if (sum > bestSum) {
                bestSum = sum;
                best = {b, s};
            }
        }
    }
    return best;
}

// Averages the pixels of a rectangle whose upper bounds are exclusive. The image is stored beam by
// beam, `samples` bytes each. Neither range may be empty, as the area is the divisor.
double meanOver(const uint8_t* image, int samples, int beamFrom, int beamTo, int sampleFrom, int sampleTo)
{
    double sum = 0.0;
    for (int b = beamFrom; b < beamTo; ++b)
        for (int s = sampleFrom; s < sampleTo; ++s) sum += image[b * samples + s];
    return sum / ((beamTo - beamFrom) * (sampleTo - sampleFrom));
}

// ---------------------------------------------------------------- headers

// Both packets of every pair carry the geometry asked for (with no option:
// the sensor's 128 x 500 at 65 degrees, 64019-byte datagrams) and the same
// target, and make a pair the pair rules accept.
TEST(SimPair, BothPacketsCarryTheGeometryAndTheTarget)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint16_t beams;
        uint16_t samples;
        float halfAngleDeg;
        size_t datagramSize;
    };
    // The sizes are 19 header bytes plus beams x samples: 19 + 128 * 500 = 64019. The last case
    // reaches 19 + 65488 = 65507, the largest UDP payload IPv4 can carry (65535 less 20 and 8
    // bytes of headers).
    const Case cases[] = {
        {"no options: the sensor's stream", {}, 128, 500, 65.0f, 64019},
        {"a geometry of its own", {"--beams", "40", "--samples", "300", "--half-angle", "50.5"}, 40, 300, 50.5f,
         19 + 40 * 300},
        {"the largest block that fits one datagram", {"--beams", "1", "--samples", "65488"}, 1, 65488, 65.0f, 65507},
    };
    for (const Case& c : cases) {
        const SimOptions options = optionsFrom(c.args);
        // Pair 300 lies beyond the point where the 8-bit data set number has wrapped, so the
        // geometry is also checked there.
        for (uint64_t k : {0u, 7u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pair " << k);
            const SimPair pair = pairAt(options, k);
            EXPECT_TRUE(pair.sendFirst);
            EXPECT_TRUE(pair.sendSecond);
            ASSERT_EQ(pair.first.size(), c.datagramSize);
            ASSERT_EQ(pair.second.size(), c.datagramSize);
            const PacketHeader first = decoded(pair.first);
            const PacketHeader second = decoded(pair.second);
            EXPECT_EQ(first.pairPosition, 0);
            EXPECT_EQ(second.pairPosition, 1);
            for (const PacketHeader& header : {first, second}) {
                EXPECT_EQ(header.beamCount, c.beams);
                EXPECT_EQ(header.sampleCount, c.samples);
                // Exact comparison works because 65 and 50.5 have exact float values.
                EXPECT_EQ(header.halfAngleDeg, c.halfAngleDeg);
                EXPECT_LT(header.targetBeam, c.beams);
                EXPECT_LT(header.targetSample, c.samples);
            }
            EXPECT_EQ(second.targetBeam, first.targetBeam);
            EXPECT_EQ(second.targetSample, first.targetSample);
            EXPECT_EQ(second.targetValue, first.targetValue);
            EXPECT_EQ(pair.first[10], 0);
            EXPECT_EQ(pairCheckOf(pair), PairCheck::complete);
        }
    }
}

TEST(SimPair, DataSetNumbersCountUpAndWrapAfter255)
{
    const SimOptions options = optionsFrom({"--beams", "2", "--samples", "3"});
    // The number is the pair index modulo 256: 70000 = 273 * 256 + 112 gives 112. Both packets of
    // a pair must carry the same one.
    const std::vector<std::pair<uint64_t, int>> cases = {{0, 0},     {1, 1},   {254, 254}, {255, 255},
                                                         {256, 0},   {257, 1}, {511, 255}, {512, 0},
                                                         {70000, 112}};
    for (const auto& [pairIndex, number] : cases) {
        const SimPair pair = pairAt(options, pairIndex);
        EXPECT_EQ(decoded(pair.first).dataSetNumber, number) << pairIndex;
        EXPECT_EQ(decoded(pair.second).dataSetNumber, number) << pairIndex;
    }
}

// ---------------------------------------------------------------- scene

TEST(SimScene, TheTargetIsDrawnWhereTheHeaderSays)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--beams", "24", "--samples", "180", "--seed", "4"}}) {
        const SimOptions options = optionsFrom(args);
        // Takes pairs 0, 37, 74 and so on up to 370, which spreads the check over different target
        // positions.
        for (uint64_t k = 0; k < 400; k += 37) {
            const SimPair pair = pairAt(options, k);
            const PacketHeader first = decoded(pair.first);
            const PacketHeader second = decoded(pair.second);
            for (const auto& [datagram, header] : {std::make_pair(&pair.first, first), std::make_pair(&pair.second, second)}) {
                // The image starts right after the header, with beam 0, sample 0.
                const Spot spot = brightestWindow(datagram->data() + kPacketHeaderSize, options.beams, options.samples);
                SCOPED_TRACE(testing::Message() << "pair " << k << " header at beam " << header.targetBeam
                                                << " sample " << header.targetSample);
                // Speckle can pull the brightest window slightly off the target's centre, hence
                // the allowance of one beam and three samples.
                EXPECT_NEAR(spot.beam, header.targetBeam, 1);
                EXPECT_NEAR(spot.sample, header.targetSample, 3);
            }
        }
    }
}

TEST(SimScene, TheTargetMovesSmoothlyOverTheMiddleOfTheFan)
{
    const SimOptions options = optionsFrom({});  // 15 pairs/s, 128 x 500
    std::set<int> beams, samples;
    TargetPosition previous = targetPosition(options.beams, options.samples, options.seed, 0.0);
    // Covers 1800 pairs, which is 120 seconds at the default rate; dividing the index by the rate
    // gives the time of the pair in seconds.
    for (uint64_t k = 1; k < 15 * 120; ++k) {
        const TargetPosition now = targetPosition(options.beams, options.samples, options.seed, k / options.rate);
        // The limits apply to one step of 1/15 second. A jump, for instance where a path repeats,
        // would exceed them even if both positions were inside the image.
        EXPECT_LE(std::abs(now.beam - previous.beam), 2) << k;
        EXPECT_LE(std::abs(now.sample - previous.sample), 5) << k;
        EXPECT_GE(now.sample, 220) << "outside the near zone";
        EXPECT_LT(now.sample, options.samples);
        EXPECT_GE(now.beam, 0);
        EXPECT_LT(now.beam, options.beams);
        beams.insert(now.beam);
        samples.insert(now.sample);
        previous = now;
    }
    // The sets are sorted, so last minus first is the span covered: more than 64 of 128 beams and
    // more than 125 of 500 samples. A target standing still would pass the step limits above but
    // fail here.
    EXPECT_GT(*beams.rbegin() - *beams.begin(), options.beams / 2) << "the target should sweep across the beams";
    EXPECT_GT(*samples.rbegin() - *samples.begin(), options.samples / 4) << "and through the range";
}

TEST(SimScene, TheTargetStaysInsideTinyImages)
{
    // Images with one beam or one sample leave no margin to move in: for 1 x 1 the only valid
    // position is beam 0, sample 0, whatever the time.
    for (const auto& [beams, samples] : std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {2, 1}, {3, 2}}) {
        for (double seconds = 0.0; seconds < 30.0; seconds += 0.7) {
            const TargetPosition target = targetPosition(beams, samples, 11, seconds);
            EXPECT_GE(target.beam, 0);
            EXPECT_LT(target.beam, beams);
            EXPECT_GE(target.sample, 0);
            EXPECT_LT(target.sample, samples);
        }
    }
}

TEST(SimScene, TheSeabedLiesBeyondADarkWaterColumn)
{
    const SimOptions options = optionsFrom({});
    const SimPair pair = pairAt(options, 90);
    const uint8_t* image = pair.first.data() + kPacketHeaderSize;
    // With 128 beams the middle strip is beams 56 to 71. Water is measured over samples 0 to 124
    // and seabed over 225 to 299, which stays clear of the bottom edge at roughly samples 180 to
    // 205.
    const int middle = options.beams / 2;
    // The bottom is nearest under the sensor, at about 0.36 to 0.41 of the range.
    const double water = meanOver(image, options.samples, middle - 8, middle + 8, 0, options.samples / 4);
    const double seabed = meanOver(image, options.samples, middle - 8, middle + 8, options.samples * 45 / 100,
                                   options.samples * 60 / 100);
    EXPECT_LT(water, 15.0);
    // Compared with the water rather than a fixed brightness, so that the test asks for contrast
    // and not for one particular seabed level.
    EXPECT_GT(seabed, 3.0 * water);
    // Towards the edges of the fan the slant range to the bottom is longer.
    const double edgeAtMiddleRange = meanOver(image, options.samples, 0, 6, options.samples * 45 / 100,
                                              options.samples * 60 / 100);
    // The same samples that show seabed in the middle must still be dark water at beams 0 to 5.
    EXPECT_LT(edgeAtMiddleRange, 15.0);
}

TEST(SimScene, BothLooksShowTheSameSeabedUnderTheirOwnSpeckle)
{
    const SimOptions options = optionsFrom({});
    const SimPair pair = pairAt(options, 5);
    const uint8_t* lookA = pair.first.data() + kPacketHeaderSize;
    const uint8_t* lookB = pair.second.data() + kPacketHeaderSize;
    const size_t pixels = static_cast<size_t>(options.beams) * options.samples;
    size_t differing = 0;
    // Each comparison adds 0 or 1, so this counts unequal pixels; more than 32000 of the 64000
    // must differ.
    for (size_t i = 0; i < pixels; ++i) differing += lookA[i] != lookB[i];
    EXPECT_GT(differing, pixels / 2) << "the second look has its own speckle";

    // Block means (8 beams x 25 samples) average the speckle away: what is
    // left is the seabed, and it is the same in both looks.
    std::vector<double> blocksA, blocksB;
    // Gives 16 x 20 = 320 blocks of 200 pixels. Both lists are filled in the same order, so equal
    // indices mean the same patch of the scene.
    for (int b = 0; b + 8 <= options.beams; b += 8)
        for (int s = 0; s + 25 <= options.samples; s += 25) {
            blocksA.push_back(meanOver(lookA, options.samples, b, b + 8, s, s + 25));
            blocksB.push_back(meanOver(lookB, options.samples, b, b + 8, s, s + 25));
        }
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < blocksA.size(); ++i) {
        meanA += blocksA[i] / blocksA.size();
        meanB += blocksB[i] / blocksB.size();
    }
    // These are plain sums, not divided by the number of blocks: the factor cancels in the
    // correlation below.
    double covariance = 0, varianceA = 0, varianceB = 0;
    for (size_t i = 0; i < blocksA.size(); ++i) {
        covariance += (blocksA[i] - meanA) * (blocksB[i] - meanB);
        varianceA += (blocksA[i] - meanA) * (blocksA[i] - meanA);
        varianceB += (blocksB[i] - meanB) * (blocksB[i] - meanB);
    }
    // Correlation coefficient of the two looks, 1 for block means that rise and fall together. If
    // one look were completely flat the division would give NaN, and the comparison would fail as
    // it should.
    EXPECT_GT(covariance / std::sqrt(varianceA * varianceB), 0.95);
}

TEST(SimScene, TheSameSeedGivesTheSameBytesAndAnotherSeedAnotherScene)
{
    const SimOptions seed5 = optionsFrom({"--seed", "5", "--beams", "32", "--samples", "200"});
    const SimOptions seed6 = optionsFrom({"--seed", "6", "--beams", "32", "--samples", "200"});
    for (uint64_t k : {0u, 1u, 333u}) {
        const SimPair once = pairAt(seed5, k);
        const SimPair again = pairAt(seed5, k);
        EXPECT_EQ(once.first, again.first) << k;
        EXPECT_EQ(once.second, again.second) << k;
        const SimPair other = pairAt(seed6, k);
        // Only the image bytes are compared. The headers hold the target's position and level,
        // which may differ between seeds by themselves and would hide an identical scene.
        EXPECT_NE(std::vector<uint8_t>(once.first.begin() + kPacketHeaderSize, once.first.end()),
                  std::vector<uint8_t>(other.first.begin() + kPacketHeaderSize, other.first.end()));
    }
    const TargetPosition start5 = targetPosition(128, 500, 5, 0.0);
    const TargetPosition start6 = targetPosition(128, 500, 6, 0.0);
    // One coordinate may coincide by chance, so a difference in either is enough.
    EXPECT_TRUE(start5.beam != start6.beam || start5.sample != start6.sample);
}

// ---------------------------------------------------------------- target level

TEST(SimTargetLevel, FollowsTheCurveWithAFewPercentOfNoise)
{
    const SimOptions options = optionsFrom({"--seed", "21"});
    std::vector<double> xs, logYs;
    // Both start outside the range the ratio may take, so the first ratio replaces them.
    double smallest = 2.0, largest = 0.0;
    // Every third pair up to 2997 gives 1000 points along the target's path, about 200 seconds at
    // the default rate.
    for (uint64_t k = 0; k < 3000; k += 3) {
        const TargetPosition target = targetPosition(options.beams, options.samples, options.seed, k / options.rate);
        const uint32_t level = targetLevel(target.sample, options.seed, k);
        const double ratio = level / (250000.0 * std::exp(-0.004 * target.sample));
        // The noise is at most 3 percent either way. The level is a whole number, so rounding can
        // carry the ratio a little past that: half a unit on a level of 50000 is 1e-5.
        EXPECT_GE(ratio, 0.97 - 1e-5) << k;
        EXPECT_LE(ratio, 1.03 + 1e-5) << k;
        smallest = std::min(smallest, ratio);
        largest = std::max(largest, ratio);
        xs.push_back(target.sample);
        logYs.push_back(std::log(static_cast<double>(level)));
    }
    // Without these two checks a level with no noise at all would pass the limits in the loop.
    EXPECT_LT(smallest, 0.985) << "the noise should use its range";
    EXPECT_GT(largest, 1.015);

    // A least-squares fit of ln Y on X, as a calibration run would make it.
    const double n = static_cast<double>(xs.size());
    // Taking logarithms turns Y = a * e^(b * X) into the straight line ln Y = ln a + b * X, for
    // which the four sums are enough. The points need different X values, otherwise the divisor of
    // the slope is zero.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        sx += xs[i];
        sy += logYs[i];
        sxx += xs[i] * xs[i];
        sxy += xs[i] * logYs[i];
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    // The intercept of the line is ln a, so it has to be raised back; the tolerance below is 2
    // percent of 250000.
    const double a = std::exp((sy - b * sx) / n);
    EXPECT_NEAR(b, -0.004, 0.0001);
    EXPECT_NEAR(a, 250000.0, 5000.0);
}

TEST(SimTargetLevel, TheHeaderCarriesTheLevelOfTheDrawnSample)
{
    const SimOptions options = optionsFrom({"--samples", "450", "--seed", "8"});
    for (uint64_t k : {2u, 77u, 1000u}) {
        const PacketHeader header = decoded(pairAt(options, k).first);
        // The level is computed again from the sample in the header, the seed and the pair index.
        // This ties the two header fields together: a level taken for another sample or another
        // pair would not match.
        EXPECT_EQ(header.targetValue, targetLevel(header.targetSample, options.seed, k));
        EXPECT_NEAR(header.targetValue / targetLevelCurve(header.targetSample), 1.0, 0.03 + 1e-5);
    }
}

TEST(SimTargetLevel, FitsInThirtyTwoBitsOverTheWholeRange)
{
    // The curve is highest at sample 0, where 3 percent of noise gives at most 257500; the extra 1
    // leaves room for rounding.
    EXPECT_LE(targetLevel(0, 1, 0), 250000u * 1.03 + 1);
    // At the far end the exponent is -0.004 * 65535, about -262, so the level is far below one and
    // must come out as 0 rather than wrap.
    EXPECT_EQ(targetLevel(65535, 1, 0), 0u);
}

// ---------------------------------------------------------------- faults

using ShapeCheck = std::function<void(const SimOptions& options, const SimPair& normal, const SimPair& hit)>;

// Each fault by its option, spelled out here rather than taken from the
// simulator's own table, so a fault under the wrong name is caught.
struct FaultCase {
    const char* option;
    Fault fault;
    // Receives the options with the fault switched on, the pair as built without the fault, and
    // the same pair index built with it.
    ShapeCheck check;
};

// `to` is exclusive. Bytes inside the range may differ but needn't, so a caller that expects a
// change has to check it separately; a difference in length always fails.
bool sameExceptBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((i < from || i >= to) && a[i] != b[i]) return false;
    return true;
}

// `length` must not exceed the size of `bytes`.
std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The packets cut to their first bytes (a length of 0: left whole), and
// what the pair rules make of them.
ShapeCheck cutTo(size_t firstLength, size_t secondLength, PairCheck expected)
{
    // The lengths are captured by value because the returned check runs long after cutTo has
    // ended. With 10 bytes not even the 19-byte header is whole, hence mismatched; with 19 the
    // header is intact but announces an image that isn't there, hence imageBlockTooLarge.
    return [=](const SimOptions&, const SimPair& normal, const SimPair& hit) {
        EXPECT_EQ(hit.first, firstLength == 0 ? normal.first : prefix(normal.first, firstLength));
        EXPECT_EQ(hit.second, secondLength == 0 ? normal.second : prefix(normal.second, secondLength));
        EXPECT_EQ(pairCheckOf(hit), expected);
    };
}

// Both headers carry the odd angle (bytes 6-9); nothing else changes.
ShapeCheck angleBecomes(bool (*isExpected)(float))
{
    // Takes a predicate instead of a value because NaN is unequal to itself and could not be
    // tested with EXPECT_EQ.
    return [isExpected](const SimOptions&, const SimPair& normal, const SimPair& hit) {
        EXPECT_TRUE(isExpected(decoded(hit.first).halfAngleDeg));
        EXPECT_TRUE(isExpected(decoded(hit.second).halfAngleDeg));
        EXPECT_TRUE(sameExceptBytes(hit.first, normal.first, 6, 10));
        EXPECT_TRUE(sameExceptBytes(hit.second, normal.second, 6, 10));
        // The pair rules look at sizes, not at the angle, so such a pair still counts as complete.
        EXPECT_EQ(pairCheckOf(hit), PairCheck::complete);
    };
}

// Both datagrams are the header alone, with the 16-bit count at `offset` 0.
ShapeCheck countBecomesZero(size_t offset)
{
    return [offset](const SimOptions&, const SimPair& normal, const SimPair& hit) {
        for (const auto& [normalBytes, hitBytes] :
             {std::make_pair(&normal.first, &hit.first), std::make_pair(&normal.second, &hit.second)}) {
            // Must stop here on a wrong size, since the lines below index into the datagram.
            // ASSERT leaves only this check, not the test that called it.
            ASSERT_EQ(hitBytes->size(), 19u);
            EXPECT_EQ((*hitBytes)[offset], 0);
            EXPECT_EQ((*hitBytes)[offset + 1], 0);
            EXPECT_TRUE(sameExceptBytes(*hitBytes, prefix(*normalBytes, 19), offset, offset + 2));
        }
        // No beams or no samples means an image block of 0 bytes, so 19 bytes are the entire
        // datagram and the pair is complete.
        EXPECT_EQ(pairCheckOf(hit), PairCheck::complete);
    };
}

// The table is built on the first call and shared from then on.
const std::vector<FaultCase>& faultCases()
{
    static const std::vector<FaultCase> cases = {
        {"--drop-first", Fault::dropFirst,
         [](const SimOptions&, const SimPair& normal, const SimPair& hit) {
             EXPECT_FALSE(hit.sendFirst);
             EXPECT_TRUE(hit.sendSecond);
             // Only the packet that is still sent is compared; the bytes of the dropped one are
             // left open.
             EXPECT_EQ(hit.second, normal.second);
         }},
        {"--drop-second", Fault::dropSecond,
         [](const SimOptions&, const SimPair& normal, const SimPair& hit) {
             EXPECT_TRUE(hit.sendFirst);
             EXPECT_FALSE(hit.sendSecond);
             EXPECT_EQ(hit.first, normal.first);
         }},
        {"--short-first", Fault::shortFirst, cutTo(10, 0, PairCheck::mismatched)},
        {"--short-second", Fault::shortSecond, cutTo(0, 10, PairCheck::mismatched)},
        {"--header-only-first", Fault::headerOnlyFirst, cutTo(19, 0, PairCheck::imageBlockTooLarge)},
        {"--header-only-second", Fault::headerOnlySecond, cutTo(0, 19, PairCheck::imageBlockTooLarge)},
        {"--oversized-block", Fault::oversizedBlock,
         [](const SimOptions& options, const SimPair& normal, const SimPair& hit) {
             // beamCount at bytes 2-3 grows by one; the datagrams stay as they were.
             for (const auto& [normalBytes, hitBytes] : {std::make_pair(&normal.first, &hit.first),
                                                         std::make_pair(&normal.second, &hit.second)}) {
                 EXPECT_TRUE(sameExceptBytes(*hitBytes, *normalBytes, 2, 4));
                 EXPECT_EQ(decoded(*hitBytes).beamCount, options.beams + 1);
                 // For the 12 x 40 geometry used below, 13 beams announce 19 + 520 = 539 bytes
                 // while the datagram holds 499: exactly one row of 40 samples too many.
                 EXPECT_EQ(kPacketHeaderSize + imageBlockSize(decoded(*hitBytes)), hitBytes->size() + options.samples);
             }
             EXPECT_EQ(pairCheckOf(hit), PairCheck::imageBlockTooLarge);
         }},
        {"--nan-angle", Fault::nanAngle, angleBecomes([](float angle) { return std::isnan(angle); })},
        {"--inf-angle", Fault::infAngle, angleBecomes([](float angle) { return angle == INFINITY; })},
        {"--zero-beams", Fault::zeroBeams, countBecomesZero(2)},
        {"--zero-samples", Fault::zeroSamples, countBecomesZero(4)},
    };
    return cases;
}

// With no option no fault hits; with its option every fault hits every Nth
// pair in its shape, and the usage names the option.
TEST(SimFaults, EveryFaultHitsEveryNthPairWithItsShapeAndLeavesTheRestAlone)
{
    // A fault counted in kFaultCount but lacking a row in the table fails here instead of going
    // untested.
    ASSERT_EQ(faultCases().size(), static_cast<size_t>(kFaultCount));
    const std::vector<std::string> geometry = {"--beams", "12", "--samples", "40", "--seed", "3"};
    const SimOptions plain = optionsFrom(geometry);
    const std::string usage = simUsage();
    for (const FaultCase& c : faultCases()) {
        SCOPED_TRACE(c.option);
        EXPECT_NE(usage.find(std::string(c.option) + " N|P"), std::string::npos);
        for (uint64_t k = 0; k < 50; ++k) EXPECT_FALSE(faultHits(plain, c.fault, k)) << "with no option, pair " << k;
        std::vector<std::string> args = geometry;
        // A whole number N means every Nth pair; a value written with a decimal point is read as a
        // probability.
        args.insert(args.end(), {c.option, "3"});
        const SimOptions faulty = optionsFrom(args);
        for (uint64_t k = 0; k < 9; ++k) {
            SCOPED_TRACE(testing::Message() << "pair " << k);
            const SimPair normal = pairAt(plain, k);
            const SimPair hit = pairAt(faulty, k);
            // Pairs are counted from 1 for this purpose, so with N = 3 the index k is hit when k +
            // 1 is divisible by 3.
            const bool expectHit = k == 2 || k == 5 || k == 8;  // the 3rd, 6th and 9th pair
            EXPECT_EQ(faultHits(faulty, c.fault, k), expectHit);
            if (expectHit) {
                c.check(faulty, normal, hit);
            } else {
                // A pair that isn't hit must be byte for byte the one built without the option, so
                // switching a fault on may not shift the random scene of its neighbours.
                EXPECT_EQ(hit.first, normal.first);
                EXPECT_EQ(hit.second, normal.second);
                EXPECT_TRUE(hit.sendFirst && hit.sendSecond);
            }
        }
    }
}

TEST(SimFaults, AProbabilityHitsAboutThatShareOfPairsTheSameWayForASeed)
{
    const SimOptions seed9 = optionsFrom({"--drop-second", "0.25", "--seed", "9"});
    const SimOptions seed10 = optionsFrom({"--drop-second", "0.25", "--seed", "10"});
    std::vector<uint64_t> hits9, hits9again, hits10;
    for (uint64_t k = 0; k < 4000; ++k) {
        if (faultHits(seed9, Fault::dropSecond, k)) hits9.push_back(k);
        // Asking twice for the same pair shows that the answer doesn't depend on how many calls
        // came before, as it would with a running random generator.
        if (faultHits(seed9, Fault::dropSecond, k)) hits9again.push_back(k);
        if (faultHits(seed10, Fault::dropSecond, k)) hits10.push_back(k);
        EXPECT_FALSE(faultHits(seed9, Fault::dropFirst, k)) << "only the fault asked for";
    }
    // A quarter of 4000 is 1000. The standard deviation of such a count is about 27, so limits 150
    // away leave ample room for any reasonable generator.
    EXPECT_GT(hits9.size(), 850u);
    EXPECT_LT(hits9.size(), 1150u);
    EXPECT_EQ(hits9, hits9again);
    EXPECT_NE(hits9, hits10);
}

TEST(SimFaults, FaultsOnOnePairCombine)
{
    // Pair 5 is the 6th: hit by every 2nd and every 3rd.
    const SimOptions cut = optionsFrom({"--beams", "4", "--samples", "10", "--header-only-first", "2", "--short-first", "3"});
    EXPECT_EQ(pairAt(cut, 5).first.size(), 10u) << "cut to the header, then below it";
    // Pair 3 is the 4th, hit by every 2nd but not by every 3rd, so it keeps the full 19-byte
    // header.
    EXPECT_EQ(pairAt(cut, 3).first.size(), 19u);
    const SimOptions geometry = optionsFrom({"--beams", "4", "--samples", "10", "--zero-beams", "2", "--nan-angle", "3"});
    const PacketHeader header = decoded(pairAt(geometry, 5).first);
    // The two faults change different header fields, and neither may undo the other on pair 5.
    EXPECT_EQ(header.beamCount, 0);
    EXPECT_TRUE(std::isnan(header.halfAngleDeg));
}

TEST(SimFaults, OversizedBlockLetsAGeometryLargerThanADatagramThrough)
{
    // The geometry needs 19 + 300 * 300 = 90019 bytes and is refused without --oversized-block, as
    // RefusesBadValuesNamingTheOption checks.
    const SimOptions options = optionsFrom({"--beams", "300", "--samples", "300", "--oversized-block", "1000"});
    const SimPair pair = pairAt(options, 0);  // not hit: the header still announces more than fits
    // The datagram stops at the UDP limit, which leaves 65488 image bytes: 218 whole rows and part
    // of the next.
    ASSERT_EQ(pair.first.size(), 65507u);
    ASSERT_EQ(pair.second.size(), 65507u);
    EXPECT_EQ(decoded(pair.first).beamCount, 300);
    EXPECT_EQ(decoded(pair.first).sampleCount, 300);
    EXPECT_EQ(pairCheckOf(pair), PairCheck::imageBlockTooLarge);
    // Rows are drawn as far as the datagram reaches: the last bytes are scene.
    EXPECT_TRUE(std::any_of(pair.first.end() - 300, pair.first.end(), [](uint8_t v) { return v != 0; }));

    // One row longer than a datagram.
    const SimOptions wide = optionsFrom({"--beams", "1", "--samples", "65535", "--oversized-block", "0.5"});
    // Here 19 + 65535 = 65554 bytes are asked for, so the cut falls inside the only row. The size
    // is the same whether or not the probability hits pair 1.
    EXPECT_EQ(pairAt(wide, 1).first.size(), 65507u);
}

// ---------------------------------------------------------------- options

// A safety promise rather than a default: without --ttl nothing the simulator
// sends leaves this host.
TEST(SimOptions, WithoutTtlTheDatagramsStayOnThisHost) { EXPECT_EQ(optionsFrom({}).ttl, 0); }

TEST(SimOptions, ReadsBothSpellingsOfEveryValue)
{
    const SimOptions options = optionsFrom({"--rate=2.5", "--count", "300", "--beams=7", "--samples", "9",
                                            "--half-angle", "30.25", "--seed", "18446744073709551615", "--ttl=4",
                                            "--drop-first", "4", "--short-second=0.125", "--source=127.0.0.2"});
    EXPECT_EQ(options.rate, 2.5);
    EXPECT_EQ(options.count, 300);
    EXPECT_EQ(options.beams, 7);
    EXPECT_EQ(options.samples, 9);
    EXPECT_EQ(options.halfAngleDeg, 30.25f);
    EXPECT_EQ(options.seed, UINT64_MAX);
    EXPECT_EQ(options.ttl, 4);
    EXPECT_EQ(options.source, "127.0.0.2");
    EXPECT_EQ(options.faults[static_cast<int>(Fault::dropFirst)].everyNth, 4u);
    EXPECT_EQ(options.faults[static_cast<int>(Fault::shortSecond)].probability, 0.125);
}

TEST(SimOptions, RefusesBadValuesNamingTheOption)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--rate", "0"}, "--rate"},
        {{"--rate", "-3"}, "--rate"},
        {{"--rate", "fast"}, "--rate"},
        {{"--rate", "nan"}, "--rate"},
        {{"--rate", "15x"}, "--rate"},
        {{"--count", "0"}, "--count"},
        {{"--count", "-1"}, "--count"},
        {{"--beams", "0"}, "--beams"},
        {{"--beams", "65536"}, "--beams"},
        {{"--beams", " 4"}, "--beams"},
        {{"--samples", "2.5"}, "--samples"},
        {{"--samples", ""}, "--samples"},
        {{"--half-angle", "0"}, "--half-angle"},
        {{"--half-angle", "90.5"}, "--half-angle"},
        {{"--half-angle", "inf"}, "--half-angle"},
        {{"--seed", "-1"}, "--seed"},
        {{"--seed", "18446744073709551616"}, "--seed"},
        {{"--ttl", "256"}, "--ttl"},
        {{"--source", "127.0.0"}, "--source"},
        {{"--source", "127.0.0.256"}, "--source"},
        {{"--source", "localhost"}, "--source"},
        {{"--source", "127.0.0.01"}, "--source"},
        {{"--drop-first", "0"}, "--drop-first"},
        {{"--drop-first", "1.0"}, "--drop-first"},
        {{"--zero-beams", "1.5"}, "--zero-beams"},
        {{"--nan-angle", "-0.5"}, "--nan-angle"},
        {{"--beams"}, "--beams needs a value"},
        {{"--colour", "red"}, "unknown option \"--colour\""},
        {{"loud"}, "unexpected argument \"loud\""},
        // 19 + 300 x 300 = 90019 bytes
        {{"--beams", "300", "--samples", "300"}, "90019 bytes"},
        {{"--beams", "1", "--samples", "65489"}, "65508 bytes"},
    };
    for (const auto& [args, expected] : cases) {
        SimOptions options;
        std::string error;
        EXPECT_EQ(parseSimOptions(args, options, error), ParseOutcome::invalid) << args[0];
        EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error;
    }
}

TEST(SimOptions, HelpIsAskedForAnywhereOnTheLine)
{
    SimOptions options;
    std::string error;
    // The valid option in front must not turn the outcome into run.
    EXPECT_EQ(parseSimOptions({"--beams", "3", "--help"}, options, error), ParseOutcome::help);
}

}  // namespace
