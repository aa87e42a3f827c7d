#include "tools/sim/sim_options.hpp"

#include <sstream>

#include "intake/packet.hpp"
#include "tools/common/ipv4_text.hpp"

namespace {

// Ties a fault to its option. The enumerator, not the position in the table, selects the slot in
// SimOptions::faults, so reordering entries changes only the order in which the options are added.
struct FaultOption {
    Fault fault;
    const char* name;
    const char* effect;  // its line of --help
};

// In the order of the Fault enumeration.
const FaultOption kFaultOptions[kFaultCount] = {
    {Fault::dropFirst, "--drop-first", "the first packet is not sent"},
    {Fault::dropSecond, "--drop-second", "the second packet is not sent"},
    {Fault::shortFirst, "--short-first", "the first packet is cut to 10 bytes (less than a header)"},
    {Fault::shortSecond, "--short-second", "the second packet is cut to 10 bytes (less than a header)"},
    {Fault::headerOnlyFirst, "--header-only-first", "the first packet is cut to its 19-byte header"},
    {Fault::headerOnlySecond, "--header-only-second", "the second packet is cut to its 19-byte header"},
    {Fault::oversizedBlock, "--oversized-block",
     "both headers announce one beam more than the datagrams carry\n"
     "(beams x samples may then exceed one datagram:\n"
     "every datagram is cut to 65507 bytes)"},
    {Fault::nanAngle, "--nan-angle", "both headers carry a half angle that is not a number"},
    {Fault::infAngle, "--inf-angle", "both headers carry an infinite half angle"},
    {Fault::zeroBeams, "--zero-beams", "both headers carry beamCount 0; the datagrams are header-only"},
    {Fault::zeroSamples, "--zero-samples", "both headers carry sampleCount 0; the datagrams are header-only"},
};

// The group, port and numbering are written out as text here and do not follow the constants used
// for sending, so a change there has to be repeated here.
const char* const kSummary =
    "Plays the sensor: sends every data set as a pair of UDP datagrams to\n"
    "239.0.0.1:6001, first packet (pairPosition 0) then second packet\n"
    "(pairPosition 1), data set numbers counting up from 0 and wrapping 255 -> 0.\n";

const char* const kNotes =
    "19 + beams x samples must fit in one datagram of 65507 bytes.\n"
    "\n"
    "The scene: a seabed seen from above, dark water down to a bottom range that\n"
    "grows towards the edges of the fan, then a textured return fading with range,\n"
    "under multiplicative speckle; one bright target blob moving smoothly in beam\n"
    "and range. Both packets show the same scene and target with their own speckle.\n"
    "targetBeam and targetSample give where the target is drawn; targetValue is\n"
    "Y = a * e^(b * X) of X = targetSample with a few percent of noise, and a and b\n"
    "are printed at start. The same --seed gives the same datagrams.\n"
    "\n"
    "Fault injection, for tests of a receiver. Each fault option takes N, a whole\n"
    "number of at least 1: every Nth pair sent (the Nth, 2Nth, ...; counting from\n"
    "0, pairs N-1, 2N-1, ..., data set numbers wrapping at 256); or P, a fraction\n"
    "between 0 and 1: each pair with probability P, drawn from the seed. Faults\n"
    "that hit the same pair all apply; a dropped packet is not sent at all.\n";

const char* const kExitStatuses =
    "  0  --count pairs sent, or stopped by Ctrl+C or SIGTERM\n"
    "  1  the sending socket could not be opened (or not bound to --source) or\n"
    "     a send failed\n";

// N: every Nth pair; P: a probability per pair, strictly between 0 and 1.
bool readFaultRule(const std::string& word, FaultRule& rule)
{
    // The whole number is tried first, so "1" means every pair and not a probability. "5" gives
    // {5, 0.0}, which faultHits turns into pairs 4, 9, 14 and so on. The upper bound of UINT32_MAX
    // keeps the cast below lossless.
    uint64_t every = 0;
    if (readWholeNumber(word, 1, UINT32_MAX, every)) {
        rule = {static_cast<uint32_t>(every), 0.0};
        return true;
    }
    double probability = 0.0;
    if (readRealNumber(word, probability) && probability > 0.0 && probability < 1.0) {
        // everyNth must be 0 here, because faultHits looks at it first and reaches the probability
        // only when it is 0.
        rule = {0, probability};
        return true;
    }
    // "0" and "1.5" end here, and `rule` keeps what it held before.
    return false;
}

void bindSimOptions(CLI::App& app, SimOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses, kNotes);
    app.add_option("--rate", options.rate, "pairs per second (default 15; up to 100000)")
        ->type_name("R")
        ->check(realNumberWhere([](double r) { return r > 0.0 && r <= 100000.0; },
                                "pairs per second, more than 0 and at most 100000"));
    app.add_option("--count", options.count, "pairs to send, then stop (default: until Ctrl+C or SIGTERM)")
        ->type_name("N")
        ->check(wholeNumberIn(1, INT64_MAX, "a whole number of pairs, at least 1"));
    app.add_option("--beams", options.beams, "beams, image rows (default 128; 1 to 65535)")
        ->type_name("N")
        ->check(wholeNumberIn(1, 65535, "a whole number from 1 to 65535"));
    app.add_option("--samples", options.samples, "range samples per beam, image columns (default 500; 1 to 65535)")
        ->type_name("N")
        ->check(wholeNumberIn(1, 65535, "a whole number from 1 to 65535"));
    app.add_option("--half-angle", options.halfAngleDeg,
                   "half the opening angle in degrees (default 65; above 0, at most 90)")
        ->type_name("D")
        ->check(realNumberWhere([](double d) { return d > 0.0 && d <= 90.0; }, "degrees, more than 0 and at most 90"));
    app.add_option("--seed", options.seed, "scene, speckle, target level and fault draws (default 1)")
        ->type_name("N")
        ->check(wholeNumberIn(0, UINT64_MAX, "a whole number from 0 to 18446744073709551615"));
    app.add_option("--ttl", options.ttl, "multicast hops (default 0: host-local, never leaves this host)")
        ->type_name("N")
        ->check(wholeNumberIn(0, 255, "a whole number of hops from 0 to 255"));
    app.add_option("--source", options.source,
                   "send from this address of this host's (default:\n"
                   "the system's choice): one of several sensors on\n"
                   "one group")
        ->type_name("ADDRESS")
        ->check(wordWhere(isIpv4Literal, kIpv4Expected));
    const CLI::Validator faultRule = wordWhere(
        [](const std::string& word) {
            FaultRule rule;
            return readFaultRule(word, rule);
        },
        "a whole number N of at least 1 (every Nth pair) or a fraction between 0 and 1 (a probability per pair)");
    for (const FaultOption& fault : kFaultOptions) {
        FaultRule& rule = options.faults[static_cast<int>(fault.fault)];
        app.add_option_function<std::string>(
               fault.name, [&rule](const std::string& word) { readFaultRule(word, rule); }, fault.effect)
            ->type_name("N|P")
            ->check(faultRule)
            ->group("Fault injection");
    }
}

// Tells whether the fault was requested at all; faultHits decides whether it strikes a given pair.
bool faultIsOn(const SimOptions& options, Fault fault)
{
    const FaultRule& rule = options.faults[static_cast<int>(fault)];
    return rule.everyNth != 0 || rule.probability > 0.0;
}

}  // namespace

CommandLineReading readSimOptions(CLI::App& app, const std::vector<std::string>& args, SimOptions& options)
{
    bindSimOptions(app, options);
    CommandLineReading reading = readToolCommandLine(app, args);
    // Help and refusals go back unchanged; the size check is meaningful only for a command line
    // that was accepted.
    if (reading.outcome != CommandLineOutcome::run) return reading;
    // Only a datagram that cannot be sent whole is refused; a header that
    // announces more than it carries is what --oversized-block asks for.
    const uint64_t datagramSize = kPacketHeaderSize + static_cast<uint64_t>(options.beams) * options.samples;
    // The defaults give 19 + 128 x 500 = 64019 bytes and pass; 128 x 512 gives 65555 and is
    // refused. The 64-bit product matters, since 65535 x 65535 does not fit in an int. With the
    // oversized fault on, buildPair cuts the image block to the limit for every pair, including
    // those the fault does not hit.
    if (datagramSize > kMaxUdpPayload && !faultIsOn(options, Fault::oversizedBlock)) {
        std::ostringstream message;
        message << "--beams " << options.beams << " and --samples " << options.samples << " make a datagram of "
                << datagramSize << " bytes, more than " << kMaxUdpPayload
                << " (19 + beams x samples must fit; --oversized-block allows it)";
        return {CommandLineOutcome::refused, message.str()};
    }
    return reading;
}

// The local app is needed only while reading; the results live on in `options`. `error` is written
// only for a refusal and is left alone on run and help.
ParseOutcome parseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    CLI::App app("", "fanview-sim");
    const CommandLineReading reading = readSimOptions(app, args, options);
    switch (reading.outcome) {
    case CommandLineOutcome::run:
        return ParseOutcome::run;
    case CommandLineOutcome::help:
        return ParseOutcome::help;
    case CommandLineOutcome::refused:
        break;
    }
    error = reading.text;
    return ParseOutcome::invalid;
}

// Nothing is parsed here: the options object exists only to give the bindings something to refer
// to while the help is formatted.
std::string simUsage()
{
    SimOptions options;
    CLI::App app("", "fanview-sim");
    bindSimOptions(app, options);
    return app.help();
}
