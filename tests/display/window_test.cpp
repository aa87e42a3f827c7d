// The window "image" on a private X server with a window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <opencv2/highgui.hpp>

#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "display/window.hpp"
#include "support/test_support.hpp"

namespace {

// Both headers carry 4 beams and the given sample count, so this one number decides whether a test
// keeps the geometry or changes it.
std::unique_ptr<PacketPair> pairWithSamples(uint16_t samples)
{
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(pairHeader(1, 0, 4, samples)));
    fillPacket(pair->second, makePacket(pairHeader(1, 1, 4, samples)));
    return pair;
}

void composeAndShow(const PacketPair& pair)
{
    buildMosaic(pair, blackPanel);
    showMosaic(viewerMosaic());
}

// Lets the window system catch up.
void pumpEvents(int milliseconds = 300)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) waitForKey(10);
}

cv::Size windowImageSize()
{
    const cv::Rect r = cv::getWindowImageRect(kWindowName);
    return {r.width, r.height};
}

class MosaicWindow : public testing::Test {
protected:
    // Runs once for the suite, so the tests share one window, and each meets the size and geometry
    // the one before it left.
    static void SetUpTestSuite()
    {
        StreamCapture quiet(std::clog);
        resetFrameComposition();
        openMosaicWindow();
    }
};

TEST_F(MosaicWindow, IsResizedOnlyWhenTheGeometryChanges)
{
    composeAndShow(*pairWithSamples(300));
    pumpEvents();
    const cv::Size set = windowImageSize();
    ASSERT_GT(set.width, 600);

    cv::resizeWindow(kWindowName, 600, 400);  // as the operator would
    pumpEvents();
    const cv::Size operatorSize = windowImageSize();
    // Makes sure the shrink took effect; otherwise the check below that the size stays would prove
    // nothing.
    ASSERT_LT(operatorSize.width, set.width);

    composeAndShow(*pairWithSamples(300));
    pumpEvents();
    EXPECT_EQ(windowImageSize(), operatorSize) << "same geometry: the operator's size stays";

    // 310 samples after 300, with the beams unchanged, is enough to count as a new geometry.
    composeAndShow(*pairWithSamples(310));
    pumpEvents();
    EXPECT_EQ(windowImageSize(), set) << "new geometry: back to 1200 x 800";
}

TEST_F(MosaicWindow, PollingHandlesEventsWithoutAFrame)
{
    // No frame is composed here; -1 means that no key was pressed.
    EXPECT_EQ(pollWindowKey(), -1);
    EXPECT_FALSE(mosaicWindowClosed());
}

// Last: the window is gone afterwards.
TEST_F(MosaicWindow, ClosingThroughTheWindowManagerIsNoticed)
{
    composeAndShow(*pairWithSamples(300));
    pumpEvents();
    // Rules out a window that already counts as closed before the request is sent.
    EXPECT_FALSE(mosaicWindowClosed());
    // What the close button does: the window manager asks the window to close.
    ASSERT_EQ(std::system("wmctrl -c image"), 0);
    bool closed = false;
    // The request arrives asynchronously, so up to 200 polls with 10 ms pauses, about 2 seconds of
    // sleep, wait for it; the first poll that sees the window closed ends the loop.
    for (int i = 0; i < 200 && !closed; ++i) {
        pollWindowKey();
        closed = mosaicWindowClosed();
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed);
}

}  // namespace
