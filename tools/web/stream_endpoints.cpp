// The live mosaic as a multipart JPEG stream: every client gets the JPEG
// the composition loop published once (frame_stream.hpp), which it encodes
// while the stream has clients; the transport sends each client the newest
// and a slow one skips.
#include <chrono>

#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// Network thread: the newest frame, whatever `lastSent`; never waits.
StreamPart newestMosaicPart(WebState& web, ServedSensor& sensor, uint64_t lastSent)
{
    const StreamFrame frame = waitForStreamFrame(sensor.stream, lastSent, std::chrono::milliseconds(0));
    StreamPart part;
    part.ended = frameStreamClosed(sensor.stream);
    part.bytes = frame.jpeg;
    part.sequence = frame.sequence;
    part.contentType = "image/jpeg";
    part.sent = [&web, sequence = frame.sequence, dataSet = frame.dataSetNumber, arrival = frame.arrivalTicks] {
        noteFrameSent(web.timing, sequence, dataSet, arrival);
    };
    return part;
}

Reply serveStream(WebState& web, ServedSensor& sensor)
{
    // A newcomer gets the picture of the moment, encoded now when nobody
    // watched before it.
    NewestPair newest;
    if (newestPair(sensor.source, newest)) newestStreamJpeg(sensor.composition, sensor.stream, newest.number);
    return streamReply([&web, &sensor](uint64_t lastSent) { return newestMosaicPart(web, sensor, lastSent); },
                       [&sensor](int clients) {
                           noteFrameStreamClients(sensor.stream, clients);
                           noteStreamClients(sensor.status, clients);
                       });
}

}  // namespace

void registerStreamEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/stream.mjpg", "", "the live mosaic as a multipart JPEG stream",
                         perSensor(web, [&web](ServedSensor& sensor, const Request&) { return serveStream(web, sensor); })});
}
