// A frame source that tests fill with frames instead of a capture device.
#pragma once

#include <deque>

#include <opencv2/core.hpp>

#include "display/camera_panel.hpp"

struct FakeCamera {
    bool present = true;      // whether open succeeds
    bool opened = false;
    int openedIndex = -1;
    int reads = 0;
    std::deque<cv::Mat> frames;  // delivered first, one per read
    cv::Mat steadyFrame;         // delivered once `frames` is used up; empty: no frame
};

extern FakeCamera fakeCamera;

// Resets fakeCamera and puts it behind the camera panel with `settings`,
// then opens the panel; without `devicePresent` the open fails.
void useFakeCamera(const CameraSettings& settings = CameraSettings{}, bool devicePresent = true);

// A frame of `rows` x `cols` whose four quadrants have the given BGR colours.
cv::Mat quadrantFrame(int rows, int cols, cv::Vec3b topLeft, cv::Vec3b topRight, cv::Vec3b bottomLeft,
                      cv::Vec3b bottomRight);
