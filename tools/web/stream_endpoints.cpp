// The live mosaic as a multipart JPEG stream: every client gets the JPEG
// the composition loop published once (frame_stream.hpp); the transport
// sends each client the newest and a slow one skips.
#include <chrono>

#include "tools/web/frame_stream.hpp"
#include "tools/web/send_timing.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_status.hpp"

namespace {

// Network thread: the newest frame, whatever `lastSent`; never waits.
StreamPart newestMosaicPart(uint64_t lastSent)
{
    const StreamFrame frame = waitForStreamFrame(lastSent, std::chrono::milliseconds(0));
    StreamPart part;
    part.ended = frameStreamClosed();
    part.bytes = frame.jpeg;
    part.sequence = frame.sequence;
    part.contentType = "image/jpeg";
    part.sent = [sequence = frame.sequence, dataSet = frame.dataSetNumber, arrival = frame.arrivalTicks] {
        noteFrameSent(sequence, dataSet, arrival);
    };
    return part;
}

Reply serveStream(const Request&) { return streamReply(newestMosaicPart, noteStreamClients); }

}  // namespace

void registerStreamEndpoints(Endpoints& endpoints)
{
    endpoints.push_back({"GET", "/stream.mjpg", "", "the live mosaic as a multipart JPEG stream", serveStream});
}
