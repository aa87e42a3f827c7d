#include "tools/web/camera_history.hpp"

#include "tools/web/live_composition.hpp"

namespace {

bool samePicture(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

void noteCameraPanel(CameraHistory& history, const cv::Mat& panel, uint64_t pairNumber, int64_t timeNs,
                     uint64_t firstKept)
{
    CameraShot shot{pairNumber, timeNs, nullptr};
    if (!samePicture(history.lastPanel, panel)) {
        shot.jpeg = encodeMosaicJpeg(panel);  // as the stream's frames
        if (shot.jpeg != nullptr) history.lastPanel = panel.clone();  // the camera's buffer is reused by its next read
    }
    std::lock_guard<std::mutex> lock(history.lock);
    if (shot.jpeg != nullptr) history.shots.push_back(std::move(shot));
    history.pairsNoted = pairNumber + 1;
    // The oldest shot stays while the next one starts after the oldest pair kept.
    while (history.shots.size() > 1 && history.shots[1].fromPair <= firstKept) history.shots.pop_front();
}

CameraShot cameraShotOf(CameraHistory& history, uint64_t number)
{
    std::lock_guard<std::mutex> lock(history.lock);
    if (number >= history.pairsNoted) return CameraShot{};
    for (auto shot = history.shots.rbegin(); shot != history.shots.rend(); ++shot)
        if (shot->fromPair <= number) return *shot;
    return CameraShot{};
}
