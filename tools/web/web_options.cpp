#include "tools/web/web_options.hpp"

#include <cstdint>

#include "tools/traffic/command_line.hpp"

const char* const kWebUsage =
    "usage: fanview-web [--listen HOST:PORT] [--camera N] [OPTIONS]\n"
    "Joins 239.0.0.1:6001 as fanview does, composes every pair into the\n"
    "viewer's mosaic and serves it to browsers:\n"
    "  /              the live mosaic, the link's health, a calibration run\n"
    "  /stream.mjpg   the mosaic as a multipart JPEG stream\n"
    "  /snapshot.png  the current mosaic, lossless\n"
    "  /status        the status figures as JSON\n"
    "  /calib.csv     the calibration run, as fanview writes calib.csv\n"
    "Options:\n"
    "  --listen HOST:PORT  address to serve on (127.0.0.1:8080); HOST is an\n"
    "                      IPv4 address, 0.0.0.0 serves on every interface\n"
    "  --camera N          show capture device N in the camera panel (black\n"
    "                      without this option)\n"
    "  --timing-log FILE   write the times of every JPEG encoded and sent to\n"
    "                      FILE (benchmarks)\n"
    "Against floods of connections, so one client cannot starve the rest:\n"
    "  --max-clients N     requests answered and streams watched at once\n"
    "                      (32); one more gets 503\n"
    "  --heads-per-address N\n"
    "                      connections from one client address still\n"
    "                      sending their request head (16); more are closed\n"
    "                      at once. Streams and answered requests do not\n"
    "                      count, so the users of one SSH tunnel are not\n"
    "                      refused\n"
    "  --pending-heads N   the same over every address (256); beyond it the\n"
    "                      oldest is closed for the newcomer\n"
    "  --head-deadline MS  time from a connection's accept to the end of its\n"
    "                      request head (5000); a head sent slowly is cut off\n"
    "  --write-timeout MS  longest wait for a client to take a write (5000);\n"
    "                      a stream client that stops reading is dropped\n"
    "  -h, --help          this text\n"
    "Exit status: 0 after Ctrl+C or SIGTERM, 1 when the group cannot be\n"
    "joined or the address cannot be served, 2 for a bad command line.\n";

namespace {

// The field an option sets, or nullptr when `arg` is not one of the limits.
int* limitOption(const std::string& arg, GuardLimits& limits)
{
    if (arg == "--max-clients") return &limits.maxClients;
    if (arg == "--heads-per-address") return &limits.headsPerAddress;
    if (arg == "--pending-heads") return &limits.pendingHeads;
    if (arg == "--head-deadline") return &limits.headDeadlineMs;
    if (arg == "--write-timeout") return &limits.writeTimeoutMs;
    return nullptr;
}

}  // namespace

WebCommand parseWebOptions(int argc, char** argv, WebOptions& options, std::string& error)
{
    WebOptions parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return WebCommand::help;
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int* limit = limitOption(arg, parsed.limits);
        if (arg != "--listen" && arg != "--camera" && arg != "--timing-log" && limit == nullptr) {
            error = "unknown option \"" + arg + "\"";
            return WebCommand::refused;
        }
        if (value == nullptr) {
            error = arg + " needs a value";
            return WebCommand::refused;
        }
        ++i;
        if (arg == "--listen") {
            if (!parseListenAddress(value, parsed.listen)) {
                error = std::string("--listen: expected HOST:PORT with an IPv4 address and a port 1-65535, got \"") +
                        value + "\"";
                return WebCommand::refused;
            }
        } else if (arg == "--camera") {
            uint64_t device = 0;
            if (!parseCount(value, 0, 1023, device)) {
                error = std::string("--camera: expected a device number 0-1023, got \"") + value + "\"";
                return WebCommand::refused;
            }
            parsed.cameraDevice = static_cast<int>(device);
        } else if (limit != nullptr) {
            uint64_t number = 0;
            if (!parseCount(value, 1, 1000000, number)) {
                error = arg + ": expected a whole number 1-1000000, got \"" + value + "\"";
                return WebCommand::refused;
            }
            *limit = static_cast<int>(number);
        } else {
            parsed.timingLogPath = value;
        }
    }
    options = parsed;
    return WebCommand::run;
}
