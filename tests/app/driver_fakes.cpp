#include "app/driver_fakes.hpp"

#include <atomic>
#include <iostream>
#include <thread>

#include "app/driver.hpp"
#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "display/window.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "outputs/calibration_log.hpp"
#include "outputs/recorder.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"

namespace driverFakes {

Script script;
std::vector<std::string> calls;

namespace {
int64_t tickNow = 1000;
std::atomic<bool> receiverReturned{false};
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
    receiverReturned = false;
    running.store(true);
    resetFrameRateMeter();
}

}  // namespace driverFakes

using driverFakes::calls;
using driverFakes::script;

cv::Mat mosaic;

bool openMulticastSocket()
{
    calls.push_back("openMulticastSocket");
    return script.socketOpens;
}

// Runs on the receiver thread: stays until the driver clears `running`.
void receiverLoop()
{
    while (running.load(std::memory_order_acquire)) std::this_thread::yield();
    driverFakes::receiverReturned = true;
}

void closeMulticastSocket()
{
    calls.push_back(driverFakes::receiverReturned ? "closeMulticastSocket" : "closeMulticastSocket before join");
}

std::thread startThreadWithoutStopSignals(void (*body)())
{
    calls.push_back("startReceiverThread");
    return std::thread(body);
}

void installStopSignalHandlers() { calls.push_back("installStopSignalHandlers"); }
bool stopSignalReceived() { return driverFakes::stopRequested; }

PacketPair* waitForPair(WaitHook betweenLooks)
{
    calls.push_back("waitForPair");
    if (!script.pairs.empty()) {
        PacketPair* pair = script.pairs.front();
        script.pairs.pop_front();
        return pair;
    }
    // Nothing left: the sensor is silent until the script stops the program.
    for (;;) {
        ++driverFakes::looksWhileWaiting;
        if (driverFakes::looksWhileWaiting == script.stopAfterLooks) driverFakes::stopRequested = true;
        if (script.windowClosedWhileWaiting) driverFakes::windowClosed = true;
        if (!betweenLooks()) return nullptr;
        if (driverFakes::looksWhileWaiting > 1000) {
            calls.push_back("waitForPair gave up");
            return nullptr;
        }
    }
}

void releasePair() { calls.push_back("releasePair"); }

void openMosaicWindow() { calls.push_back("openMosaicWindow"); }

void composeFrame(const PacketPair& pair)
{
    calls.push_back("composeFrame " + std::to_string(pair.first.bytes[0]));
    driverFakes::tickNow += script.ticksPerPass;  // the pass's time passes while it is drawn
}

int waitForKey(int milliseconds)
{
    calls.push_back("waitForKey " + std::to_string(milliseconds));
    if (script.keys.empty()) return -1;
    const int key = script.keys.front();
    script.keys.pop_front();
    return key;
}

int pollWindowKey() { return -1; }
bool mosaicWindowClosed() { return driverFakes::windowClosed; }

void openCameraPanel() { calls.push_back("openCameraPanel"); }
void closeCameraPanel() { calls.push_back("closeCameraPanel"); }

void createVideoSlider() { calls.push_back("createVideoSlider"); }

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

void finishCalibrationLog()
{
    // The receiver must still be running when the log is closed.
    calls.push_back(running.load() ? "finishCalibrationLog" : "finishCalibrationLog after running cleared");
}

int64_t readTickCount()
{
    calls.push_back("readTickCount");
    return driverFakes::tickNow;
}

double readTickFrequency()
{
    calls.push_back("readTickFrequency");
    return script.tickFrequency;
}
