// Where rendered mosaics go: one PNG per pair in a folder, or an MJPG video.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/videoio.hpp>

// PNG name of the pair rendered as number `index` (from 0): "pair-000012-set-140.png".
std::string pairImageName(uint64_t index, uint8_t dataSetNumber);

// True when OUT names a video file (it ends in ".avi", any case).
bool isVideoPath(const std::string& out);

// The nominal rate of a video of `pairs` pairs spanning `spanS` seconds of
// capture: the mean pair rate, at least one frame a second.
double nominalFrameRate(uint64_t pairs, double spanS);

struct MosaicOutput {
    std::string out;          // folder, or video file
    bool video = false;
    cv::VideoWriter writer;   // open while writing a video
};

// Creates the folder or opens the video; false (with `error`) when it cannot.
bool openMosaicOutput(MosaicOutput& output, const std::string& out, double frameRate, std::string& error);

// Writes the global `mosaic` as the pair rendered as number `index`.
bool writeMosaic(MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, std::string& error);

void closeMosaicOutput(MosaicOutput& output);
