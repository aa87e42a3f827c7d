#include "tools/web/web_options.hpp"

#include <cctype>

#include "tools/common/ipv4_text.hpp"

namespace {

// Ends in a colon and a newline because the endpoint list is appended straight after it.
const char* const kSummary =
    "Joins 239.0.0.1:6001 as fanview does, composes every pair into the\n"
    "viewer's mosaic and serves it to browsers, with the pairs of the last\n"
    "--history seconds to review; or, with --capture, serves a recorded run\n"
    "(pcap or pcapng) by pair number, joining no group:\n";
const char* const kExitStatuses =
    "  0  after Ctrl+C or SIGTERM\n"
    "  1  the group cannot be joined, the address cannot be served, the\n"
    "     timing log cannot be written, or the --capture file is not a\n"
    "     capture or cannot be read\n";

}  // namespace

bool isSensorName(const std::string& name)
{
    if (name.empty() || name.size() > kLongestSensorName) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

bool parseSensorSetting(const std::string& word, SensorSetting& sensor)
{
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    SensorSetting parsed{word.substr(0, equals), word.substr(equals + 1)};
    if (!isSensorName(parsed.name) || !isIpv4Literal(parsed.address)) return false;
    sensor = parsed;
    return true;
}

std::string checkSensorSettings(const WebSettings& settings)
{
    for (size_t i = 0; i < settings.sensors.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (settings.sensors[j].name == settings.sensors[i].name)
                return "--sensor: the name " + settings.sensors[i].name + " is given twice";
            if (settings.sensors[j].address == settings.sensors[i].address)
                return "--sensor: the address " + settings.sensors[i].address + " is given to both " +
                       settings.sensors[j].name + " and " + settings.sensors[i].name;
        }
    }
    if (settings.sensors.size() > kMostSensors)
        return "--sensor: at most " + std::to_string(kMostSensors) + " sensors";
    return "";
}

void bindWebOptions(CLI::App& app, WebSettings& settings, const std::string& endpointList)
{
    prepareToolCommandLine(app, kSummary + endpointList, kExitStatuses);
    app.add_option_function<std::string>(
           "--listen", [&settings](const std::string& word) { parseListenAddress(word, settings.listen); },
           "address to serve on (127.0.0.1:8080); HOST is an\n"
           "IPv4 address, 0.0.0.0 serves on every interface;\n"
           "PORT 0 takes a free port, named in the Serving line")
        ->type_name("HOST:PORT")
        ->check(wordWhere(
            [](const std::string& word) {
                ListenAddress address;
                return parseListenAddress(word, address);
            },
            "HOST:PORT with an IPv4 address and a port 0-65535"));
    app.add_option("--camera", settings.cameraDevice,
                   "show capture device N in the camera panel (black\nwithout this option)")
        ->type_name("N")
        ->check(wholeNumberIn(0, 1023, "a device number 0-1023"));
    CLI::Option* capture =
        app.add_option("--capture", settings.capturePath,
                       "serve the recorded run in FILE (pcap or pcapng)\n"
                       "instead of the live group: no group joined, no\n"
                       "socket but the server's")
            ->type_name("FILE");
    CLI::Option* history =
        app.add_option("--history", settings.historySeconds,
                       "keep the live pairs of the last SECONDS (20) for\nreview, 1-600")
            ->type_name("SECONDS")
            ->check(realNumberWhere([](double seconds) { return seconds >= 1 && seconds <= 600; },
                                    "a number of seconds from 1 to 600"));
    capture->excludes(history);
    capture->excludes("--camera");
    app.add_option("--source", settings.captureSource,
                   "with --capture: serve only the pairs ADDRESS\n"
                   "sent (one head of several in the file)")
        ->type_name("ADDRESS")
        ->check(wordWhere(isIpv4Literal, kIpv4Expected))
        ->needs(capture);
    app.add_option_function<std::vector<std::string>>(
           "--sensor",
           [&settings](const std::vector<std::string>& words) {
               for (const std::string& word : words) {
                   SensorSetting sensor;
                   parseSensorSetting(word, sensor);
                   settings.sensors.push_back(sensor);
               }
           },
           "one head of several on the group, told apart by\n"
           "the address it sends from (repeatable, up to 16;\n"
           "NAME letters, digits, - and _). Datagrams from no\n"
           "sensor's address are counted, not shown. Without\n"
           "it: one sensor of every sender's datagrams. With\n"
           "--capture: the heads in the file")
        ->type_name("NAME=ADDRESS")
        ->check(wordWhere(
            [](const std::string& word) {
                SensorSetting sensor;
                return parseSensorSetting(word, sensor);
            },
            "NAME=ADDRESS: a name of letters, digits, - and _, and an IPv4 address"))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->excludes("--source");
    app.add_option("--clip-pairs", settings.review.clipPairs, "most pairs one /clip.avi holds (1800)")
        ->type_name("N")
        ->check(wholeNumberIn(1, 1000000, "a whole number 1-1000000"));
    app.add_option("--timing-log", settings.timingLogPath,
                   "write the times of every JPEG encoded and sent to\nFILE (benchmarks)")
        ->type_name("FILE");

    // Measuring on the picture.
    app.add_option("--metres-per-sample", settings.metresPerSample,
                   "metres per range sample, for ranges in metres in the\n"
                   "readout, the ruler and the rings. The header carries\n"
                   "no range scale: without this option ranges are in\n"
                   "samples only")
        ->type_name("M")
        ->check(realNumberWhere([](double m) { return m > 0.0; }, "a positive number"));
    app.add_option("--track-minutes", settings.trackMinutes,
                   "minutes of the target's track kept live (" + std::to_string(kDefaultTrackMinutes) +
                       "): header\n"
                   "fields only, far longer than the image history")
        ->type_name("N")
        ->check(wholeNumberIn(1, kMaxTrackMinutes, "a whole number of minutes 1-" + std::to_string(kMaxTrackMinutes)));

    // Against floods of connections, so one client cannot starve the rest.
    const CLI::Validator limit = wholeNumberIn(1, 1000000, "a whole number 1-1000000");
    GuardLimits& limits = settings.limits;
    app.add_option("--max-clients", limits.maxClients,
                   "requests answered and streams watched at once (32);\none more gets 503")
        ->type_name("N")
        ->check(limit);
    app.add_option("--heads-per-address", limits.headsPerAddress,
                   "connections from one client address still sending\n"
                   "their request head (16); more are closed at once.\n"
                   "Streams and answered requests do not count, so the\n"
                   "users of one SSH tunnel are not refused")
        ->type_name("N")
        ->check(limit);
    app.add_option("--pending-heads", limits.pendingHeads,
                   "the same over every address (256); beyond it the\noldest is closed for the newcomer")
        ->type_name("N")
        ->check(limit);
    app.add_option("--head-deadline", limits.headDeadlineMs,
                   "time from a connection's accept to the end of its\n"
                   "request head (5000); a head sent slowly is cut off")
        ->type_name("MS")
        ->check(limit);
    app.add_option("--write-timeout", limits.writeTimeoutMs,
                   "longest wait for a client to take a write (5000);\n"
                   "a stream client that stops reading is dropped")
        ->type_name("MS")
        ->check(limit);
}
