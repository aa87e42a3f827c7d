#include "tools/render/jpeg_frame.hpp"

#include <turbojpeg.h>

namespace {

// A compressor per thread: a tjhandle must not be used by two threads at once.
struct Compressor {
    tjhandle handle = tjInitCompress();
    std::vector<uint8_t> worstCase;  // tjBufSize bytes, zeroed once; the library writes here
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
    // The library writes into a buffer of the worst-case size, kept by the
    // thread, and never reallocates it; the picture (a sixteenth of that) is
    // then copied out. Growing `jpeg` to the worst case every frame would
    // zero megabytes each time.
    const unsigned long worstCase = tjBufSize(frame.cols, frame.rows, TJSAMP_444);
    if (compressor.worstCase.size() < worstCase) compressor.worstCase.resize(worstCase);
    unsigned char* out = compressor.worstCase.data();
    unsigned long size = compressor.worstCase.size();
    if (tjCompress2(compressor.handle, frame.data, frame.cols, static_cast<int>(frame.step), frame.rows, TJPF_BGR, &out,
                    &size, TJSAMP_444, kJpegFrameQuality, TJFLAG_NOREALLOC) != 0) {
        error = std::string("cannot encode a JPEG frame: ") + tjGetErrorStr2(compressor.handle);
        jpeg.clear();
        return false;
    }
    jpeg.assign(out, out + size);
    return true;
}
