/*
 * Builds datagrams and packet buffers for the tests, and lets them send to the multicast group,
 * capture output and set the frame-rate meter. A header from pairHeader goes to makePacket, whose
 * bytes can then be loaded with fillPacket or sent through a GroupSender. The two capture classes
 * swap something global, a stream's buffer or descriptor 2, and put it back when they end, so
 * captures of the same stream must end in the reverse order of their start.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>

#include "intake/packet.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "platform/udp_socket.hpp"

std::vector<uint8_t> makePacket(const PacketHeader& header, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> datagram(kPacketHeaderSize);
    encodeHeader(header, datagram.data());
    // An empty image asks for filler of the size the header calls for. It starts at the data set
    // number and rises by 7 modulo 256: data set 3 gives 3, 10, 17.
    if (image.empty()) {
        const uint64_t length = imageBlockSize(header);
        for (uint64_t i = 0; i < length; ++i) datagram.push_back(static_cast<uint8_t>(i * 7 + header.dataSetNumber));
    } else {
        datagram.insert(datagram.end(), image.begin(), image.end());
    }
    return datagram;
}

PacketHeader pairHeader(uint8_t number, uint8_t position, uint16_t beams, uint16_t samples)
{
    PacketHeader header;
    header.dataSetNumber = number;
    header.pairPosition = position;
    header.beamCount = beams;
    header.sampleCount = samples;
    header.halfAngleDeg = 45.0f;
    header.targetValue = 1000u + number;
    header.targetBeam = 1;
    // The remainder keeps the target inside the beam: number 12 with 10 samples gives sample 2.
    // `samples` must not be 0.
    header.targetSample = static_cast<uint16_t>(number % samples);
    return header;
}

void fillPacket(PacketBuffer& packet, const std::vector<uint8_t>& bytes)
{
    // data() of an empty vector may be null, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(packet.bytes, bytes.data(), bytes.size());
    packet.length = static_cast<int32_t>(bytes.size());
}

GroupSender::GroupSender() : socketHandle(openMulticastSender(0))
{
    if (socketHandle == kNoSocket) ADD_FAILURE() << "cannot open a sending socket: " << lastSocketError();
}

GroupSender::~GroupSender() { closeSocket(socketHandle); }

void GroupSender::send(const std::vector<uint8_t>& datagram)
{
    EXPECT_TRUE(sendDatagram(socketHandle, kMulticastGroup, kMulticastPort, datagram.data(), datagram.size()));
}

StreamCapture::StreamCapture(std::ostream& s) : stream(s), saved(s.rdbuf(captured.rdbuf())) {}

StreamCapture::~StreamCapture() { stream.rdbuf(saved); }

StandardErrorCapture::StandardErrorCapture() : file(std::tmpfile()), saved(dup(2))
{
    // Flushed before the switch, so text buffered earlier goes to the real descriptor 2 and not
    // into the file.
    std::fflush(stderr);
    dup2(fileno(file), 2);
}

StandardErrorCapture::~StandardErrorCapture()
{
    restore();
    std::fclose(file);
}

std::string StandardErrorCapture::text()
{
    restore();
    std::string all;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
    return all;
}

void StandardErrorCapture::restore()
{
    // text() and the destructor both come here; -1 marks that an earlier call has done the work.
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void setFrameRateMeterTo(float fps)
{
    // One update from a reset gives rate / 1.99 in float arithmetic: step the
    // rate a float at a time until that lands on `fps` exactly.
    float rate = fps * 1.99f;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Each try starts from a reset, because the meter's value also depends on earlier updates.
        resetFrameRateMeter();
        if (fps == 0.0f) return;
        updateFrameRateMeter(static_cast<double>(rate), 1);
        const float reached = smoothedFrameRate();
        if (reached == fps) return;
        rate = std::nextafter(rate, reached < fps ? 1e30f : 0.0f);
    }
    ADD_FAILURE() << "the frame-rate meter cannot show exactly " << fps;
}
