// Test helper: composes a fixed set of simulated pairs, geometries from the
// usual to the sector's extremes, and writes each mosaic as a binary PPM, so
// that the mosaics of two builds (Linux and Windows) can be compared pixel
// for pixel (tests/windows/composition_test.py). The fan tables of each
// geometry go out too, to tell where a difference comes from.
//
//   compose_pairs FOLDER
// Writes FOLDER/mosaic-NN.ppm and FOLDER/tables-GG.bin (the sample table,
// then the beam table: 400 x 800 little-endian floats each, row by row) and
// prints one line per mosaic: its name, the tables' name, the pair's beams,
// samples, half angle and index.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"
#include "platform/console.hpp"
#include "tools/sim/sim_pair.hpp"

namespace {

struct Geometry {
    int beams;
    int samples;
    float halfAngleDeg;
};

// Every block fits one datagram. The angles reach the edges where the
// resampling's arcsine and the canvas bounds meet.
const Geometry kGeometries[] = {
    {128, 500, 65.0f}, {64, 1000, 90.0f}, {512, 127, 10.0f}, {1, 64, 30.0f},
    {200, 300, 0.5f},  {100, 600, 135.0f}, {37, 1700, 45.0f}, {255, 256, 89.999f},
};
// Pairs of the simulated scene at different moments: the target moves.
const uint64_t kPairIndices[] = {0, 17};

bool writeTables(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    for (const cv::Mat* table : {&viewerComposer().tables.sampleTable, &viewerComposer().tables.beamTable}) {
        for (int i = 0; i < table->rows; ++i)
            out.write(table->ptr<char>(i), static_cast<std::streamsize>(table->cols * table->elemSize()));
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    prepareConsole();
    if (argc != 2) {
        std::cerr << "usage: compose_pairs FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    auto pair = std::make_unique<PacketPair>();
    SimPair datagrams;
    int written = 0;
    int geometryIndex = 0;
    for (const Geometry& geometry : kGeometries) {
        SimOptions options;
        options.beams = geometry.beams;
        options.samples = geometry.samples;
        options.halfAngleDeg = geometry.halfAngleDeg;
        char tablesName[32];
        std::snprintf(tablesName, sizeof tablesName, "tables-%02d.bin", geometryIndex++);
        for (const uint64_t index : kPairIndices) {
            buildPair(options, index, datagrams);
            PairSequence sequence;
            takeDatagram(sequence, *pair, datagrams.first.data(), datagrams.first.size());
            if (takeDatagram(sequence, *pair, datagrams.second.data(), datagrams.second.size()) !=
                PairStep::complete) {
                std::cerr << "compose_pairs: pair " << index << " of " << geometry.beams << " x " << geometry.samples
                          << " is not complete\n";
                return 1;
            }
            buildMosaic(*pair, blackPanel);
            char name[32];
            std::snprintf(name, sizeof name, "mosaic-%02d.ppm", written);
            if (!cv::imwrite(folder + "/" + name, viewerMosaic()) || !writeTables(folder + "/" + tablesName)) {
                std::cerr << "compose_pairs: cannot write " << name << " or " << tablesName << "\n";
                return 1;
            }
            std::printf("%s %s %d %d %.3f %llu\n", name, tablesName, geometry.beams, geometry.samples,
                        static_cast<double>(geometry.halfAngleDeg), static_cast<unsigned long long>(index));
            ++written;
        }
    }
    return 0;
}
