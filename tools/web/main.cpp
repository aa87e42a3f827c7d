// fanview-web: joins the sensor's group as the viewer does, composes every
// pair with the viewer's own code and serves the mosaic, the link's health
// and a calibration run to browsers, keeping the recent pairs for review.
// With --capture it serves a recorded run by pair number instead.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"
#include "tools/traffic/capture_index.hpp"
#include "tools/web/calibration_run.hpp"
#include "tools/web/capture_source.hpp"
#include "tools/web/frame_stream.hpp"
#include "tools/web/measure_endpoints.hpp"
#include "tools/web/target_track.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/send_timing.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_options.hpp"
#include "tools/web/web_status.hpp"
#include "tools/web/web_transport.hpp"

namespace {

constexpr int kJpegQuality = 80;
// Between looks at an empty ring: short against a pair's period, long
// enough that an idle program takes no processor to speak of.
constexpr std::chrono::microseconds kRingPollInterval(500);
// Capture mode: the main thread only looks for the stop signal.
constexpr std::chrono::milliseconds kStopPollInterval(100);
// The server's workers.
constexpr int kServerThreads = 2;

bool keepWaitingForPair()
{
    if (stopSignalReceived()) return false;
    std::this_thread::sleep_for(kRingPollInterval);
    return true;
}

bool cameraOn = false;  // --camera given: the panel shows that device

// Arrival ticks to UTC: both clocks read once at start; the tick clock never
// steps, so the history's times never go back.
struct ClockAnchor {
    int64_t ticks = 0;
    int64_t utcNs = 0;  // nanoseconds since 1970
    double ticksPerSecond = 1.0;
};
ClockAnchor anchor;

void anchorClocks()
{
    anchor.ticksPerSecond = readTickFrequency();
    anchor.ticks = readTickCount();
    anchor.utcNs = wallClockNs();
}

int64_t utcOf(int64_t ticks)
{
    return anchor.utcNs + static_cast<int64_t>(static_cast<double>(ticks - anchor.ticks) / anchor.ticksPerSecond * 1e9);
}

// Numbers the pair and keeps a copy in the history, with the geometry in
// force before it: before the composition, which may change that geometry.
FramePair keepInHistory(const PacketPair& pair)
{
    FramePair shown;
    shown.first = headerOf(pair.first);
    shown.timeNs = utcOf(pair.second.arrivalTicks);
    shown.number =
        addLivePair(pair, viewerComposer().tables.geometry, utcOf(pair.first.arrivalTicks), shown.timeNs);
    shown.seconds = liveSeconds(shown.timeNs);
    return shown;
}

void composeMosaic(const PacketPair& pair)
{
    if (cameraOn) updateCameraPanel();
    std::lock_guard<std::mutex> lock(mosaicBuildLock());
    buildMosaic(pair, cameraOn ? cameraPanel : blackPanel);
}

// The mosaic as JPEG, once, for every stream client; the server hears of it.
void publishMosaic(const FramePair& shown, int64_t arrivalTicks, WebServer& server)
{
    const int64_t encodeStart = readTickCount();
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", viewerMosaic(), jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
    const int64_t encodeTicks = readTickCount() - encodeStart;
    const uint64_t sequence = publishStreamFrame(std::make_shared<const std::vector<unsigned char>>(std::move(jpeg)),
                                                 arrivalTicks, shown);
    noteEncodeTime(sequence, encodeTicks);
    tellWebServerOfNews(server);
}

void closeFrameRateMeasurement(int64_t passStartTicks)
{
    const double frequency = readTickFrequency();  // frequency first, then the closing tick count
    const int64_t now = readTickCount();
    updateFrameRateMeter(frequency, now - passStartTicks);
}

// One pair from the ring to the browsers. False once a stop signal came.
bool runComposePass(WebServer& server)
{
    const int64_t passStart = readTickCount();  // the wait for a pair counts in the pass, as in the viewer
    PacketPair* pair = waitForPair(keepWaitingForPair);
    if (pair == nullptr) return false;
    const FramePair shown = keepInHistory(*pair);
    recordTrackPair(PairSummary{shown.number, shown.seconds, shown.timeNs, shown.first, headerOf(pair->second)});
    const PacketHeader& first = shown.first;
    const int64_t arrival = pair->second.arrivalTicks;
    composeMosaic(*pair);
    releasePair();  // the mosaic and the history hold everything from here on
    publishMosaic(shown, arrival, server);
    closeFrameRateMeasurement(passStart);
    noteMosaicShown(first.dataSetNumber, smoothedFrameRate(), viewerComposer().tables.geometry);
    addCalibrationRunPoint(first.targetSample, first.targetValue);
    return true;
}

std::string servedUrl(const ListenAddress& address)
{
    const std::string port = std::to_string(address.port);
    if (address.host == "0.0.0.0") return "every interface, port " + port;
    return "http://" + address.host + ":" + port + "/";
}

// False, said why, when the address cannot be served.
bool startServing(WebServer& server, const WebOptions& options, const Endpoints& endpoints)
{
    std::string error;
    const RequestHandler route = [&endpoints](const Request& request) { return routeRequest(endpoints, request); };
    if (startWebServer(server, options.listen, options.limits, kServerThreads, route, error)) return true;
    std::cerr << "fanview-web: cannot serve on " << options.listen.host << ":" << options.listen.port << ": " << error
              << std::endl;
    return false;
}

// Shutdown: the stream's clients see it end, then the server stops.
void stopServing(WebServer& server)
{
    std::clog << "Stopping" << std::endl;
    closeFrameStream();
    stopWebServer(server);
}

// Capture mode: no group, no receiver, no camera; the server's threads
// answer from the file's index while this thread waits for the stop.
int serveCapture(const WebOptions& options, const Endpoints& endpoints)
{
    std::string error;
    if (!openCaptureSource(options.capturePath, error)) {
        std::cerr << "fanview-web: " << error << std::endl;
        return 1;
    }
    startCaptureSource();
    resetWebStatus();
    WebServer server;
    if (!startServing(server, options, endpoints)) {
        closeCaptureSource();
        return 1;
    }
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    while (!stopSignalReceived()) std::this_thread::sleep_for(kStopPollInterval);
    stopServing(server);
    closeCaptureSource();
    closeSendTimingLog();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    WebOptions options;
    const Endpoints endpoints = everyEndpoint(options.review);  // reads --clip-pairs when asked
    CLI::App app("", "fanview-web");
    bindWebOptions(app, options, endpoints);
    const int status = answerToolCommandLine(app, argc, argv);
    if (status >= 0) return status;
    installStopSignalHandlers();
    if (!options.timingLogPath.empty() && !openSendTimingLog(options.timingLogPath)) {
        std::cerr << "fanview-web: cannot write the timing log " << options.timingLogPath << std::endl;
        return 1;
    }
    if (options.metresPerSample > 0.0) setMetresPerSample(options.metresPerSample);
    if (!options.capturePath.empty()) return serveCapture(options, endpoints);

    if (!openMulticastSocket()) {
        std::cerr << "fanview-web: cannot join the sensor's group 239.0.0.1:6001" << std::endl;
        return 1;
    }
    resetWebStatus();
    anchorClocks();
    startLiveHistory(options.historySeconds);
    startTargetTrack(options.trackMinutes);
    WebServer server;
    if (!startServing(server, options, endpoints)) {
        closeMulticastSocket();
        return 1;
    }
    cameraOn = options.cameraDevice >= 0;
    if (cameraOn) {
        CameraSettings camera;
        camera.deviceIndex = options.cameraDevice;
        configureCameraPanel(camera, kCaptureDevice);
        openCameraPanel();
    }
    // Before the receiver's thread starts writing its own lines.
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    startReceiver();

    // 1. Take the next pair; number it, keep it in the history and its
    // header fields in the target's track. 2. Compose the mosaic. 3. Release
    // the pair. 4. Encode and publish the JPEG. 5. Meter. 6. Status.
    // 7. Calibration.
    while (runComposePass(server)) {
    }

    stopServing(server);
    stopReceiver();  // up to one receive time-out and pause while the sensor is silent
    closeMulticastSocket();
    if (cameraOn) closeCameraPanel();
    closeSendTimingLog();
    return 0;
}
