#include "display/window.hpp"

#include <opencv2/highgui.hpp>

#include "display/frame_composition.hpp"

namespace {

bool windowOpened = false;
bool windowSeenVisible = false;

}  // namespace

void openMosaicWindow()
{
    cv::namedWindow(kWindowName, 0);  // cv::WINDOW_NORMAL: resizable, image scaled to the window
    windowOpened = true;
}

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
