#include "platform/video_backend.hpp"

#include <opencv2/videoio.hpp>

// The library's built-in Motion-JPEG writer, by name: left to choose, a build
// without FFmpeg tries its image-sequence writer first and prints an error.
int videoWriterBackend() { return cv::CAP_OPENCV_MJPEG; }
