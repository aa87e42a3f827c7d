#include "tools/render/array_export.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "intake/packet.hpp"
#include "tools/render/pair_arrays.hpp"
#include "tools/traffic/capture_pairing.hpp"
#include "tools/traffic/sensor_traffic.hpp"

namespace {

// Beside OUT, so the rename stays on one file system; the process id keeps
// two exports to the same name apart.
std::string partialName(const std::string& out) { return out + ".partial-" + std::to_string(::getpid()); }

std::string stretchText(const ArrayExportRequest& request)
{
    const std::string from = request.from ? std::to_string(*request.from) : "the first";
    const std::string to = request.to ? std::to_string(*request.to) : "the last";
    return "pairs " + from + " to " + to;
}

// The pairs the capture holds cover the stretch asked for.
bool stretchHeld(const ArrayExportRequest& request, uint64_t held)
{
    return (!request.from || *request.from < held) && (!request.to || *request.to < held);
}

}  // namespace

int exportCaptureArrays(const ArrayExportRequest& request)
{
    const char* tool = request.tool;
    SensorTraffic traffic;
    if (!openSensorTrafficFor(tool, traffic, request.path, request.onlySource)) return 1;
    const std::string partial = partialName(request.out);
    PairArraysSettings settings;
    settings.source = std::filesystem::path(request.path).filename().string();
    settings.compress = request.compress;
    PairArrays arrays;
    std::string error;
    // Made first by the C library, whose errno names the reason plainly
    // (no such folder, permission denied); the HDF5 library then takes it over.
    std::FILE* made = std::fopen(partial.c_str(), "wb");
    if (made == nullptr) {
        std::perror((std::string(tool) + ": cannot write " + request.out).c_str());
        closeSensorTraffic(traffic);
        return 1;
    }
    std::fclose(made);
    bool written = createPairArrays(arrays, partial, settings, error);

    auto pair = std::make_unique<PacketPair>();
    CapturePairing pairing;
    SensorDatagram datagram;
    uint64_t exported = 0;
    const uint64_t from = request.from.value_or(0);
    // Next datagram; pair rules, with the receiver's message for a dropped
    // packet; a whole pair in the stretch into the file; stop after its end.
    while (written && nextSensorDatagram(traffic, datagram)) {
        const PairStep step = pairDatagram(pairing, *pair, datagram);
        if (const char* message = pairStepMessage(step)) std::clog << message << std::endl;
        if (step != PairStep::complete) continue;
        const uint64_t number = pairing.counts.steps.complete - 1;  // fanview-render's numbering
        if (number < from) continue;
        const ArrayPair row{number,
                            pairing.sequence.openedNs,
                            datagram.timeNs,
                            pair->first.bytes,
                            static_cast<size_t>(pair->first.length),
                            pair->second.bytes,
                            static_cast<size_t>(pair->second.length)};
        written = appendPairArrays(arrays, row, error);
        exported += written ? 1 : 0;
        if (request.to && number == *request.to) break;
    }
    finishPairing(pairing);
    written = closePairArrays(arrays, error) && written;

    int status = 0;
    if (!written) {
        std::cerr << tool << ": cannot write " << request.out << ": " << error << std::endl;
        status = 1;
    }
    if (!traffic.damage.empty()) reportDamage(tool, request.path, traffic);
    printPairingSummary("exported", exported, pairing.counts, traffic.counts);
    closeSensorTraffic(traffic);
    const uint64_t held = pairing.counts.steps.complete;
    if (status == 0 && traffic.counts.datagrams == 0) {
        reportNoSensorDatagrams(tool, request.path, traffic.counts, traffic.onlySource);
        status = 1;
    } else if (status == 0 && !stretchHeld(request, held)) {
        std::cerr << tool << ": " << stretchText(request) << " are outside " << request.path << ", which holds "
                  << (held == 0 ? "no pairs" : "pairs 0 to " + std::to_string(held - 1)) << "; nothing written"
                  << std::endl;
        status = 1;
    }
    if (status == 0 && std::rename(partial.c_str(), request.out.c_str()) != 0) {
        std::perror((std::string(tool) + ": cannot write " + request.out).c_str());
        status = 1;
    }
    if (status != 0) std::remove(partial.c_str());
    return status;
}
