/*
 * Plain functions serve as the camera panel's frame source and share one global record, through
 * which a test supplies frames and sees what was opened and read.
 */
#include "fake_camera.hpp"

FakeCamera fakeCamera;

namespace {

void fakeOpen(int deviceIndex)
{
    fakeCamera.openedIndex = deviceIndex;
    fakeCamera.opened = fakeCamera.present;
}

bool fakeIsOpened() { return fakeCamera.opened; }

void fakeRead(cv::Mat& frame)
{
    ++fakeCamera.reads;
    if (!fakeCamera.frames.empty()) {
        frame = fakeCamera.frames.front();
        fakeCamera.frames.pop_front();
    } else {
        // Assigning a cv::Mat shares its pixels, so a caller drawing into this frame would change
        // later steady reads too.
        frame = fakeCamera.steadyFrame;
    }
}

void fakeClose() { fakeCamera.opened = false; }

}  // namespace

void useFakeCamera(const CameraSettings& settings, bool devicePresent)
{
    // Drops frames queued earlier; `present` must then be set before the panel opens.
    fakeCamera = FakeCamera{};
    fakeCamera.present = devicePresent;
    configureCameraPanel(settings, FrameSource{fakeOpen, fakeIsOpened, fakeRead, fakeClose});
    openCameraPanel();
}

cv::Mat quadrantFrame(int rows, int cols, cv::Vec3b topLeft, cv::Vec3b topRight, cv::Vec3b bottomLeft,
                      cv::Vec3b bottomRight)
{
    cv::Mat frame(rows, cols, CV_8UC3);
    frame(cv::Rect(0, 0, cols / 2, rows / 2)).setTo(topLeft);
    // The right and bottom quadrants take the odd pixel: 5 columns split into 2 and 3.
    frame(cv::Rect(cols / 2, 0, cols - cols / 2, rows / 2)).setTo(topRight);
    frame(cv::Rect(0, rows / 2, cols / 2, rows - rows / 2)).setTo(bottomLeft);
    frame(cv::Rect(cols / 2, rows / 2, cols - cols / 2, rows - rows / 2)).setTo(bottomRight);
    return frame;
}
