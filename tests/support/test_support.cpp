#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

#include "intake/packet.hpp"
#include "outputs/frame_rate_meter.hpp"
#include "platform/udp_socket.hpp"

GroupSender::GroupSender() : socketHandle(openMulticastSender(0))
{
    if (socketHandle == kNoSocket) ADD_FAILURE() << "cannot open a sending socket: " << lastSocketError();
}

GroupSender::GroupSender(const char* fromAddress) : GroupSender()
{
    if (socketHandle != kNoSocket && !bindSender(socketHandle, fromAddress))
        ADD_FAILURE() << "cannot send from " << fromAddress << ": " << lastSocketError();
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
