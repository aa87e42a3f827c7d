// Rendered mosaics encoded on other threads. The caller composes every pair
// in order (the geometry and the squares depend on the pair before) and
// queues a copy of the mosaic; encoder threads turn the copies into PNG files
// several at a time, while the caller writes the files in the pairs' order.
// A video has one encoder thread, which writes its frames in order: the
// library's video encoder carries its state from frame to frame.
//
// Everything but the encoding runs on the caller's thread. The copies keep
// their storage from pair to pair; at most 2 x threads wait at once.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "tools/render/mosaic_output.hpp"

// Starts the encoders for `output`, which stays open until finishEncoding.
// threads 1 encodes on the caller's thread, as the tool did on one core.
void startEncoding(MosaicOutput& output, int threads);

// Queues `mosaic` as the pair rendered as number `index` (counted from 0 in
// the order of the calls), waiting while every copy is taken, and writes
// the files that are ready. False once a file could not be encoded or
// written (with `error`): nothing after it is written.
bool queueMosaic(const cv::Mat& mosaic, uint64_t index, uint8_t dataSetNumber, std::string& error);

// Pairs written so far, in order (the progress bar).
uint64_t mosaicsWritten();

// Waits until every queued mosaic is written (or a write failed), then stops
// the encoders. False as for queueMosaic.
bool finishEncoding(std::string& error);
