// Where rendered mosaics go: one PNG per pair in a folder, or an MJPG video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The PNG file of `frame`, as cv::imwrite writes it (the same encoder and
// settings; tested byte for byte). False (with `error`) when the library fails.
bool encodePng(const cv::Mat& frame, std::vector<uint8_t>& png, std::string& error);

// Writes the PNG bytes of the pair rendered as number `index` into the folder.
bool writePngFile(const MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, const std::vector<uint8_t>& png,
                  std::string& error);

// Writes `frame` as the video's next frame.
void writeVideoFrame(MosaicOutput& output, const cv::Mat& frame);

void closeMosaicOutput(MosaicOutput& output);
