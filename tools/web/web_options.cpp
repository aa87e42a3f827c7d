#include "tools/web/web_options.hpp"

namespace {

const char* const kSummary =
    "Joins 239.0.0.1:6001 as fanview does, composes every pair into the\n"
    "viewer's mosaic and serves it to browsers:\n"
    "  /              the live mosaic, the link's health, a calibration run\n"
    "  /stream.mjpg   the mosaic as a multipart JPEG stream\n"
    "  /snapshot.png  the current mosaic, lossless\n"
    "  /status        the status figures as JSON\n"
    "  /calib.csv     the calibration run, as fanview writes calib.csv\n";
const char* const kExitStatuses =
    "  0  after Ctrl+C or SIGTERM\n"
    "  1  the group cannot be joined, the address cannot be served or the\n"
    "     timing log cannot be written\n";

}  // namespace

void bindWebOptions(CLI::App& app, WebOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses);
    app.add_option_function<std::string>(
           "--listen", [&options](const std::string& word) { parseListenAddress(word, options.listen); },
           "address to serve on (127.0.0.1:8080); HOST is an\n"
           "IPv4 address, 0.0.0.0 serves on every interface")
        ->type_name("HOST:PORT")
        ->check(wordWhere(
            [](const std::string& word) {
                ListenAddress address;
                return parseListenAddress(word, address);
            },
            "HOST:PORT with an IPv4 address and a port 1-65535"));
    app.add_option("--camera", options.cameraDevice,
                   "show capture device N in the camera panel (black\nwithout this option)")
        ->type_name("N")
        ->check(wholeNumberIn(0, 1023, "a device number 0-1023"));
    app.add_option("--timing-log", options.timingLogPath,
                   "write the times of every JPEG encoded and sent to\nFILE (benchmarks)")
        ->type_name("FILE");
}
