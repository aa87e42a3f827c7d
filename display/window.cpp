#include "display/window.hpp"

#include <opencv2/highgui.hpp>

#include "display/frame_composition.hpp"

int waitForKey(int milliseconds) { return cv::waitKey(milliseconds); }

int pollWindowKey() { return cv::pollKey(); }

bool mosaicWindowClosed() { return false; }
