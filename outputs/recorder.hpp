// Recording the mosaic to "out.avi", started and stopped by the slider "Video".
#pragma once

#include <opencv2/core.hpp>

// 0: idle, 1: recording. Set by the slider before onVideoSlider runs; apart
// from the slider only finishRecording writes it.
extern int recordingState;

// Adds the slider "Video" (positions 0 and 1) to the window "image".
void createVideoSlider();

// Slider callback: starts or stops a recording according to recordingState;
// both arguments are ignored.
void onVideoSlider(int position, void* userData);

// Writes `frame` as the next video frame while recording.
void recordMosaicFrame(const cv::Mat& frame);

// At shutdown: stops a running recording, closing "out.avi".
void finishRecording();
