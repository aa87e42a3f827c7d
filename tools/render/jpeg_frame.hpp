// One video frame as a JPEG picture of its own, encoded by libjpeg-turbo.
// Every frame is encoded alone with the same settings, so a frame's bytes
// depend only on its pixels: frames can be encoded on any thread, in any
// order, and the video is the same whatever the number of encoders.
//
// Settings: quality 75, no chroma subsampling (4:4:4). The mosaic's colours
// carry the data (JET), and 4:2:0 halves their resolution: 4:4:4 at quality
// 75 is both smaller and closer to the lossless mosaic than 4:2:0 at any
// quality (measured in docs/performance.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int kJpegFrameQuality = 75;

// Encodes `frame` (8-bit BGR, as composed) into `jpeg`, whose storage is kept
// from call to call. Each thread has a compressor of its own, kept while the
// thread lives. False (with `error`) on any other picture or a library error.
bool encodeJpegFrame(const cv::Mat& frame, std::vector<uint8_t>& jpeg, std::string& error);
