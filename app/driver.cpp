#include "app/driver.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/frame_timing.hpp"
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

namespace {

bool startUp()
{
    if (!openMulticastSocket()) return false;
    std::clog << "Creating output window and sliders" << std::endl;
    openMosaicWindow();
    addWindowSlider(kVideoSliderName, 1, onVideoSliderMoved);
    openCameraPanel();
    // Before the receiver: what the first pass would pay on top of its own
    // work (the window's first show, the library's threads) would leave pairs
    // of a sensor that already sends no room in the ring.
    prepareMosaicWindow();
    warmUpComposition();
    // Last: the socket is ready before the first receive, and the window
    // exists before the first pair can be shown.
    startReceiver();
    return true;
}

// Acts on a key code and on the other ways an operator ends the program.
// False when the program is to stop: Esc, the window's close button, Ctrl+C
// or SIGTERM.
bool handleOperatorInput(int keyCode)
{
    if ((keyCode & 0xFF) == kEscKey) return false;
    if (stopSignalReceived() || mosaicWindowClosed()) return false;
    if (keyCode >= 0 && (keyCode & 0xFF) == kCalibrationKey) toggleCalibrationLog();
    return true;
}

// Looking at the window's events takes about 2 ms with the Qt backend (its
// poll is a 1 ms key wait), and a pair published meanwhile waits for it. So
// while the ring stays empty the window is serviced once per key wait's
// length, and the ring is looked at without pause in between.
constexpr std::chrono::milliseconds kWindowServiceInterval(kKeyWaitMs);
std::chrono::steady_clock::time_point nextWindowService;

// Between looks at an empty ring: stop signals every time, keys and the close
// button once per kWindowServiceInterval. Yields otherwise, so that the
// receiver and the X server get a processor when they need one.
bool serviceWindowWhileWaiting()
{
    if (stopSignalReceived()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextWindowService) {
        std::this_thread::yield();
        return true;
    }
    nextWindowService = now + kWindowServiceInterval;
    return handleOperatorInput(pollWindowKey());
}

void closeFrameRateMeasurement(int64_t passStartTicks)
{
    // Frequency first, then the tick count that closes the pass.
    const double frequency = readTickFrequency();
    const int64_t now = readTickCount();
    updateFrameRateMeter(frequency, now - passStartTicks);
}

// One data set from ring to screen. False when the operator ends the program;
// the pair then stays unreleased and the rest of the pass does not run.
bool runDisplayPass()
{
    const int64_t passStart = readTickCount();  // the wait for a pair counts in the pass
    PacketPair* pair = waitForPair(serviceWindowWhileWaiting);
    if (pair == nullptr) return false;
    mosaicAboutToChange();
    updateCameraPanel();
    buildMosaic(*pair, cameraPanel);
    showMosaic(viewerMosaic());
    noteFrameShown(*pair);  // timing log, when one was asked for
    if (!handleOperatorInput(waitForKey(kKeyWaitMs))) return false;
    nextWindowService = std::chrono::steady_clock::now() + kWindowServiceInterval;  // just serviced
    recordMosaicFrame(viewerMosaic());
    closeFrameRateMeasurement(passStart);
    const PacketHeader first = headerOf(pair->first);
    printStatusLine(first.dataSetNumber);
    logCalibrationPoint(first.targetSample, first.targetValue);
    releasePair();
    return true;
}

void shutDown()
{
    finishRecording();
    finishCalibrationLog();
    stopReceiver();  // up to one receive time-out and pause while the sensor is silent
    closeMulticastSocket();
    closeCameraPanel();
    closeFrameTimingLog();
}

}  // namespace

int runViewer()
{
    installStopSignalHandlers();
    openFrameTimingLog(std::getenv(kTimingLogVariable));
    if (!startUp()) return 1;
    nextWindowService = std::chrono::steady_clock::now();  // serviced on the first look
    while (runDisplayPass()) {
    }
    shutDown();
    return 0;
}

void printStatusLine(uint8_t dataSetNumber)
{
    printf("Data set %d at FPS: %3.1f\r\n", static_cast<int>(dataSetNumber), static_cast<double>(smoothedFrameRate()));
}
