// Where rendered mosaics go: one PNG per pair in a folder, or an MJPG video
// whose frames are JPEG pictures of their own (tools/render/jpeg_frame.hpp).
// Either way a pair's picture is encoded alone, on any thread, and written
// in the pairs' order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/render/avi_writer.hpp"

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
    AviWriter writer;         // open while writing a video
};

// Creates the folder or opens the video; false (with `error`) when it cannot.
bool openMosaicOutput(MosaicOutput& output, const std::string& out, double frameRate, std::string& error);

// The PNG file of `frame`, as cv::imwrite writes it (the same encoder and
// settings; tested byte for byte). False (with `error`) when the library fails.
bool encodePng(const cv::Mat& frame, std::vector<uint8_t>& png, std::string& error);

// Writes the PNG bytes of the pair rendered as number `index` into the folder.
bool writePngFile(const MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, const std::vector<uint8_t>& png,
                  std::string& error);

// Writes the JPEG bytes of a frame (encodeJpegFrame) as the video's next frame.
bool writeVideoFrame(MosaicOutput& output, const std::vector<uint8_t>& jpeg, std::string& error);

// A pair's picture as its output takes it: a PNG file, or a video's JPEG frame.
bool encodeMosaic(const MosaicOutput& output, const cv::Mat& frame, std::vector<uint8_t>& bytes, std::string& error);

// Writes the picture of the pair rendered as number `index`: its PNG file, or
// the video's next frame. Called in the pairs' order.
bool writeMosaic(MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, const std::vector<uint8_t>& bytes,
                 std::string& error);

// Closes the video (its index is written last); false (with `error`) when
// the end of the file cannot be written.
bool closeMosaicOutput(MosaicOutput& output, std::string& error);
