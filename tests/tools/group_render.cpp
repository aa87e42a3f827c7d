// Test helper: renders the pairs it receives on the sensor's group straight
// away, with no capture file in between, named as fanview-render names them.
//   group_render OUT COUNT SECONDS
// Joins the group, prints "Listening", keeps COUNT datagrams (or what came
// within SECONDS), then pairs and renders them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "display/camera_panel.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"
#include "platform/udp_socket.hpp"
#include "tools/render/encoding_pipeline.hpp"
#include "tools/render/mosaic_output.hpp"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: group_render OUT COUNT SECONDS\n";
        return 2;
    }
    const size_t count = std::strtoul(argv[2], nullptr, 10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));

    const SocketHandle socketHandle = openMulticastReceiver(kMulticastGroup, kMulticastPort, 200, false);
    if (socketHandle == kNoSocket) return 1;
    std::cerr << "Listening" << std::endl;

    // Keep the datagrams first: rendering while receiving could fall behind.
    std::vector<std::vector<uint8_t>> datagrams;
    auto buffer = std::make_unique<PacketBuffer>();
    while (datagrams.size() < count && std::chrono::steady_clock::now() < deadline) {
        const ReceiveResult result = receiveDatagram(socketHandle, buffer->bytes, kPacketCapacity);
        if (result.status == ReceiveStatus::received)
            datagrams.emplace_back(buffer->bytes, buffer->bytes + result.length);
    }
    closeSocket(socketHandle);

    MosaicOutput output;
    std::string error;
    if (!openMosaicOutput(output, argv[1], 1.0, error)) {
        std::cerr << "group_render: " << error << std::endl;
        return 1;
    }
    auto pair = std::make_unique<PacketPair>();
    PairSequence sequence;
    uint64_t rendered = 0;
    EncodingPipeline encoding;
    startEncoding(encoding, output, 1);  // on this thread
    for (const std::vector<uint8_t>& datagram : datagrams) {
        if (takeDatagram(sequence, *pair, datagram.data(), datagram.size()) != PairStep::complete) continue;
        buildMosaic(*pair, blackPanel);
        if (!queueMosaic(encoding, viewerMosaic(), rendered++, headerOf(pair->first).dataSetNumber, error) ||
            !finishEncoding(encoding, error)) {
            std::cerr << "group_render: " << error << std::endl;
            return 1;
        }
    }
    std::cerr << "Received " << datagrams.size() << " datagrams, rendered " << rendered << " pairs" << std::endl;
    return 0;
}
