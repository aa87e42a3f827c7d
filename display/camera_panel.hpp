// Camera panel: the live picture from capture device 0 above fan A, scaled
// to 400 rows x 800 columns (aspect ratio not kept), or a black panel when
// there is no picture. Everything here runs on the display thread.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

constexpr int kPanelRows = 400;
constexpr int kPanelCols = 800;
constexpr int32_t kNoFlip = 10;  // 0 would mean upside down to cv::flip

// CV_8UC3, kPanelRows x kPanelCols. Shares its pixels with the scaled camera
// frame when no flip is applied, and with blackPanel when there is no
// picture; holds pixels of its own only when flipped.
extern cv::Mat cameraPanel;

// All zero; built before main and never written.
extern const cv::Mat blackPanel;

struct CameraSettings {
    int deviceIndex = 0;
    int32_t flipMode = kNoFlip;  // otherwise a cv::flip code: 0 upside down, > 0 mirrored, < 0 both
    bool cameraDisabled = false;  // true: opened, never read, black panel
};

// Where frames come from: the capture device, or a test's stand-in.
struct FrameSource {
    void (*open)(int deviceIndex);
    bool (*isOpened)();
    void (*read)(cv::Mat& frame);  // an empty frame means none was delivered
    void (*close)();
};

// The capture device behind cv::VideoCapture.
extern const FrameSource kCaptureDevice;

// Prints "Capture device init" and opens the device.
void openCameraPanel();

// Makes cameraPanel current for this frame. A read that delivers no frame
// gives the black panel for this frame; a frame that is not 8-bit with three
// channels is converted first (grey, with alpha, 16-bit).
void updateCameraPanel();

// Releases the device.
void closeCameraPanel();

// Tests: the settings and frame source used from the next openCameraPanel
// on. The built-in ones are CameraSettings{} and kCaptureDevice.
void configureCameraPanel(const CameraSettings& settings, const FrameSource& source);
