// Camera panel: the live picture from capture device 0 above fan A, scaled
// to 400 rows x 800 columns, or a black panel when there is no picture.
#pragma once

#include <opencv2/core.hpp>

constexpr int kPanelRows = 400;
constexpr int kPanelCols = 800;

// CV_8UC3, kPanelRows x kPanelCols; shares its pixels with the scaled camera
// frame or the black panel where no flip is applied.
extern cv::Mat cameraPanel;

// Prints "Capture device init" and opens capture device 0.
void openCameraPanel();

// Makes cameraPanel current for this frame.
void updateCameraPanel();

// Releases the capture device.
void closeCameraPanel();
