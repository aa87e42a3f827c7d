#include "display/camera_panel.hpp"

#include <iostream>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/leak_checks.hpp"


cv::Mat cameraPanel;
const cv::Mat blackPanel(kPanelRows, kPanelCols, CV_8UC3, cv::Scalar::all(0));

namespace {

// The capture device; open from openCameraPanel to closeCameraPanel.
cv::VideoCapture camera;

void openCamera(int deviceIndex)
{
    // A missing device is not an error here: the panel stays black, and the
    // library's warnings about it would only clutter the console.
    const cv::utils::logging::LogLevel saved =
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Probing for a device that is not there leaks inside the capture
    // backends (USB camera discovery); that memory is not the viewer's.
    pauseLeakChecks();
    camera.open(deviceIndex);
    resumeLeakChecks();
    cv::utils::logging::setLogLevel(saved);
}

bool cameraIsOpened() { return camera.isOpened(); }
void readCamera(cv::Mat& frame) { camera >> frame; }
void closeCamera() { camera.release(); }

CameraSettings settings;
FrameSource source = {openCamera, cameraIsOpened, readCamera, closeCamera};

cv::Mat cameraFrame;      // as the device delivered it
cv::Mat cameraConverted;  // 8-bit three-channel copy of a frame that was not
cv::Mat cameraResized;    // kPanelRows x kPanelCols
cv::Mat cameraFlipped;    // own pixels, so a flip never writes into blackPanel or cameraResized

// The frame as 8-bit BGR; empty when its channel layout is not a picture.
const cv::Mat& asBgr8(const cv::Mat& frame)
{
    if (frame.type() == CV_8UC3) return frame;
    const cv::Mat* eightBit = &frame;
    if (frame.depth() != CV_8U) {
        const double scale = frame.depth() == CV_16U ? 1.0 / 256.0 : 1.0;
        frame.convertTo(cameraConverted, CV_8U, scale);
        eightBit = &cameraConverted;
    }
    switch (eightBit->channels()) {
    case 1:
        cv::cvtColor(*eightBit, cameraConverted, cv::COLOR_GRAY2BGR);
        break;
    case 4:
        cv::cvtColor(*eightBit, cameraConverted, cv::COLOR_BGRA2BGR);
        break;
    case 3:
        break;  // already converted to 8 bits above
    default:
        cameraConverted.release();
        break;
    }
    return cameraConverted;
}

}  // namespace

const FrameSource kCaptureDevice = {openCamera, cameraIsOpened, readCamera, closeCamera};

void openCameraPanel()
{
    std::clog << "Capture device init" << std::endl;
    source.open(settings.deviceIndex);
}

void updateCameraPanel()
{
    // The device is asked first, even when the camera is switched off.
    if (!source.isOpened() || settings.cameraDisabled) {
        cameraPanel = blackPanel;
        return;
    }
    source.read(cameraFrame);
    const cv::Mat& picture = cameraFrame.empty() ? cameraFrame : asBgr8(cameraFrame);
    if (picture.empty()) {  // no frame this time (device unplugged), or not a picture
        cameraPanel = blackPanel;
        return;
    }
    // Any frame size is stretched to exactly 800 x 400.
    cv::resize(picture, cameraResized, cv::Size(kPanelCols, kPanelRows), 0, 0, cv::INTER_LINEAR);
    if (settings.flipMode == kNoFlip) {
        cameraPanel = cameraResized;
    } else {
        cv::flip(cameraResized, cameraFlipped, settings.flipMode);
        cameraPanel = cameraFlipped;
    }
}

void closeCameraPanel() { source.close(); }

void configureCameraPanel(const CameraSettings& newSettings, const FrameSource& newSource)
{
    settings = newSettings;
    source = newSource;
}
