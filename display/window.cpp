#include "display/window.hpp"

#include <opencv2/highgui.hpp>

#include "display/frame_composition.hpp"

namespace {

bool windowOpened = false;
bool windowSeenVisible = false;
// Fan table builds the window has been sized for: none at start, so the
// first show (which follows the first build) sizes it.
uint64_t buildsSizedFor = 0;

}  // namespace

void openMosaicWindow()
{
    cv::namedWindow(kWindowName, 0);  // cv::WINDOW_NORMAL: resizable, image scaled to the window
    windowOpened = true;
}

void prepareMosaicWindow()
{
    cv::imshow(kWindowName, cv::Mat(kWindowHeight, kWindowWidth, CV_8UC3, cv::Scalar::all(0)));
    cv::resizeWindow(kWindowName, kWindowWidth, kWindowHeight);
    cv::waitKey(1);  // the window is mapped and drawn here
}

void addWindowSlider(const char* name, int maxPosition, void (*onMoved)(int position, void* userData))
{
    // No value pointer: the callback is told the position.
    cv::createTrackbar(name, kWindowName, nullptr, maxPosition, onMoved, nullptr);
}

void showMosaic(const cv::Mat& picture)
{
    if (windowResizeOwed()) {
        cv::resizeWindow(kWindowName, kWindowWidth, kWindowHeight);
        buildsSizedFor = viewerComposer().tables.buildCount;
    }
    cv::imshow(kWindowName, picture);
}

bool windowResizeOwed() { return viewerComposer().tables.buildCount != buildsSizedFor; }

int waitForKey(int milliseconds) { return cv::waitKey(milliseconds); }

int pollWindowKey() { return cv::pollKey(); }

bool mosaicWindowClosed()
{
    if (!windowOpened) return false;
    // Closing destroys the window: the Qt backend then reports it as not
    // visible (0), others as unknown (-1). Only a window that was once seen
    // visible counts as closed, so a backend without the property never
    // ends the program.
    const bool visible = cv::getWindowProperty(kWindowName, cv::WND_PROP_VISIBLE) >= 1.0;
    if (visible) windowSeenVisible = true;
    return windowSeenVisible && !visible;
}
