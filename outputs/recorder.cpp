#include "outputs/recorder.hpp"

int recordingState = 0;

// Stand-ins until recording lands.
void createVideoSlider() {}
void onVideoSlider(int, void*) {}
void recordMosaicFrame(const cv::Mat&) {}
void finishRecording() {}
