#include "outputs/recorder.hpp"

#include <algorithm>
#include <iostream>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "app/driver.hpp"
#include "display/frame_composition.hpp"

int recordingState = 0;

namespace {

// Open from a start until the next stop; never more than one.
cv::VideoWriter videoWriter;

// The slider stores its position here before the recorder looks at it; the
// trackbar gets no value pointer of its own.
void onVideoSliderMoved(int position, void*)
{
    recordingState = position;
    onVideoSlider(position, nullptr);
}

void startRecording()
{
    const double fps = std::max(kMinimumVideoFps, static_cast<double>(smoothedFps));
    // A start while waiting for the first pair finds no mosaic yet; it will
    // have the fixed mosaic size.
    const cv::Size frameSize = mosaic.empty() ? cv::Size(kMosaicCols, kMosaicRows) : mosaic.size();
    if (videoWriter.isOpened()) videoWriter.release();
    videoWriter.open(kVideoFileName, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, frameSize, true);
    if (!videoWriter.isOpened()) {
        std::clog << "Recording to " << kVideoFileName << " could not start" << std::endl;
    }
}

void stopRecording()
{
    if (videoWriter.isOpened()) videoWriter.release();  // finishes the file
}

}  // namespace

void createVideoSlider()
{
    cv::createTrackbar(kVideoSliderName, kWindowName, nullptr, 1, onVideoSliderMoved, nullptr);
}

void onVideoSlider(int, void*)
{
    if (recordingState == 1) {
        startRecording();
    } else if (recordingState == 0) {
        stopRecording();
    }
}

void recordMosaicFrame(const cv::Mat& frame)
{
    if (recordingState == 1 && videoWriter.isOpened()) videoWriter.write(frame);
}

void finishRecording()
{
    if (recordingState != 1) return;
    recordingState = 0;
    onVideoSlider(0, nullptr);
}
