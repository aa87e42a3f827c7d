// The image library's back-end that writes the Motion-JPEG video files.
#pragma once

// A cv::VideoCaptureAPIs value for cv::VideoWriter::open.
int videoWriterBackend();
