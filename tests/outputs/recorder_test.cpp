#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "display/frame_composition.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "outputs/recorder.hpp"
#include "outputs/scratch_directory.hpp"
#include "support/test_support.hpp"

namespace {

// The picture on display, as the display loop hands it to the recorder.
cv::Mat mosaic;

// A mosaic-sized frame of one colour with a white block in its top-left
// corner, so a transposed or mirrored frame would not pass for it.
cv::Mat colourFrame(const cv::Scalar& colour)
{
    cv::Mat frame(kMosaicRows, kMosaicCols, CV_8UC3, colour);
    frame(cv::Rect(0, 0, 100, 50)).setTo(cv::Scalar(255, 255, 255));
    return frame;
}

const cv::Scalar kRed(0, 0, 200);
const cv::Scalar kGreen(0, 200, 0);
const cv::Scalar kBlue(200, 0, 0);

// What ffprobe reports about the video stream of "out.avi".
std::map<std::string, std::string> probeVideo()
{
    std::map<std::string, std::string> fields;
    FILE* pipe = popen("ffprobe -v error -count_frames -select_streams v:0 "
                       "-show_entries stream=codec_name,width,height,nb_read_frames,r_frame_rate "
                       "-of default=noprint_wrappers=1 out.avi 2>&1",
                       "r");
    if (pipe == nullptr) return fields;
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            fields["error"] += text;
        } else {
            fields[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    pclose(pipe);
    return fields;
}

// Every frame of "out.avi", decoded.
std::vector<cv::Mat> readVideo()
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture video("out.avi");
    cv::Mat frame;
    while (video.read(frame)) frames.push_back(frame.clone());
    return frames;
}

// True when `frame` is `colourFrame(colour)` up to JPEG's losses.
bool looksLike(const cv::Mat& frame, const cv::Scalar& colour)
{
    if (frame.rows != kMosaicRows || frame.cols != kMosaicCols) return false;
    const cv::Mat expected = colourFrame(colour);
    cv::Mat difference;
    cv::absdiff(frame, expected, difference);
    return cv::mean(difference)[0] < 4.0 && cv::mean(difference)[1] < 4.0 && cv::mean(difference)[2] < 4.0;
}

class RecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetRecorder();
        setFrameRateMeterTo(25.0f);
        mosaic = cv::Mat();
    }

    void TearDown() override
    {
        resetRecorder();
        resetFrameRateMeter();
        mosaic = cv::Mat();
    }

    // The slider moved in a pass's key wait: the pass's mosaic is recorded
    // after it (showAndRecord's first frame).
    static void moveSlider(int position)
    {
        mosaicAboutToChange();
        onVideoSliderMoved(position, nullptr);
    }

    // The slider moved while the display loop waits for the next pair.
    static void moveSliderWhileWaiting(int position) { onVideoSliderMoved(position, nullptr); }

    // Display passes, as the display loop runs them: a new mosaic, shown,
    // then handed to the recorder once the pass's key wait is over.
    static void showAndRecord(const cv::Scalar& colour, int count)
    {
        for (int i = 0; i < count; ++i) {
            mosaicAboutToChange();
            mosaic = colourFrame(colour);
            recordMosaicFrame(mosaic);
        }
    }

    ScratchDirectory folder;
};

TEST_F(RecorderTest, RecordingIsAPlayableMotionJpegOfTheMosaicAtTheStartRate)
{
    setFrameRateMeterTo(12.5f);
    mosaicAboutToChange();
    mosaic = colourFrame(kRed);  // on display when the slider moves in its pass's key wait: the first frame
    moveSlider(1);
    setFrameRateMeterTo(30.0f);  // later changes of the rate do not reach the file
    recordMosaicFrame(mosaic);
    showAndRecord(kGreen, 2);
    moveSlider(0);
    showAndRecord(kBlue, 1);  // after the stop: not recorded

    const auto probe = probeVideo();
    EXPECT_EQ(probe.count("error"), 0u) << probe.at("error");
    EXPECT_EQ(probe.at("codec_name"), "mjpeg");
    EXPECT_EQ(probe.at("width"), "1200");
    EXPECT_EQ(probe.at("height"), "800");
    EXPECT_EQ(probe.at("nb_read_frames"), "3");
    EXPECT_EQ(probe.at("r_frame_rate"), "25/2");

    const std::vector<cv::Mat> frames = readVideo();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(looksLike(frames[0], kRed));
    EXPECT_TRUE(looksLike(frames[1], kGreen));
    EXPECT_TRUE(looksLike(frames[2], kGreen));
}

TEST_F(RecorderTest, StartBeforeTheMeterHasMeasuredRecordsAtOneFramePerSecond)
{
    for (float fps : {0.0f, 0.4f}) {
        SCOPED_TRACE(fps);
        setFrameRateMeterTo(fps);
        moveSlider(1);
        showAndRecord(kGreen, 2);
        moveSlider(0);
        const auto probe = probeVideo();
        EXPECT_EQ(probe.at("r_frame_rate"), "1/1");
        EXPECT_EQ(probe.at("nb_read_frames"), "2");
    }
}

// What the operator saw when moving the slider is in the video: a start
// between passes records the mosaic on display first; a start before the
// first mosaic begins with the first one.
TEST_F(RecorderTest, StartWhileWaitingForAPairBeginsWithTheMosaicOnDisplay)
{
    showAndRecord(kRed, 2);  // idle: nothing recorded, the last one stays on display
    moveSliderWhileWaiting(1);
    showAndRecord(kGreen, 2);
    moveSliderWhileWaiting(0);
    std::vector<cv::Mat> frames = readVideo();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(looksLike(frames[0], kRed));
    EXPECT_TRUE(looksLike(frames[1], kGreen));

    std::filesystem::remove("out.avi");
    resetRecorder();
    mosaic = cv::Mat();
    moveSliderWhileWaiting(1);  // before the first pair
    showAndRecord(kBlue, 1);
    moveSliderWhileWaiting(0);
    frames = readVideo();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(looksLike(frames[0], kBlue));
}

TEST_F(RecorderTest, StartBeforeTheFirstMosaicUsesTheMosaicSize)
{
    ASSERT_TRUE(mosaic.empty());
    moveSlider(1);  // while the viewer still waits for its first pair
    showAndRecord(kBlue, 2);
    moveSlider(0);
    const auto probe = probeVideo();
    EXPECT_EQ(probe.at("width"), "1200");
    EXPECT_EQ(probe.at("height"), "800");
    EXPECT_EQ(probe.at("nb_read_frames"), "2");
}

TEST_F(RecorderTest, EachNewRecordingReplacesOutAvi)
{
    // Start, stop, start; then a start while already recording, which closes
    // the held writer before opening the next.
    moveSlider(1);
    showAndRecord(kRed, 3);
    moveSlider(0);
    moveSlider(1);
    showAndRecord(kGreen, 2);
    moveSlider(0);
    std::vector<cv::Mat> frames = readVideo();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(looksLike(frames[1], kGreen));

    moveSlider(1);
    showAndRecord(kRed, 2);
    moveSlider(1);
    showAndRecord(kBlue, 1);
    moveSlider(0);
    frames = readVideo();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(looksLike(frames[0], kBlue));
}

TEST_F(RecorderTest, NothingHappensWhileIdle)
{
    StreamCapture log(std::clog);
    moveSlider(0);  // a stop with no writer
    showAndRecord(kRed, 2);
    finishRecording();
    moveSlider(5);  // not a slider position: ignored
    showAndRecord(kRed, 1);
    EXPECT_EQ(recordingState, 5);
    resetRecorder();
    EXPECT_FALSE(std::filesystem::exists("out.avi"));
    EXPECT_EQ(log.text(), "");
}

TEST_F(RecorderTest, ShutdownClosesARunningRecording)
{
    moveSlider(1);
    showAndRecord(kRed, 2);
    mosaic = colourFrame(kBlue);  // shown in the pass that Esc ends: never handed over
    finishRecording();
    EXPECT_EQ(recordingState, 0);
    const std::vector<cv::Mat> frames = readVideo();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(looksLike(frames[1], kRed));
    finishRecording();  // idle now: nothing
    EXPECT_EQ(readVideo().size(), 2u);
}

TEST_F(RecorderTest, WriterThatCannotOpenSaysSoOnceAndRecordsNothing)
{
    std::filesystem::create_directory("out.avi");  // no file can be created under this name
    {
        StreamCapture log(std::clog);
        moveSlider(1);
        showAndRecord(kRed, 2);
        moveSlider(0);
        EXPECT_EQ(splitLines(log.text()), std::vector<std::string>{"Recording to out.avi could not start"});
    }
    EXPECT_TRUE(std::filesystem::is_directory("out.avi"));

    std::filesystem::remove("out.avi");
    StreamCapture log(std::clog);
    moveSlider(1);
    showAndRecord(kGreen, 1);
    moveSlider(0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(readVideo().size(), 1u);
}

}  // namespace
