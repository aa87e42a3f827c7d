#include "tools/render/jpeg_frame.hpp"

#include <turbojpeg.h>

namespace {

// A compressor per thread: a tjhandle must not be used by two threads at once.
struct Compressor {
    tjhandle handle = tjInitCompress();
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor()
    {
        if (handle != nullptr) tjDestroy(handle);
    }
};

}  // namespace

bool encodeJpegFrame(const cv::Mat& frame, std::vector<uint8_t>& jpeg, std::string& error)
{
    if (frame.empty() || frame.type() != CV_8UC3) {
        error = "a video frame must be an 8-bit colour picture";
        return false;
    }
    thread_local Compressor compressor;
    if (compressor.handle == nullptr) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    // The worst case size up front, so the library writes into our storage
    // (no allocation once it has grown) and never reallocates it.
    jpeg.resize(tjBufSize(frame.cols, frame.rows, TJSAMP_444));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    if (tjCompress2(compressor.handle, frame.data, frame.cols, static_cast<int>(frame.step), frame.rows, TJPF_BGR, &out,
                    &size, TJSAMP_444, kJpegFrameQuality, TJFLAG_NOREALLOC) != 0) {
        error = std::string("cannot encode a JPEG frame: ") + tjGetErrorStr2(compressor.handle);
        jpeg.clear();
        return false;
    }
    jpeg.resize(size);
    return true;
}
