// The live mosaic as a multipart JPEG stream: every client gets the JPEG
// the composition loop published once (frame_stream.hpp), which it encodes
// while the stream has clients; the transport sends each client the newest
// and a slow one skips.
#include <chrono>

#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// Network thread: the newest frame, whatever `lastSent`; never waits.
StreamPart newestMosaicPart(WebState& web, uint64_t lastSent)
{
    const StreamFrame frame = waitForStreamFrame(web.sensor.stream, lastSent, std::chrono::milliseconds(0));
    StreamPart part;
    part.ended = frameStreamClosed(web.sensor.stream);
    part.bytes = frame.jpeg;
    part.sequence = frame.sequence;
    part.contentType = "image/jpeg";
    part.sent = [&web, sequence = frame.sequence, dataSet = frame.dataSetNumber, arrival = frame.arrivalTicks] {
        noteFrameSent(web.timing, sequence, dataSet, arrival);
    };
    return part;
}

}  // namespace

void registerStreamEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/stream.mjpg", "", "the live mosaic as a multipart JPEG stream", [&web](const Request&) {
                             // A newcomer gets the picture of the moment, encoded now when
                             // nobody watched before it.
                             NewestPair newest;
                             if (newestPair(web.sensor.source, newest))
                                 newestStreamJpeg(web.sensor.composition, web.sensor.stream, newest.number);
                             return streamReply([&web](uint64_t lastSent) { return newestMosaicPart(web, lastSent); },
                                                [&web](int clients) {
                                                    noteFrameStreamClients(web.sensor.stream, clients);
                                                    noteStreamClients(web.sensor.status, clients);
                                                });
                         }});
}
