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
#include "intake/unknown_senders.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"
#include "tools/common/ipv4_text.hpp"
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

// What a sensor's composition loop works with: its own thread, live only.
// Written once before the loop starts.
struct LiveLoop {
    ServedSensor& sensor;
    SendTiming& timing;
    WebServer& server;  // told of every frame published
    ClockAnchor anchor;  // the same for every sensor: their times agree
    bool cameraOn = false;  // this sensor's mosaics show the camera; its loop alone reads the device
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

// One pair from the sensor's ring to the browsers. False once a stop signal came.
bool runComposePass(LiveLoop& loop)
{
    ServedSensor& sensor = loop.sensor;
    PacketPair* pair = waitForPair(sensor.ring, keepWaitingForPair);
    if (pair == nullptr) return false;
    const FramePair shown = keepInHistory(loop, *pair);
    recordTrackPair(sensor.track,
                    PairSummary{shown.number, shown.seconds, shown.timeNs, shown.first, headerOf(pair->second)});
    const PacketHeader& first = shown.first;
    const int64_t arrival = pair->second.arrivalTicks;
    composeMosaic(loop, shown, *pair);
    releasePair(sensor.ring);  // the mosaic and the history hold everything from here on
    publishMosaic(loop, shown, arrival);
    noteMosaicShown(sensor.status, first.dataSetNumber, arrival, sensor.composition.composer.tables.geometry);
    addCalibrationRunPoint(sensor.calibration, first.targetSample, first.targetValue);
    return true;
}

// 1. Take the sensor's next pair; number it, keep it in the history and its
// header fields in the target's track. 2. Compose the mosaic. 3. Release
// the pair. 4. Publish the mosaic, encoded while JPEGs are asked for. 5.
// Status, with the rate from the pairs' arrival. 6. Calibration.
void runComposition(LiveLoop& loop)
{
    while (runComposePass(loop)) {
    }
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

// Shutdown: the streams' clients see them end, then the server stops.
void stopServing(WebServer& server, WebState& web)
{
    std::clog << "Stopping" << std::endl;
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) closeFrameStream(sensor->stream);
    stopWebServer(server);
}

void closeCaptures(WebState& web)
{
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) closeCaptureSource(sensor->capture);
}

// "a (127.0.0.2) and b (127.0.0.3)", or empty for the one sensor of every sender.
std::string namedSources(const WebState& web)
{
    if (web.settings.sensors.empty() && web.settings.captureSource.empty()) return "";
    std::vector<std::string> sources;
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors)
        sources.push_back(web.settings.sensors.empty() ? sensor->address : sensor->name + " (" + sensor->address + ")");
    return inWords(sources);
}

// Capture mode: no group, no receiver, no camera; the server's threads
// answer from each sensor's index of the file while this thread waits for
// the stop.
int serveCapture(WebState& web)
{
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) {
        std::string error;
        const uint32_t onlySource = sensor->address.empty() ? 0 : ipv4Bits(sensor->address);
        if (!openCaptureSource(sensor->capture, web.settings.capturePath, web.settings.serverThreads, error,
                               onlySource)) {
            std::cerr << "fanview-web: " << error << std::endl;
            closeCaptures(web);
            return 1;
        }
        sensor->source = capturePairSource(sensor->capture);
    }
    const Endpoints endpoints = everyEndpoint(web);
    WebServer server;
    if (!startServing(server, web, endpoints)) {
        closeCaptures(web);
        return 1;
    }
    const std::string sources = namedSources(web);
    if (!sources.empty()) std::clog << "Reviewing the pairs of " << sources << std::endl;
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    while (!stopSignalReceived()) std::this_thread::sleep_for(kStopPollInterval);
    stopServing(server, web);
    closeCaptures(web);
    closeSendTimingLog(web.timing);
    return 0;
}

void closeReceivers(WebState& web)
{
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) closeMulticastSocket(sensor->receiver);
}

// Every sensor's socket, joined for its own sender when it has one, and
// with --sensor the watch on the others. False, said why, when one fails.
bool joinGroup(WebState& web)
{
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) {
        if (openMulticastSocket(sensor->receiver, ReceiverLines::failuresOnly, sensor->address)) continue;
        std::cerr << "fanview-web: cannot join the sensor's group " << kMulticastGroup << ":" << kMulticastPort;
        if (!sensor->address.empty()) std::cerr << " for " << sensor->name << "'s sender " << sensor->address;
        std::cerr << std::endl;
        closeReceivers(web);
        return false;
    }
    if (web.settings.sensors.empty()) return true;
    std::vector<std::string> named;
    for (const SensorSetting& sensor : web.settings.sensors) named.push_back(sensor.address);
    if (openUnknownSenders(web.unknownSenders, named)) return true;
    std::cerr << "fanview-web: cannot watch the sensor's group " << kMulticastGroup << ":" << kMulticastPort
              << " for other senders" << std::endl;
    closeReceivers(web);
    return false;
}

// Live: each sensor's receiver fills its ring, and a thread of its own
// composes every pair; this thread waits for the stop.
int serveLive(WebState& web)
{
    const WebSettings& settings = web.settings;
    // fanview-web says in its own words what it does: none of the viewer's
    // set-up lines, and a silent sensor is on the page, not a line per time-out.
    if (!joinGroup(web)) return 1;
    const std::string sources = namedSources(web);
    std::clog << "Listening to the sensor's group " << kMulticastGroup << ":" << kMulticastPort
              << (sources.empty() ? "" : " for " + sources) << std::endl;
    const Endpoints endpoints = everyEndpoint(web);
    WebServer server;
    const ClockAnchor anchor = anchorClocks();
    std::vector<std::unique_ptr<LiveLoop>> loops;
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) {
        loops.push_back(std::make_unique<LiveLoop>(LiveLoop{*sensor, web.timing, server, anchor, sensor->cameraOn}));
        startLiveHistory(sensor->history, settings.historySeconds, anchor.utcNs);
        startTargetTrack(sensor->track, settings.trackMinutes);
    }
    if (!startServing(server, web, endpoints)) {
        closeReceivers(web);
        stopUnknownSenders(web.unknownSenders);
        return 1;
    }
    const bool cameraOn = settings.cameraDevice >= 0;
    if (cameraOn) {
        CameraSettings camera;
        camera.deviceIndex = settings.cameraDevice;
        configureCameraPanel(camera, kCaptureDevice);
        openCameraPanel();
    }
    // Before the receivers' threads start writing their own lines.
    std::clog << "Serving " << servedUrl(servedAddress(server)) << " (Ctrl+C stops)" << std::endl;
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) startReceiver(sensor->receiver);
    if (!settings.sensors.empty()) startUnknownSenders(web.unknownSenders);
    std::vector<std::thread> compositions;
    for (const std::unique_ptr<LiveLoop>& loop : loops)
        compositions.push_back(startThreadWithoutStopSignals([&loop = *loop] { runComposition(loop); }));

    // Each composition thread ends at the stop signal.
    for (std::thread& composition : compositions) composition.join();
    stopServing(server, web);
    // All asked first: together up to one receive time-out and pause while
    // the sensors are silent, not one for each.
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) askReceiverToStop(sensor->receiver);
    askUnknownSendersToStop(web.unknownSenders);
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) stopReceiver(sensor->receiver);
    closeReceivers(web);
    stopUnknownSenders(web.unknownSenders);
    if (cameraOn) closeCameraPanel();
    closeSendTimingLog(web.timing);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    WebSettings settings;
    CLI::App app("", "fanview-web");
    bindWebOptions(app, settings, endpointHelpText());
    CommandLineReading reading = readToolCommandLine(app, std::vector<std::string>(argv + 1, argv + argc));
    const std::string sensorProblem = reading.outcome == CommandLineOutcome::run ? checkSensorSettings(settings) : "";
    if (!sensorProblem.empty()) reading = {CommandLineOutcome::refused, sensorProblem};
    const int status = answerToolCommandLine(app, reading);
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
