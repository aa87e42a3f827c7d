#include "platform/video_backend.hpp"

#include <opencv2/videoio.hpp>

// The library's own choice: with Debian's build, its FFmpeg writer.
int videoWriterBackend() { return cv::CAP_ANY; }
