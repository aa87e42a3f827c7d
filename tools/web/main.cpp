// fanview-web: joins the sensor's group as the viewer does, composes every
// pair with the viewer's own code and serves the mosaic, the link's health
// and a calibration run to browsers, keeping the recent pairs for review.
// With --capture it serves a recorded run by pair number instead.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>


#include "display/camera_panel.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"
#include "tools/traffic/capture_index.hpp"  // wallClockNs
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_options.hpp"
#include "tools/web/web_state.hpp"
#include "tools/web/web_transport.hpp"

namespace {

// Between looks at an empty ring: short against a pair's period, long
// enough that an idle program takes no processor to speak of.
constexpr std::chrono::microseconds kRingPollInterval(500);
// Capture mode: the main thread only looks for the stop signal.
constexpr std::chrono::milliseconds kStopPollInterval(100);

bool keepWaitingForPair()
{
    if (stopSignalReceived()) return false;
    std::this_thread::sleep_for(kRingPollInterval);
    return true;
}

// A fresh run's name: 64 random bits as 16 lowercase hex digits.
std::string newRunName()
{
    std::random_device entropy;
    const uint64_t bits = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    char name[17];
    std::snprintf(name, sizeof name, "%016" PRIx64, bits);
    return name;
}

// Arrival ticks to UTC: both clocks read once at start; the tick clock never
// steps, so the history's times never go back.
struct ClockAnchor {
    int64_t ticks = 0;
    int64_t utcNs = 0;  // nanoseconds since 1970
    double ticksPerSecond = 1.0;
};

ClockAnchor anchorClocks()
{
    ClockAnchor anchor;
    anchor.ticksPerSecond = readTickFrequency();
    anchor.ticks = readTickCount();
    anchor.utcNs = wallClockNs();
    return anchor;
}

int64_t utcOf(const ClockAnchor& anchor, int64_t ticks)
{
    return anchor.utcNs + static_cast<int64_t>(static_cast<double>(ticks - anchor.ticks) / anchor.ticksPerSecond * 1e9);
}

// What the composition loop works with: main's thread, live only. Written
// once before the loop starts.
struct LiveLoop {
    ServedSensor& sensor;
    SendTiming& timing;
    WebServer& server;  // told of every frame published
    ClockAnchor anchor;
    bool cameraOn = false;  // --camera given: the panel shows that device
};

// Numbers the pair and keeps a copy in the history, with the geometry in
// force before it: before the composition, which may change that geometry.
FramePair keepInHistory(LiveLoop& loop, const PacketPair& pair)
{
    ServedSensor& sensor = loop.sensor;
    FramePair shown;
    shown.first = headerOf(pair.first);
    shown.timeNs = utcOf(loop.anchor, pair.second.arrivalTicks);
    shown.number = addLivePair(sensor.history, pair, sensor.composition.composer.tables.geometry,
                               utcOf(loop.anchor, pair.first.arrivalTicks), shown.timeNs);
    shown.seconds = liveSeconds(sensor.history, shown.timeNs);
    return shown;
}

// With the camera, the panel is kept beside the pair (a new shot only
// when the camera's picture changed).
void composeMosaic(LiveLoop& loop, const FramePair& shown, const PacketPair& pair)
{
    ServedSensor& sensor = loop.sensor;
    if (loop.cameraOn) {
        updateCameraPanel();
        noteCameraPanel(sensor.camera, cameraPanel, shown.number, shown.timeNs, livePairRange(sensor.history).first);
    }
    composeLive(sensor.composition, shown.number, pair, loop.cameraOn ? cameraPanel : blackPanel);
}

// The mosaic published; as JPEG, once, for every stream client only while
// someone asks for JPEGs (else a worker encodes the kept mosaic when one
// is asked for). The server hears of it. Read without the composition's
// lock: this thread is its only writer.
void publishMosaic(LiveLoop& loop, const FramePair& shown, int64_t arrivalTicks)
{
    EncodedImage jpeg;
    int64_t encodeTicks = 0;
    if (streamJpegWanted(loop.sensor.stream)) {
        const int64_t encodeStart = readTickCount();
        jpeg = encodeMosaicJpeg(loop.sensor.composition.composer.mosaic);
        encodeTicks = readTickCount() - encodeStart;
    }
    const bool encoded = jpeg != nullptr;
    const uint64_t sequence = publishStreamFrame(loop.sensor.stream, std::move(jpeg), arrivalTicks, shown);
    if (encoded) noteEncodeTime(loop.timing, sequence, encodeTicks);
    tellWebServerOfNews(loop.server);
}

// One pair from the ring to the browsers. False once a stop signal came.
bool runComposePass(LiveLoop& loop)
{
    ServedSensor& sensor = loop.sensor;
    PacketPair* pair = waitForPair(keepWaitingForPair);
    if (pair == nullptr) return false;
    const FramePair shown = keepInHistory(loop, *pair);
    recordTrackPair(sensor.track,
                    PairSummary{shown.number, shown.seconds, shown.timeNs, shown.first, headerOf(pair->second)});
    const PacketHeader& first = shown.first;
    const int64_t arrival = pair->second.arrivalTicks;
    composeMosaic(loop, shown, *pair);
    releasePair();  // the mosaic and the history hold everything from here on
    publishMosaic(loop, shown, arrival);
    noteMosaicShown(sensor.status, first.dataSetNumber, arrival, sensor.composition.composer.tables.geometry);
    addCalibrationRunPoint(sensor.calibration, first.targetSample, first.targetValue);
    return true;
}

std::string servedUrl(const ListenAddress& address)
{
    const std::string port = std::to_string(address.port);
    if (address.host == "0.0.0.0") return "every interface, port " + port;
    return "http://" + address.host + ":" + port + "/";
}

// False, said why, when the address cannot be served.
bool startServing(WebServer& server, WebState& web, const Endpoints& endpoints)
{
    std::string error;
    const RequestHandler route = [&endpoints](const Request& request) { return routeRequest(endpoints, request); };
    const WebSettings& settings = web.settings;
    if (startWebServer(server, settings.listen, web.guard, settings.serverThreads, route, error)) return true;
    std::cerr << "fanview-web: cannot serve on " << settings.listen.host << ":" << settings.listen.port << ": "
              << error << std::endl;
    return false;
}

// Shutdown: the stream's clients see it end, then the server stops.
void stopServing(WebServer& server, WebState& web)
{
    std::clog << "Stopping" << std::endl;
    closeFrameStream(web.sensor.stream);
    stopWebServer(server);
}

// Capture mode: no group, no receiver, no camera; the server's threads
// answer from the file's index while this thread waits for the stop.
int serveCapture(WebState& web)
{
    ServedSensor& sensor = web.sensor;
    std::string error;
    if (!openCaptureSource(sensor.capture, web.settings.capturePath, web.settings.serverThreads, error)) {
        std::cerr << "fanview-web: " << error << std::endl;
        return 1;
    }
    sensor.source = capturePairSource(sensor.capture);
    const Endpoints endpoints = everyEndpoint(web);
    WebServer server;
    if (!startServing(server, web, endpoints)) {
        closeCaptureSource(sensor.capture);
        return 1;
    }
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    while (!stopSignalReceived()) std::this_thread::sleep_for(kStopPollInterval);
    stopServing(server, web);
    closeCaptureSource(sensor.capture);
    closeSendTimingLog(web.timing);
    return 0;
}

// Live: the receiver fills the ring; this thread composes every pair.
int serveLive(WebState& web)
{
    const WebSettings& settings = web.settings;
    ServedSensor& sensor = web.sensor;
    // fanview-web says in its own words what it does: none of the viewer's
    // set-up lines, and a silent sensor is on the page, not a line per time-out.
    if (!openMulticastSocket(ReceiverLines::failuresOnly)) {
        std::cerr << "fanview-web: cannot join the sensor's group " << kMulticastGroup << ":" << kMulticastPort
                  << std::endl;
        return 1;
    }
    std::clog << "Listening to the sensor's group " << kMulticastGroup << ":" << kMulticastPort << std::endl;
    const Endpoints endpoints = everyEndpoint(web);
    WebServer server;
    LiveLoop loop{sensor, web.timing, server, anchorClocks(), settings.cameraDevice >= 0};
    startLiveHistory(sensor.history, settings.historySeconds);
    startTargetTrack(sensor.track, settings.trackMinutes);
    if (!startServing(server, web, endpoints)) {
        closeMulticastSocket();
        return 1;
    }
    if (loop.cameraOn) {
        CameraSettings camera;
        camera.deviceIndex = settings.cameraDevice;
        configureCameraPanel(camera, kCaptureDevice);
        openCameraPanel();
    }
    // Before the receiver's thread starts writing its own lines.
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    startReceiver();

    // 1. Take the next pair; number it, keep it in the history and its
    // header fields in the target's track. 2. Compose the mosaic. 3. Release
    // the pair. 4. Publish the mosaic, encoded while JPEGs are asked for. 5. Status, with the rate
    // from the pairs' arrival. 6. Calibration.
    while (runComposePass(loop)) {
    }

    stopServing(server, web);
    stopReceiver();  // up to one receive time-out and pause while the sensor is silent
    closeMulticastSocket();
    if (loop.cameraOn) closeCameraPanel();
    closeSendTimingLog(web.timing);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    WebSettings settings;
    CLI::App app("", "fanview-web");
    bindWebOptions(app, settings, endpointHelpText());
    const int status = answerToolCommandLine(app, argc, argv);
    if (status >= 0) return status;
    installStopSignalHandlers();
    WebState web(settings);
    web.run = newRunName();
    if (!settings.timingLogPath.empty() && !openSendTimingLog(web.timing, settings.timingLogPath)) {
        std::cerr << "fanview-web: cannot write the timing log " << settings.timingLogPath << std::endl;
        return 1;
    }
    if (!settings.capturePath.empty()) return serveCapture(web);
    return serveLive(web);
}
