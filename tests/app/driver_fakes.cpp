/*
 * Stands in for the modules around the viewer's driver, so that its loop can be tested without
 * sensor, camera or window. A test calls reset(), fills `script` with pairs, keys and timing, runs
 * the driver and compares `calls`, where the fakes note their calls in order. Wrong arguments show
 * up as extra text in a line. The flags that end a run are raised in waitForPair and handed out by
 * stopSignalReceived and mosaicWindowClosed.
 */
#include "app/driver_fakes.hpp"

#include <iostream>

#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "display/window.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "outputs/calibration_log.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "outputs/recorder.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"

namespace driverFakes {

Script script;
std::vector<std::string> calls;

namespace {
// Moves in buildMosaic alone, so times are exact: with ticksPerPass 50, one pass goes from 1000 to
// 1050.
int64_t tickNow = 1000;
// Counts over all waits since reset(), not per call.
int looksWhileWaiting = 0;
bool stopRequested = false;
bool windowClosed = false;
}  // namespace

void reset()
{
    script = Script{};
    calls.clear();
    tickNow = 1000;
    looksWhileWaiting = 0;
    stopRequested = false;
    windowClosed = false;
    // The meter is not faked here, so its average would carry over into the next test.
    resetFrameRateMeter();
}

}  // namespace driverFakes

using driverFakes::calls;
using driverFakes::script;

namespace {
// Never drawn on; the fakes compare its address to tell whether they were given the right picture.
cv::Mat mosaic;  // the viewer's, as the driver reads it
}  // namespace
cv::Mat cameraPanel;

const cv::Mat& viewerMosaic() { return mosaic; }

bool openMulticastSocket()
{
    calls.push_back("openMulticastSocket");
    return script.socketOpens;
}

void startReceiver() { calls.push_back("startReceiver"); }
void stopReceiver() { calls.push_back("stopReceiver"); }
void closeMulticastSocket() { calls.push_back("closeMulticastSocket"); }

void installStopSignalHandlers() { calls.push_back("installStopSignalHandlers"); }
bool stopSignalReceived() { return driverFakes::stopRequested; }

PacketPair* waitForPair(WaitHook betweenLooks)
{
    calls.push_back("waitForPair");
    // While scripted pairs remain, the hook is not called and no flag is raised, so a stop comes
    // after the last pair. The pairs are not freed here.
    if (!script.pairs.empty()) {
        PacketPair* pair = script.pairs.front();
        script.pairs.pop_front();
        return pair;
    }
    // Nothing left: the sensor is silent until the script stops the program.
    for (;;) {
        // Counting and raising the flags come before the hook, so the hook already sees them: with
        // stopAfterLooks 3, the third call does.
        ++driverFakes::looksWhileWaiting;
        if (driverFakes::looksWhileWaiting == script.stopAfterLooks) driverFakes::stopRequested = true;
        if (script.windowClosedWhileWaiting) driverFakes::windowClosed = true;
        if (!betweenLooks()) return nullptr;
        // Ends a wait whose hook never returns false: look 1001 leaves a line in `calls` instead
        // of hanging the test.
        if (driverFakes::looksWhileWaiting > 1000) {
            calls.push_back("waitForPair gave up");
            return nullptr;
        }
    }
}

void releasePair() { calls.push_back("releasePair"); }

void openMosaicWindow() { calls.push_back("openMosaicWindow"); }
void prepareMosaicWindow() { calls.push_back("prepareMosaicWindow"); }
void warmUpComposition() { calls.push_back("warmUpComposition"); }

void addWindowSlider(const char* name, int maxPosition, void (*onMoved)(int, void*))
{
    const bool recorders = onMoved == onVideoSliderMoved;
    calls.push_back(std::string("addWindowSlider ") + name + " " + std::to_string(maxPosition) +
                    (recorders ? "" : " (not the recorder's callback)"));
}

void updateCameraPanel() { calls.push_back("updateCameraPanel"); }

void buildMosaic(const PacketPair& pair, const cv::Mat& panel)
{
    // The first byte of the first packet identifies the pair, so tests should give their pairs
    // different ones.
    calls.push_back("buildMosaic " + std::to_string(pair.first.bytes[0]) +
                    (&panel == &cameraPanel ? "" : " (not the camera panel)"));
    driverFakes::tickNow += script.ticksPerPass;  // the pass's time passes while it is drawn
}

void showMosaic(const cv::Mat& picture)
{
    calls.push_back(&picture == &mosaic ? "showMosaic" : "showMosaic (not the mosaic)");
}

int waitForKey(int milliseconds)
{
    calls.push_back("waitForKey " + std::to_string(milliseconds));
    // -1 is OpenCV's value for no key; scripted keys go out one per wait.
    if (script.keys.empty()) return -1;
    const int key = script.keys.front();
    script.keys.pop_front();
    return key;
}

// Leaves no line in `calls`, so the number of polls does not affect a comparison.
int pollWindowKey() { return -1; }
bool mosaicWindowClosed() { return driverFakes::windowClosed; }

void openCameraPanel() { calls.push_back("openCameraPanel"); }
void closeCameraPanel() { calls.push_back("closeCameraPanel"); }

// Needed for its address, which addWindowSlider compares.
void onVideoSliderMoved(int, void*) {}

void mosaicAboutToChange() { calls.push_back("mosaicAboutToChange"); }

void recordMosaicFrame(const cv::Mat& frame)
{
    calls.push_back(&frame == &mosaic ? "recordMosaicFrame" : "recordMosaicFrame (not the mosaic)");
}

void finishRecording() { calls.push_back("finishRecording"); }

void toggleCalibrationLog() { calls.push_back("toggleCalibrationLog"); }

void logCalibrationPoint(uint16_t targetSample, uint32_t targetValue)
{
    calls.push_back("logCalibrationPoint " + std::to_string(targetSample) + " " + std::to_string(targetValue));
}

void finishCalibrationLog() { calls.push_back("finishCalibrationLog"); }

// The clock: every pass lasts script.ticksPerPass.
int64_t readTickCount() { return driverFakes::tickNow; }
double readTickFrequency() { return script.tickFrequency; }
