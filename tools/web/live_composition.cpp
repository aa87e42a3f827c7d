/*
 * Composing and copying take the same lock, so each waits for the other.
 */
#include "tools/web/live_composition.hpp"

void composeLive(LiveComposition& composition, const PacketPair& pair, const cv::Mat& cameraPanel)
{
    std::lock_guard<std::mutex> lock(composition.lock);
    composePair(composition.composer, pair, cameraPanel);
}

cv::Mat snapshotMosaic(LiveComposition& composition)
{
    std::lock_guard<std::mutex> lock(composition.lock);
    // A plain cv::Mat copy would share pixels that the next composition may overwrite.
    return composition.composer.mosaic.clone();
}
