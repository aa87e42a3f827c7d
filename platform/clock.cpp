/*
 * Takes count and frequency from OpenCV, so the two belong together.
 */
#include "platform/clock.hpp"

#include <opencv2/core/utility.hpp>

int64_t readTickCount() { return cv::getTickCount(); }

double readTickFrequency() { return cv::getTickFrequency(); }
