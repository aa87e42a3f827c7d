#include "outputs/recorder.hpp"

#include <algorithm>
#include <iostream>

#include <opencv2/videoio.hpp>

#include "display/frame_composition.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "platform/video_backend.hpp"

int recordingState = 0;

namespace {

// Open from a start until the next stop; never more than one.
cv::VideoWriter videoWriter;

// The picture on display whose pass is over; owned by the display loop.
const cv::Mat* frameOnDisplay = nullptr;

void startRecording()
{
    const double fps = std::max(kMinimumVideoFps, static_cast<double>(smoothedFrameRate()));
    // A start before the first picture records pictures of the fixed mosaic size.
    const bool onDisplay = frameOnDisplay != nullptr && !frameOnDisplay->empty();
    const cv::Size frameSize = onDisplay ? frameOnDisplay->size() : cv::Size(kMosaicCols, kMosaicRows);
    if (videoWriter.isOpened()) videoWriter.release();
    videoWriter.open(kVideoFileName, videoWriterBackend(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, frameSize,
                     true);
    if (!videoWriter.isOpened()) {
        std::clog << "Recording to " << kVideoFileName << " could not start" << std::endl;
        return;
    }
    if (onDisplay) videoWriter.write(*frameOnDisplay);
}

void stopRecording()
{
    if (videoWriter.isOpened()) videoWriter.release();  // finishes the file
}

}  // namespace

void onVideoSliderMoved(int position, void*)
{
    recordingState = position;
    onVideoSlider(position, nullptr);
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
    frameOnDisplay = &frame;
}

void mosaicAboutToChange() { frameOnDisplay = nullptr; }

void finishRecording()
{
    if (recordingState != 1) return;
    recordingState = 0;
    onVideoSlider(0, nullptr);
}

void resetRecorder()
{
    recordingState = 0;
    stopRecording();
    frameOnDisplay = nullptr;
}
