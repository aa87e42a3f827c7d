#include "tools/web/live_composition.hpp"

#include <chrono>

#include <opencv2/imgcodecs.hpp>

#include "tools/web/frame_stream.hpp"

namespace {

constexpr int kJpegQuality = 80;

}  // namespace

void composeLive(LiveComposition& composition, uint64_t number, const PacketPair& pair, const cv::Mat& cameraPanel)
{
    std::lock_guard<std::mutex> lock(composition.lock);
    composePair(composition.composer, pair, cameraPanel);
    composition.anyComposed = true;
    composition.composedPair = number;
}

cv::Mat snapshotMosaic(LiveComposition& composition)
{
    std::lock_guard<std::mutex> lock(composition.lock);
    // A plain cv::Mat copy would share pixels that the next composition may overwrite.
    return composition.composer.mosaic.clone();
}

EncodedImage encodeMosaicJpeg(const cv::Mat& mosaic)
{
    std::vector<unsigned char> jpeg;
    if (!cv::imencode(".jpg", mosaic, jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) return nullptr;
    return std::make_shared<const std::vector<unsigned char>>(std::move(jpeg));
}

EncodedImage newestStreamJpeg(LiveComposition& composition, FrameStream& stream, uint64_t number)
{
    const StreamFrame frame = waitForStreamFrame(stream, 0, std::chrono::milliseconds(0));
    if (frame.sequence == 0 || frame.pair.number != number) return nullptr;
    if (frame.jpeg != nullptr) return frame.jpeg;
    cv::Mat mosaic;
    {
        std::lock_guard<std::mutex> lock(composition.lock);
        if (!composition.anyComposed || composition.composedPair != frame.pair.number) return nullptr;
        mosaic = composition.composer.mosaic.clone();
    }
    EncodedImage jpeg = encodeMosaicJpeg(mosaic);
    if (jpeg != nullptr) attachStreamJpeg(stream, frame.sequence, jpeg);
    return jpeg;
}
