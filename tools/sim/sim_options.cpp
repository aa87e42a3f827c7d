#include "tools/sim/sim_options.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "intake/packet.hpp"

namespace {

struct FaultOption {
    Fault fault;
    const char* name;
    const char* effect;  // one line of --help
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
     "                            (beams x samples may then exceed one datagram:\n"
     "                            every datagram is cut to 65507 bytes)"},
    {Fault::nanAngle, "--nan-angle", "both headers carry a half angle that is not a number"},
    {Fault::infAngle, "--inf-angle", "both headers carry an infinite half angle"},
    {Fault::zeroBeams, "--zero-beams", "both headers carry beamCount 0; the datagrams are header-only"},
    {Fault::zeroSamples, "--zero-samples", "both headers carry sampleCount 0; the datagrams are header-only"},
};

bool isDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal whole number within [low, high]; no sign, blanks or trailing text.
bool parseWhole(const std::string& text, uint64_t low, uint64_t high, uint64_t& value)
{
    if (!isDigits(text)) return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// A finite decimal number, nothing after it.
bool parseReal(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

std::string badValue(const std::string& name, const std::string& expected, const std::string& text)
{
    return name + ": expected " + expected + ", got \"" + text + "\"";
}

bool parseFaultRule(const std::string& text, FaultRule& rule)
{
    uint64_t every = 0;
    if (parseWhole(text, 1, UINT32_MAX, every)) {
        rule = {static_cast<uint32_t>(every), 0.0};
        return true;
    }
    double probability = 0.0;
    if (!isDigits(text) && parseReal(text, probability) && probability > 0.0 && probability < 1.0) {
        rule = {0, probability};
        return true;
    }
    return false;
}

// One "--name value"; false with `error` set when the name or value is bad.
bool applyOption(const std::string& name, const std::string& text, SimOptions& options, std::string& error)
{
    uint64_t whole = 0;
    double real = 0.0;
    if (name == "--rate") {
        if (!parseReal(text, real) || real <= 0.0 || real > 100000.0) {
            error = badValue(name, "pairs per second, more than 0 and at most 100000", text);
            return false;
        }
        options.rate = real;
    } else if (name == "--count") {
        if (!parseWhole(text, 1, INT64_MAX, whole)) {
            error = badValue(name, "a whole number of pairs, at least 1", text);
            return false;
        }
        options.count = static_cast<int64_t>(whole);
    } else if (name == "--beams" || name == "--samples") {
        if (!parseWhole(text, 1, 65535, whole)) {
            error = badValue(name, "a whole number from 1 to 65535", text);
            return false;
        }
        (name == "--beams" ? options.beams : options.samples) = static_cast<int>(whole);
    } else if (name == "--half-angle") {
        if (!parseReal(text, real) || real <= 0.0 || real > 90.0) {
            error = badValue(name, "degrees, more than 0 and at most 90", text);
            return false;
        }
        options.halfAngleDeg = static_cast<float>(real);
    } else if (name == "--seed") {
        if (!parseWhole(text, 0, UINT64_MAX, whole)) {
            error = badValue(name, "a whole number from 0 to 18446744073709551615", text);
            return false;
        }
        options.seed = whole;
    } else if (name == "--ttl") {
        if (!parseWhole(text, 0, 255, whole)) {
            error = badValue(name, "a whole number of hops from 0 to 255", text);
            return false;
        }
        options.ttl = static_cast<int>(whole);
    } else {
        for (const FaultOption& option : kFaultOptions) {
            if (name != option.name) continue;
            if (!parseFaultRule(text, options.faults[static_cast<int>(option.fault)])) {
                error = badValue(name,
                                 "a whole number N of at least 1 (every Nth pair) or a fraction "
                                 "between 0 and 1 (a probability per pair)",
                                 text);
                return false;
            }
            return true;
        }
        error = "unknown option \"" + name + "\"";
        return false;
    }
    return true;
}

bool faultIsOn(const SimOptions& options, Fault fault)
{
    const FaultRule& rule = options.faults[static_cast<int>(fault)];
    return rule.everyNth != 0 || rule.probability > 0.0;
}

}  // namespace

const char* faultOptionName(Fault fault) { return kFaultOptions[static_cast<int>(fault)].name; }

ParseOutcome parseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") return ParseOutcome::help;
        if (arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument \"" + arg + "\"";
            return ParseOutcome::invalid;
        }
        std::string name = arg;
        std::string value;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value";
            return ParseOutcome::invalid;
        }
        if (!applyOption(name, value, options, error)) return ParseOutcome::invalid;
    }
    // Only a datagram that cannot be sent whole is refused; a header that
    // announces more than it carries is what --oversized-block asks for.
    const uint64_t datagramSize = kPacketHeaderSize + static_cast<uint64_t>(options.beams) * options.samples;
    if (datagramSize > kMaxUdpPayload && !faultIsOn(options, Fault::oversizedBlock)) {
        std::ostringstream message;
        message << "--beams " << options.beams << " and --samples " << options.samples << " make a datagram of "
                << datagramSize << " bytes, more than " << kMaxUdpPayload
                << " (19 + beams x samples must fit; --oversized-block allows it)";
        error = message.str();
        return ParseOutcome::invalid;
    }
    return ParseOutcome::run;
}

std::string simUsage()
{
    std::ostringstream text;
    text << "Usage: fanview-sim [OPTION]...\n"
            "Plays the sensor: sends every data set as a pair of UDP datagrams to\n"
            "239.0.0.1:6001, first packet (pairPosition 0) then second packet\n"
            "(pairPosition 1), data set numbers counting up from 0 and wrapping 255 -> 0.\n"
            "\n"
            "  --rate R                  pairs per second (default 15; up to 100000)\n"
            "  --count N                 pairs to send, then stop (default: until Ctrl+C or SIGTERM)\n"
            "  --beams N                 beams, image rows (default 128; 1 to 65535)\n"
            "  --samples N               range samples per beam, image columns (default 500; 1 to 65535)\n"
            "  --half-angle D            half the opening angle in degrees (default 65; above 0, at most 90)\n"
            "  --seed N                  scene, speckle, target level and fault draws (default 1)\n"
            "  --ttl N                   multicast hops (default 0: host-local, never leaves this host)\n"
            "  --help                    this text\n"
            "\n"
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
            "Fault injection, for tests of a receiver. Each option takes N or P:\n"
            "  N, a whole number of at least 1: every Nth pair sent (the Nth, 2Nth, ...;\n"
            "     counting from 0, pairs N-1, 2N-1, ..., data set numbers wrapping at 256);\n"
            "  P, a fraction between 0 and 1: each pair with probability P, drawn from the seed.\n"
            "Faults that hit the same pair all apply; a dropped packet is not sent at all.\n";
    for (const FaultOption& option : kFaultOptions) {
        std::string name = std::string("  ") + option.name + " N|P";
        name.resize(28, ' ');
        text << name << option.effect << "\n";
    }
    return text.str();
}
