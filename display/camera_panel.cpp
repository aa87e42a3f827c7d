#include "display/camera_panel.hpp"

#include <iostream>

cv::Mat cameraPanel;

// Stand-ins until the camera panel lands.
void openCameraPanel() { std::clog << "Capture device init" << std::endl; }
void updateCameraPanel() {}
void closeCameraPanel() {}
