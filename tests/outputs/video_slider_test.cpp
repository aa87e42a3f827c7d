// The slider "Video" on a real window (run under Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "app/driver.hpp"
#include "display/frame_composition.hpp"
#include "outputs/recorder.hpp"
#include "outputs/scratch_directory.hpp"

namespace {

// Everything written to file descriptor 2 while `body` runs; the image
// library writes its warnings there, past std::cerr.
template <typename Body>
std::string standardErrorOf(Body body)
{
    fflush(stderr);
    FILE* capture = tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(capture);
    for (int c = fgetc(capture); c != EOF; c = fgetc(capture)) text.push_back(static_cast<char>(c));
    fclose(capture);
    return text;
}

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
    smoothedFps = 20.0f;
    openMosaicWindow();
    mosaic = cv::Mat(kMosaicRows, kMosaicCols, CV_8UC3, cv::Scalar(0, 128, 255));
    cv::imshow(kWindowName, mosaic);
    const std::string warnings = standardErrorOf([] {
        createVideoSlider();
        cv::waitKey(50);
    });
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

    // Shutdown ends a recording without moving the slider back.
    cv::setTrackbarPos(kVideoSliderName, kWindowName, 1);
    cv::waitKey(20);
    recordMosaicFrame(mosaic);
    finishRecording();
    EXPECT_EQ(recordingState, 0);
    EXPECT_EQ(cv::getTrackbarPos(kVideoSliderName, kWindowName), 1);
    EXPECT_EQ(framesIn("out.avi"), 1);
}

}  // namespace
