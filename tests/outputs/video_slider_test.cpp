// The slider "Video" on a real window (run under Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "display/frame_composition.hpp"
#include "display/window.hpp"
#include "outputs/recorder.hpp"
#include "outputs/scratch_directory.hpp"
#include "support/test_support.hpp"

namespace {

// The picture on display, as the display loop hands it to the recorder.
cv::Mat mosaic;

int framesIn(const char* fileName)
{
    cv::VideoCapture video(fileName);
    cv::Mat frame;
    int count = 0;
    while (video.read(frame)) ++count;
    return count;
}

TEST(VideoSlider, MovingTheSliderStartsAndStopsARecording)
{
    ScratchDirectory folder;
    resetRecorder();
    setFrameRateMeterTo(20.0f);
    openMosaicWindow();
    mosaic = cv::Mat(kMosaicRows, kMosaicCols, CV_8UC3, cv::Scalar(0, 128, 255));
    cv::imshow(kWindowName, mosaic);
    StandardErrorCapture errors;
    addWindowSlider(kVideoSliderName, 1, onVideoSliderMoved);
    cv::waitKey(50);
    const std::string warnings = errors.text();
    EXPECT_EQ(warnings.find("pointer"), std::string::npos) << warnings;
    EXPECT_EQ(cv::getTrackbarPos(kVideoSliderName, kWindowName), 0);
    EXPECT_EQ(recordingState, 0);

    cv::setTrackbarPos(kVideoSliderName, kWindowName, 1);
    cv::waitKey(20);
    EXPECT_EQ(recordingState, 1);
    EXPECT_TRUE(std::filesystem::exists("out.avi"));
    for (int i = 0; i < 3; ++i) recordMosaicFrame(mosaic);

    // Two positions only: asking for more leaves it at 1.
    cv::setTrackbarPos(kVideoSliderName, kWindowName, 2);
    cv::waitKey(20);
    EXPECT_EQ(cv::getTrackbarPos(kVideoSliderName, kWindowName), 1);
    EXPECT_EQ(recordingState, 1);

    cv::setTrackbarPos(kVideoSliderName, kWindowName, 0);
    cv::waitKey(20);
    EXPECT_EQ(recordingState, 0);
    recordMosaicFrame(mosaic);
    EXPECT_EQ(framesIn("out.avi"), 3);

    // Shutdown ends a recording without moving the slider back. The start
    // finds the last mosaic on display, its pass over: that is the first frame.
    cv::setTrackbarPos(kVideoSliderName, kWindowName, 1);
    cv::waitKey(20);
    mosaicAboutToChange();
    recordMosaicFrame(mosaic);
    finishRecording();
    EXPECT_EQ(recordingState, 0);
    EXPECT_EQ(cv::getTrackbarPos(kVideoSliderName, kWindowName), 1);
    EXPECT_EQ(framesIn("out.avi"), 2);
}

}  // namespace
