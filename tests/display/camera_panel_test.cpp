/*
 * Drives the camera panel with a fake capture device: a test configures and opens it, hands the
 * fake its frames, calls for an update and then inspects the shared panel image. Pixels show
 * scaling, flipping and conversion, while data pointers show whether the panel has its own storage
 * or shares the black panel's. Settings, device and panel outlast a test, so the fixture closes
 * the panel and puts the defaults back after each one. One test uses the real device instead and
 * skips itself if a picture arrives.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "fake_camera.hpp"
#include "support/test_support.hpp"

namespace {

// All twelve channel values differ, so a swapped quadrant or a swapped channel shows.
const cv::Vec3b kTopLeft(10, 20, 30);
const cv::Vec3b kTopRight(40, 50, 60);
const cv::Vec3b kBottomLeft(70, 80, 90);
const cv::Vec3b kBottomRight(100, 110, 120);

cv::Mat cameraFrame640x480() { return quadrantFrame(480, 640, kTopLeft, kTopRight, kBottomLeft, kBottomRight); }

// The panel's colour in the middle of each quadrant.
struct Quadrants {
    cv::Vec3b topLeft, topRight, bottomLeft, bottomRight;
};

Quadrants panelQuadrants()
{
    // Indices are row, then column. These points lie far from the quadrant borders, where scaling
    // blends colours.
    return {cameraPanel.at<cv::Vec3b>(100, 200), cameraPanel.at<cv::Vec3b>(100, 600),
            cameraPanel.at<cv::Vec3b>(300, 200), cameraPanel.at<cv::Vec3b>(300, 600)};
}

// Compares storage addresses, not pixels: a black picture in storage of its own gives false.
bool sharesBlackPanel() { return cameraPanel.data == blackPanel.data; }

class CameraPanel : public testing::Test {
protected:
    void SetUp() override { clogCapture = std::make_unique<StreamCapture>(std::clog); }

    void TearDown() override
    {
        closeCameraPanel();
        // Without this the next test would inherit this one's settings and fake device.
        configureCameraPanel(CameraSettings{}, kCaptureDevice);
        // The count accepts one channel only, hence the reshape. The panel can share this storage,
        // so a stray write would spoil black for later updates too.
        EXPECT_EQ(cv::countNonZero(blackPanel.reshape(1)), 0) << "the black panel was written";
    }

    std::unique_ptr<StreamCapture> clogCapture;
};

TEST_F(CameraPanel, OpensDeviceZeroAndStretchesEachFrameTo800By400)
{
    useFakeCamera();
    EXPECT_EQ(fakeCamera.openedIndex, 0);
    EXPECT_EQ(clogCapture->text(), "Capture device init\n");
    fakeCamera.steadyFrame = cameraFrame640x480();
    updateCameraPanel();
    ASSERT_EQ(cameraPanel.rows, 400);
    ASSERT_EQ(cameraPanel.cols, 800);
    ASSERT_EQ(cameraPanel.type(), CV_8UC3);
    const Quadrants q = panelQuadrants();
    EXPECT_EQ(q.topLeft, kTopLeft);
    EXPECT_EQ(q.topRight, kTopRight);
    EXPECT_EQ(q.bottomLeft, kBottomLeft);
    EXPECT_EQ(q.bottomRight, kBottomRight);
    // Stretched, not cropped: the quadrant borders land mid-panel.
    EXPECT_EQ(cameraPanel.at<cv::Vec3b>(197, 396), kTopLeft);
    // The frame splits at row 240 and column 320. Panel row 197 maps to about frame row 236 and
    // row 202 to about 242, so the points fall on either side of the split.
    EXPECT_EQ(cameraPanel.at<cv::Vec3b>(202, 403), kBottomRight);
    EXPECT_EQ(fakeCamera.reads, 1);
}

TEST_F(CameraPanel, FlipCodes)
{
    struct Case {
        int32_t flipMode;
        Quadrants expected;
    };
    const Case cases[] = {
        {kNoFlip, {kTopLeft, kTopRight, kBottomLeft, kBottomRight}},
        {0, {kBottomLeft, kBottomRight, kTopLeft, kTopRight}},   // upside down
        {1, {kTopRight, kTopLeft, kBottomRight, kBottomLeft}},   // mirrored
        {-1, {kBottomRight, kBottomLeft, kTopRight, kTopLeft}},  // both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flipMode);
        CameraSettings settings;
        settings.flipMode = c.flipMode;
        useFakeCamera(settings);
        fakeCamera.steadyFrame = cameraFrame640x480();
        updateCameraPanel();
        const Quadrants q = panelQuadrants();
        EXPECT_EQ(q.topLeft, c.expected.topLeft);
        EXPECT_EQ(q.topRight, c.expected.topRight);
        EXPECT_EQ(q.bottomLeft, c.expected.bottomLeft);
        EXPECT_EQ(q.bottomRight, c.expected.bottomRight);
        // Closes before the next case opens. After the last case the fixture closes again, so
        // closing twice must be harmless.
        closeCameraPanel();
    }
}

TEST_F(CameraPanel, DisabledCameraIsOpenedButNeverRead)
{
    CameraSettings settings;
    settings.cameraDisabled = true;
    useFakeCamera(settings);
    // A frame is ready, so an update that did read would replace the black panel.
    fakeCamera.steadyFrame = cameraFrame640x480();
    updateCameraPanel();
    updateCameraPanel();
    EXPECT_TRUE(fakeCamera.opened);
    EXPECT_EQ(fakeCamera.reads, 0);
    EXPECT_TRUE(sharesBlackPanel());
}

TEST_F(CameraPanel, NoDeviceGivesTheBlackPanelAndSaysNothingMore)
{
    useFakeCamera(CameraSettings{}, false);
    updateCameraPanel();
    EXPECT_TRUE(sharesBlackPanel());
    EXPECT_EQ(fakeCamera.reads, 0);
    EXPECT_EQ(clogCapture->text(), "Capture device init\n");
}


TEST_F(CameraPanel, MissingCaptureDeviceLeavesTheBlackPanelWithoutAWord)
{
    configureCameraPanel(CameraSettings{}, kCaptureDevice);
    // Captures standard error as well as the log stream, since a capture library can write there
    // directly.
    StandardErrorCapture errors;
    openCameraPanel();
    updateCameraPanel();
    const std::string written = errors.text();
    // With a camera attached the missing-device path is not reached, so there is nothing to check.
    if (!sharesBlackPanel()) GTEST_SKIP() << "a camera is attached at index 0";
    EXPECT_EQ(clogCapture->text(), "Capture device init\n");
    EXPECT_EQ(written, "");
}

TEST_F(CameraPanel, AReadWithoutAFrameShowsBlackForThatFrameOnly)
{
    CameraSettings settings;
    settings.flipMode = 0;  // a flip writes into pixels of its own, never the black panel's
    useFakeCamera(settings);
    // The empty image in the middle plays the failed read; good frames on both sides show that the
    // panel recovers.
    fakeCamera.frames = {cameraFrame640x480(), cv::Mat(), cameraFrame640x480()};
    updateCameraPanel();
    EXPECT_FALSE(sharesBlackPanel());
    EXPECT_NO_THROW(updateCameraPanel());
    EXPECT_TRUE(sharesBlackPanel());
    updateCameraPanel();
    EXPECT_FALSE(sharesBlackPanel());
    // Flip code 0 swaps top and bottom, so the bottom-left colour at the top shows the flip still
    // applies after the gap.
    EXPECT_EQ(panelQuadrants().topLeft, kBottomLeft);
    EXPECT_EQ(fakeCamera.reads, 3);
}

TEST_F(CameraPanel, FramesThatAreNotThreeChannelBytesAreConvertedFirst)
{
    struct Case {
        const char* name;
        cv::Mat frame;
        cv::Vec3b expected;
    };
    // Alpha is dropped, and 16-bit levels are divided by 256: 256 * 90 = 23040 becomes 90. Two
    // channels have no conversion here and give black instead of an exception.
    const Case cases[] = {
        {"grey", cv::Mat(480, 640, CV_8UC1, cv::Scalar(77)), {77, 77, 77}},
        {"with alpha", cv::Mat(480, 640, CV_8UC4, cv::Scalar(1, 2, 3, 200)), {1, 2, 3}},
        {"16-bit grey", cv::Mat(480, 640, CV_16UC1, cv::Scalar(256 * 90)), {90, 90, 90}},
        {"two channels", cv::Mat(480, 640, CV_8UC2, cv::Scalar(5, 6)), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFakeCamera();
        fakeCamera.steadyFrame = c.frame;
        EXPECT_NO_THROW(updateCameraPanel());
        ASSERT_EQ(cameraPanel.type(), CV_8UC3);
        ASSERT_EQ(cameraPanel.size(), cv::Size(800, 400));
        EXPECT_EQ(cameraPanel.at<cv::Vec3b>(123, 456), c.expected);
        closeCameraPanel();
    }
}

TEST_F(CameraPanel, WithoutAFlipThePanelKeepsOneStorage)
{
    useFakeCamera();
    fakeCamera.steadyFrame = cameraFrame640x480();
    updateCameraPanel();
    const uchar* first = cameraPanel.data;
    updateCameraPanel();
    // The second update must write into the same buffer, not allocate a new one.
    EXPECT_EQ(cameraPanel.data, first);
    // The panel holds its own pixels, so it does not alias the device's frame.
    EXPECT_NE(cameraPanel.data, fakeCamera.steadyFrame.data);
}

}  // namespace
