// Command line of fanview-sim: what to send, how fast, and which faults to
// inject. Parsing (tools/common/command_line.hpp) is separate from main so
// that it can be tested without a socket.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/command_line.hpp"

// Length of a datagram cut short on purpose: less than the 19-byte header.
constexpr int kShortDatagramSize = 10;

// Deliberate damage to the stream, for tests of the receiving side.
enum class Fault {
    dropFirst,         // the first packet is not sent
    dropSecond,        // the second packet is not sent
    shortFirst,        // the first packet is cut to kShortDatagramSize bytes
    shortSecond,       // the second packet is cut to kShortDatagramSize bytes
    headerOnlyFirst,   // the first packet is cut to its 19-byte header
    headerOnlySecond,  // the second packet is cut to its 19-byte header
    oversizedBlock,    // both headers announce one beam more than the datagrams carry
    nanAngle,          // both headers carry a half angle that is not a number
    infAngle,          // both headers carry an infinite half angle
    zeroBeams,         // both headers carry beamCount 0; datagrams are header-only
    zeroSamples,       // both headers carry sampleCount 0; datagrams are header-only
};
constexpr int kFaultCount = 11;

// Which pairs a fault hits, counting pairs sent from 0. Off when both are 0.
struct FaultRule {
    uint32_t everyNth = 0;     // pairs N-1, 2N-1, ...: the Nth, 2Nth, ... pair sent
    double probability = 0.0;  // each pair independently, drawn from the seed
};

struct SimOptions {
    double rate = 15.0;         // pairs per second
    int64_t count = -1;         // pairs to send; -1 until stopped
    int beams = 128;            // image rows
    int samples = 500;          // image columns (range samples per beam)
    float halfAngleDeg = 65.0f; // half the opening angle, degrees
    uint64_t seed = 1;
    int ttl = 0;                // multicast hops; 0 never leaves this host
    std::string source;         // --source: the address to send from; empty: the system's choice
    std::array<FaultRule, kFaultCount> faults{};
};

// Binds every option of `app` (named fanview-sim) to `options`, reads the
// words after the program's name and checks that a datagram fits.
CommandLineReading readSimOptions(CLI::App& app, const std::vector<std::string>& args, SimOptions& options);

enum class ParseOutcome { run, help, invalid };

// The same without a program around it. On `invalid`, `error` says which
// option and why.
ParseOutcome parseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

// The --help text.
std::string simUsage();
