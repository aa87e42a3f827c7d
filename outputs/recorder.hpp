// Recording the mosaic to "out.avi", started and stopped by the slider "Video"
// on the window "image". Display thread only: the slider callback runs inside
// the key wait.
#pragma once

#include <opencv2/core.hpp>

constexpr const char* kVideoFileName = "out.avi";
constexpr const char* kVideoSliderName = "Video";
// Video writers refuse a nominal rate below one frame per second; a start
// before the frame-rate meter has measured anything gets this rate.
constexpr double kMinimumVideoFps = 1.0;

// 0: idle, 1: recording. Set by the slider before onVideoSlider runs; apart
// from the slider only finishRecording writes it.
extern int recordingState;

// Adds the slider "Video" (positions 0 and 1) to the window "image".
void createVideoSlider();

// Slider callback: starts or stops a recording according to recordingState;
// both arguments are ignored. A start opens "out.avi" as Motion-JPEG at the
// mosaic's size and the smoothed frame rate of that moment (at least
// kMinimumVideoFps); when the writer does not open it says so on the log.
void onVideoSlider(int position, void* userData);

// Writes `frame` as the next video frame while recording.
void recordMosaicFrame(const cv::Mat& frame);

// At shutdown: stops a running recording, closing "out.avi".
void finishRecording();
