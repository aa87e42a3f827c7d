// Recording the mosaic to "out.avi", started and stopped by the slider "Video"
// on the window "image". Display thread only: the slider callback runs inside
// the key waits.
#pragma once

#include <opencv2/core.hpp>

constexpr const char* kVideoFileName = "out.avi";
constexpr const char* kVideoSliderName = "Video";
// Video writers refuse a nominal rate below one frame per second; a start
// before the frame-rate meter has measured anything gets this rate.
constexpr double kMinimumVideoFps = 1.0;

// 0: idle, 1: recording. Written only here: by the slider's callback and by
// finishRecording.
extern int recordingState;

// The slider's callback (give it to the window's slider, positions 0 and 1):
// stores the position in recordingState, then onVideoSlider.
void onVideoSliderMoved(int position, void* userData);

// Starts or stops a recording according to recordingState; both arguments are
// ignored. A start opens "out.avi" as Motion-JPEG at the mosaic's size and the
// smoothed frame rate of that moment (at least kMinimumVideoFps); when the
// writer does not open it says so on the log. A start while a picture is on
// display and its pass is over (see recordMosaicFrame) writes that picture as
// the first frame, so what the operator saw when moving the slider is in the
// video.
void onVideoSlider(int position, void* userData);

// Writes `frame` as the next video frame while recording. Either way `frame`
// is from then on the picture on display whose pass is over, until
// mosaicAboutToChange: it must stay alive and unchanged until then.
void recordMosaicFrame(const cv::Mat& frame);

// The picture last given to recordMosaicFrame is about to be overwritten by
// the next pass: a start from now on begins with the next recorded frame.
void mosaicAboutToChange();

// At shutdown: stops a running recording, closing "out.avi".
void finishRecording();

// Back to the start: idle, the writer closed, no picture on display (tests).
void resetRecorder();
