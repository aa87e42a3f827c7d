// fanview-web's parts that need no socket: the address and request rules,
// the query reader and the routing, the calibration run against the
// viewer's own log, the live history, the frame fan-out, the connection
// guard's caps and refusal log, and values that a program may make twice.
// Every test builds fresh values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "outputs/calibration_log.hpp"
#include "platform/clock.hpp"
#include "support/scratch_directory.hpp"
#include "tools/traffic/capture_index.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_options.hpp"
#include "tools/web/web_state.hpp"

namespace {

// Runs tables of inputs through the parsing, origin, query and routing functions, and drives the
// stateful parts in the order a server would: started, fed, read, stopped. A ServedSensor holds
// one sensor's history, track, stream, status and calibration run, and its pair source reads the
// first three back. Where a function takes the time as an argument, as the arrival window and the
// refusal log do, the test invents the times and need not wait; the history and stream tests use
// the real clock and short sleeps. The helpers make images and packets whose bytes follow from a
// given number, so that a mix-up shows in the first byte.
TEST(ListenAddress, TakesAnIpv4AddressAndAPort)
{
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        uint16_t port;
    };
    // A single 0 is a valid port, but 00, 08080 and the octet 01 are refused: a leading zero is
    // not accepted in either part. 65535 is the largest 16-bit port, so 65536 is one too many. The
    // host must be four decimal octets, which rules out names and bracketed IPv6 addresses.
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"0.0.0.0:1", true, "0.0.0.0", 1},
        {"10.20.30.40:65535", true, "10.20.30.40", 65535}, {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"127.0.0.1:00", false, "", 0},
        {"127.0.0.1:65536", false, "", 0}, {"127.0.0.1:08080", false, "", 0}, {"127.0.0.1:", false, "", 0},
        {"127.0.0.1", false, "", 0}, {":8080", false, "", 0}, {"localhost:8080", false, "", 0},
        {"256.0.0.1:80", false, "", 0}, {"1.2.3:80", false, "", 0}, {"1.2.3.4.5:80", false, "", 0},
        {"01.2.3.4:80", false, "", 0}, {" 1.2.3.4:80", false, "", 0}, {"1.2.3.4:+80", false, "", 0},
        {"[::1]:8080", false, "", 0},
    };
    for (const Case& c : cases) {
        ListenAddress address;
        address.host = "unchanged";
        EXPECT_EQ(parseListenAddress(c.text, address), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(address.host, c.host) << c.text;
            EXPECT_EQ(address.port, c.port) << c.text;
        } else {
            EXPECT_EQ(address.host, "unchanged") << c.text;
        }
    }
}

TEST(RequestFromServedPage, HostAndOriginMustNameTheServedAddress)
{
    const ListenAddress loopback{"127.0.0.1", 8080};
    const ListenAddress lan{"192.0.2.7", 8080};
    const ListenAddress everywhere{"0.0.0.0", 8080};
    struct Case {
        const char* name;
        // A reference to one of the three addresses above, which outlive the table.
        const ListenAddress& served;
        const char* host;
        const char* origin;
        bool allowed;
    };
    // A null pointer means that the header is absent, which differs from the text "null" that
    // browsers send for an origin they will not name. Agreement between Host and Origin is not
    // enough: a foreign name that resolves to this machine makes both agree, so names other than
    // localhost are refused even then.
    const Case cases[] = {
        {"the served page", loopback, "127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"localhost", loopback, "localhost:8080", "http://localhost:8080", true},
        {"a tunnel's other local port", loopback, "127.0.0.1:9000", "http://127.0.0.1:9000", true},
        {"no Origin", loopback, "127.0.0.1:8080", nullptr, false},
        {"no Host", loopback, nullptr, "http://127.0.0.1:8080", false},
        {"another page", loopback, "127.0.0.1:8080", "http://attacker.example", false},
        {"another local page", loopback, "127.0.0.1:8080", "http://127.0.0.1:3000", false},
        {"Origin null", loopback, "127.0.0.1:8080", "null", false},
        {"https Origin", loopback, "127.0.0.1:8080", "https://127.0.0.1:8080", false},
        {"a rebound name", loopback, "attacker.example:8080", "http://attacker.example:8080", false},
        {"a name ending like localhost", loopback, "evil-localhost:8080", "http://evil-localhost:8080", false},
        {"the LAN address", lan, "192.0.2.7:8080", "http://192.0.2.7:8080", true},
        {"the LAN address, another port", lan, "192.0.2.7:9090", "http://192.0.2.7:9090", false},
        {"another address", lan, "192.0.2.8:8080", "http://192.0.2.8:8080", false},
        {"a name for the LAN address", lan, "topside:8080", "http://topside:8080", false},
        {"any of our addresses", everywhere, "198.51.100.3:8080", "http://198.51.100.3:8080", true},
        {"a name, listening everywhere", everywhere, "topside:8080", "http://topside:8080", false},
        {"no port in Host", everywhere, "198.51.100.3", "http://198.51.100.3", false},
        {"a path in Origin", loopback, "127.0.0.1:8080", "http://127.0.0.1:8080/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(requestFromServedPage(c.served, c.host, c.origin), c.allowed) << c.name;
}

// The viewer's own log for the same points, written where a test may write.
std::string viewerCalibrationFile(const std::vector<CalibrationRunPoint>& points)
{
    // Must exist before the log is started and until the file is read. The return value is built
    // before the folder is destroyed, so reading in the return statement is in time.
    ScratchDirectory folder;
    // The same call starts and ends the log, so the two calls must stay paired, and the file is
    // read only after the second one.
    toggleCalibrationLog();
    for (const CalibrationRunPoint& p : points) logCalibrationPoint(p.targetSample, p.targetValue);
    toggleCalibrationLog();
    return readWholeFile(kCalibrationFileName);
}

TEST(QueryValue, FindsOneParameterDecoded)
{
    struct Case {
        const char* query;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"from=20", true, "20"},
        {"a=1&from=7&b=2", true, "7"},
        {"from=%32%33", true, "23"},
        {"from=", true, ""},
        {"fromage=3", false, ""},
        {"a=from", false, ""},
        {"", false, ""},
        // An encoded NUL does not end the value early: no parameter takes it.
        {"from=2%00", true, "2\xff"},
        {"from=%00", true, "\xff"},
        {"from=1&from=2", true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string value;
        ASSERT_EQ(queryValue(c.query, "from", value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_EQ(queryValues("from=1&a=3&from=&from=2", "from"), (std::vector<std::string>{"1", "", "2"}));
    EXPECT_EQ(queryValues("a=3", "from"), std::vector<std::string>{});
}

TEST(QueryParameters, NumbersAreReadWholeOrRefusedWithOneText)
{
    struct Case {
        const char* query;
        bool wholeRead;  // readPairNumber of "pair"
        std::optional<uint64_t> whole;
        bool realRead;  // readRealParameter of "pair"
        std::optional<double> real;
    };
    const std::optional<uint64_t> noWhole;
    const std::optional<double> noReal;
    // This is 2^64. The largest 64-bit number, 2^64 - 1, has no exact double and rounds to it, so
    // the two longest numbers below read as the same real, though only the smaller one fits a
    // whole number.
    const double beyond64Bits = 18446744073709551616.0;
    // The return value and the optional answer different questions: an absent parameter is read
    // successfully and gives no value, while an empty one is refused. A whole number is decimal
    // digits only, so 1e3 is refused as whole but is 1000 as a real, and 007 is plain seven. %2B
    // decodes to a plus and %20 to a space, which neither reader accepts. 1e400 is beyond a double
    // and is refused instead of becoming infinity.
    const Case cases[] = {
        {"", true, noWhole, true, noReal},
        {"x=1", true, noWhole, true, noReal},
        {"pair=12", true, 12u, true, 12.0},
        {"pair=%31%32", true, 12u, true, 12.0},
        {"pair=007", true, 7u, true, 7.0},
        {"pair=18446744073709551615", true, UINT64_MAX, true, beyond64Bits},
        {"pair=18446744073709551616", false, noWhole, true, beyond64Bits},
        {"pair=", false, noWhole, false, noReal},
        {"pair=-1", false, noWhole, true, -1.0},
        {"pair=%2B1", false, noWhole, false, noReal},
        {"pair=%201", false, noWhole, false, noReal},
        {"pair=1%20", false, noWhole, false, noReal},
        {"pair=1e3", false, noWhole, true, 1000.0},
        {"pair=12.5", false, noWhole, true, 12.5},
        {"pair=0x1", false, noWhole, false, noReal},
        {"pair=nan", false, noWhole, false, noReal},
        {"pair=inf", false, noWhole, false, noReal},
        {"pair=1e400", false, noWhole, false, noReal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::optional<uint64_t> whole;
        Reply refusal;
        ASSERT_EQ(readPairNumber(c.query, "pair", whole, refusal), c.wholeRead);
        // Checked after a refusal too: the optional must then still be empty.
        EXPECT_EQ(whole, c.whole);
        if (!c.wholeRead) {
            EXPECT_EQ(refusal.status, 400);
            EXPECT_EQ(refusal.body, "Bad pair: a whole decimal pair number is expected.\n");
        }
        std::optional<double> real;
        // Both readers share this reply. Without the reset, the first one's status 400 would still
        // be there and could pass for the second one's.
        refusal = Reply{};
        ASSERT_EQ(readRealParameter(c.query, "pair", "a number", real, refusal), c.realRead);
        EXPECT_EQ(real, c.real);
        if (!c.realRead) {
            EXPECT_EQ(refusal.status, 400);
            EXPECT_EQ(refusal.body, "Bad pair: a number is expected.\n");
        }
    }
}

TEST(QueryParameters, AStretchIsTwoPairNumbersInOrder)
{
    struct Case {
        const char* query;
        bool read;
        std::optional<uint64_t> from, to;
        const char* refusal;
    };
    const std::optional<uint64_t> none;
    // Either end may be left out, which leaves the stretch open on that side, and the order of the
    // parameters does not matter. Equal ends are valid and mean one pair; only from beyond to is
    // refused. A number that cannot be read is refused under its own parameter's name.
    const Case cases[] = {
        {"", true, none, none, ""},
        {"from=3", true, 3u, none, ""},
        {"to=3", true, none, 3u, ""},
        {"from=3&to=3", true, 3u, 3u, ""},
        {"to=9&from=2", true, 2u, 9u, ""},
        {"from=4&to=3", false, none, none, "Bad stretch: from is after to.\n"},
        {"from=a&to=3", false, none, none, "Bad from: a whole decimal pair number is expected.\n"},
        {"from=1&to=1.0", false, none, none, "Bad to: a whole decimal pair number is expected.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Stretch stretch;
        Reply refusal;
        ASSERT_EQ(readStretch(c.query, stretch, refusal), c.read);
        if (c.read) {
            EXPECT_EQ(stretch.from, c.from);
            EXPECT_EQ(stretch.to, c.to);
        } else {
            EXPECT_EQ(refusal.status, 400);
            EXPECT_EQ(refusal.body, c.refusal);
        }
    }
}

// Two paths, one taking two methods: the method picks the endpoint, another
// gets 405 naming the path's own, another path 404; --help lists the
// described ones with their parameters, long summaries wrapped at the column.
TEST(Endpoints, RoutedByExactPathAndMethodAndListedOnce)
{
    // The handler keeps only the pointer to its text. That works because each text is a string
    // literal, which lives as long as the program.
    auto answering = [](const char* text) { return [text](const Request&) { return textReply(200, text); }; };
    const std::string longSummary =
        "a summary long enough that it cannot stay on one line of the help, so it wraps at the column";
    // The last entry has no summary: it is routed like the others but left out of the help.
    const Endpoints endpoints = {
        {"GET", "/run", "?from=N", "reads the run", answering("read")},
        {"POST", "/run", "", "changes the run", answering("changed")},
        {"GET", "/a-long-path.json", "?which=W", longSummary, answering("long")},
        {"GET", "/hidden.js", "", "", answering("hidden")},
    };
    auto asked = [&endpoints](const char* method, const char* path) {
        Request request;
        request.method = method;
        request.path = path;
        return routeRequest(endpoints, request);
    };
    EXPECT_EQ(asked("GET", "/run").body, "read");
    EXPECT_EQ(asked("POST", "/run").body, "changed");
    EXPECT_EQ(asked("GET", "/hidden.js").body, "hidden");
    const Reply wrongMethod = asked("PUT", "/run");
    EXPECT_EQ(wrongMethod.status, 405);
    // A 405 answer must name the allowed methods in an Allow header. They are listed in table
    // order and only for this path, so the GET entries of other paths add nothing.
    ASSERT_EQ(wrongMethod.headers.size(), 1u);
    EXPECT_EQ(wrongMethod.headers[0].name, "Allow");
    EXPECT_EQ(wrongMethod.headers[0].value, "GET, POST");
    // Paths are compared as they stand: a trailing slash, another letter case or a ".." segment is
    // not tidied into a known path.
    EXPECT_EQ(asked("GET", "/run/").status, 404);
    EXPECT_EQ(asked("GET", "/RUN").status, 404);
    EXPECT_EQ(asked("GET", "/hidden.js/../run").status, 404);
    // The longest left part, /a-long-path.json?which=W, has 25 characters; with two spaces before
    // and two after it, every summary and the wrapped line start after 29. GET goes unmarked, and
    // other methods stand in brackets.
    EXPECT_EQ(endpointHelp(endpoints),
              "  /run?from=N                reads the run\n"
              "  /run (POST)                changes the run\n"
              "  /a-long-path.json?which=W  a summary long enough that it cannot stay on one\n"
              "                             line of the help, so it wraps at the column\n");
}

TEST(CalibrationRun, TheDownloadIsTheViewersFileForTheSamePoints)
{
    CalibrationRun run;
    // The samples are unsorted and 250 comes twice with different values, so a run that sorted its
    // points or merged equal samples would give another file.
    const std::vector<CalibrationRunPoint> points = {{250, 92008}, {10, 240000}, {499, 34000}, {250, 91000}};
    addCalibrationRunPoint(run, 1, 1);  // before the start: not a point
    startCalibrationRun(run);
    for (const CalibrationRunPoint& p : points) addCalibrationRunPoint(run, p.targetSample, p.targetValue);
    stopCalibrationRun(run);
    addCalibrationRunPoint(run, 2, 2);  // after the stop: not a point
    const std::string file = calibrationRunFile(run);
    EXPECT_EQ(file, viewerCalibrationFile(points));
    // Fixes the line format apart from the comparison with the viewer: the first line is 11
    // characters and a line end, and the 13th character is the first digit of the next point's 10.
    EXPECT_EQ(file.substr(0, 13), "250 ; 92008\n1");

    // The second argument is the index of the first point wanted. From index 2 on, the view holds
    // 499 and the second 250, while the point count still covers all four.
    const CalibrationRunView view = viewCalibrationRun(run, 2);
    EXPECT_FALSE(view.running);
    EXPECT_EQ(view.runNumber, 1u);
    EXPECT_EQ(view.pointCount, 4u);
    ASSERT_EQ(view.points.size(), 2u);
    EXPECT_EQ(view.points[0].targetSample, 499);
    EXPECT_EQ(view.points[1].targetValue, 91000u);
    EXPECT_TRUE(view.distinctX);
    CalibrationSums sums;
    for (const CalibrationRunPoint& p : points) addCalibrationPoint(sums, p.targetSample, p.targetValue);
    // Exact equality is fair here, since the same points are summed in the same order by the same
    // functions; another order could differ in the last bits.
    EXPECT_EQ(view.fit.a, fitNormalizationCurve(sums).a);
    EXPECT_EQ(view.fit.b, fitNormalizationCurve(sums).b);
    // A start index beyond the last point gives an empty list, not an error.
    EXPECT_TRUE(viewCalibrationRun(run, 9).points.empty());
}

TEST(CalibrationRun, ARestartBeginsAnEmptyRunAndOneXGivesNoCurve)
{
    CalibrationRun run;
    startCalibrationRun(run);
    addCalibrationRunPoint(run, 300, 1000);
    startCalibrationRun(run);  // already running: the run goes on
    addCalibrationRunPoint(run, 300, 2000);
    CalibrationRunView view = viewCalibrationRun(run, 0);
    // Both points are kept, so the second start neither emptied the run nor began a new one.
    EXPECT_EQ(view.pointCount, 2u);
    EXPECT_FALSE(view.distinctX);
    // Two points at x = 300 cannot settle two coefficients, so at least one of them is not finite.
    EXPECT_FALSE(std::isfinite(view.fit.a) && std::isfinite(view.fit.b));
    const nlohmann::json page = nlohmann::json::parse(calibrationRunJson(run, 0));
    // The page gets null for both, even where just one is not finite, so it can't draw half a
    // curve.
    EXPECT_TRUE(page["a"].is_null() && page["b"].is_null()) << page;
    EXPECT_EQ(page["points"], nlohmann::json::parse("[[300,1000],[300,2000]]"));
    stopCalibrationRun(run);
    // Only a start after a stop begins a new run: the number goes from 1 to 2 and the points are
    // gone.
    startCalibrationRun(run);
    view = viewCalibrationRun(run, 0);
    EXPECT_TRUE(view.running);
    EXPECT_EQ(view.runNumber, 2u);
    EXPECT_EQ(view.pointCount, 0u);
    // No point: the viewer's file has only its end.
    EXPECT_EQ(calibrationRunFile(run).substr(0, 33), "\n\nThe normalization curve is Y = ");
}

// Three equal bytes stand in for a JPEG. The stream hands them on without decoding, so the first
// byte is enough to tell which image arrived.
EncodedImage image(unsigned char value) { return std::make_shared<const std::vector<unsigned char>>(3, value); }

FramePair framePair(uint8_t dataSetNumber)
{
    FramePair pair;
    pair.first.dataSetNumber = dataSetNumber;
    return pair;
}

ServedSensor& onlySensor(WebState& web) { return *web.sensors.front(); }

std::string statusOf(WebState& web)
{
    return statusJson(onlySensor(web).status, onlySensor(web).source, LinkCounts{}, web.guard, web.settings);
}

TEST(StatusJson, WhatIsNotKnownOrNotFiniteIsNull)
{
    const WebSettings settings;
    WebState web(settings);
    const nlohmann::json start = nlohmann::json::parse(statusOf(web));
    EXPECT_TRUE(start["dataSetNumber"].is_null() && start["frameRate"].is_null() &&
                start["secondsSinceLastPair"].is_null())
        << start;
    FanGeometry geometry;
    geometry.beamCount = 4;
    geometry.sampleCount = 9;
    geometry.halfAngleDeg = std::numeric_limits<float>::infinity();
    const int64_t now = readTickCount();
    const double second = readTickFrequency();
    noteMosaicShown(onlySensor(web).status, 200, now - static_cast<int64_t>(2 * second), geometry);
    const nlohmann::json shown = nlohmann::json::parse(statusOf(web));
    EXPECT_EQ(shown["dataSetNumber"], 200);
    EXPECT_TRUE(shown["frameRate"].is_null()) << "one arrival gives no rate: " << shown;
    EXPECT_EQ(shown["geometry"], nlohmann::json::parse(R"({"beams":4,"samples":9,"halfAngleDeg":null})"));
    EXPECT_EQ(shown["pairsShown"], 1);
    geometry.halfAngleDeg = 65.3f;
    noteMosaicShown(onlySensor(web).status, 201, now, geometry);
    const std::string text = statusOf(web);
    EXPECT_NE(text.find("\"halfAngleDeg\":65.3,"), std::string::npos) << text;
    EXPECT_NEAR(nlohmann::json::parse(text)["frameRate"].get<double>(), 0.5, 1e-9) << text;
}

// Arrivals in ticks of a 1000-tick-per-second clock.
double rateAfter(ArrivalWindow& window, const std::vector<int64_t>& arrivals)
{
    double rate = 0.0;
    for (int64_t ticks : arrivals) rate = noteArrival(window, ticks, 1000.0);
    return rate;
}

// The last arrival is at from + (count - 1) * period: 41 arrivals every 250 ms from 0 end at 10000
// ms.
std::vector<int64_t> steadyArrivals(int64_t from, int64_t period, int count)
{
    std::vector<int64_t> arrivals;
    for (int k = 0; k < count; ++k) arrivals.push_back(from + k * period);
    return arrivals;
}

TEST(ArrivalWindow, TheRateIsThatOfTheArrivalsWhateverTheirComposition)
{
    // 4 pairs a second for 10 s.
    ArrivalWindow steady;
    // The window then holds the arrivals from 5000 to 10000 ms, both ends included: 21 of them,
    // with 20 intervals in 5 s, which is 4.0. Dividing the arrivals themselves by the time would
    // give 4.2.
    EXPECT_NEAR(rateAfter(steady, steadyArrivals(0, 250, 41)), 4.0, 1e-9);
    EXPECT_EQ(steady.ticks.size(), 21u) << "only the last 5 s are kept";

    // The composition held up for 2 s: the ring kept 3 pairs that arrived in
    // its first 0.75 s and lost the 5 after them; composed all at once, then
    // steady again. The rate never exceeds the 4 a second that arrived.
    ArrivalWindow stalled;
    rateAfter(stalled, steadyArrivals(0, 250, 21));          // up to 5 s
    // These arrive at 5250, 5500 and 5750 ms. The five lost ones would have come at 6000 to 7000
    // ms, and the steady arrivals resume at 7250 ms.
    std::vector<int64_t> after = steadyArrivals(5250, 250, 3);  // held in the ring
    const std::vector<int64_t> resumed = steadyArrivals(7250, 250, 20);
    after.insert(after.end(), resumed.begin(), resumed.end());
    for (int64_t ticks : after) {
        const double rate = noteArrival(stalled, ticks, 1000.0);
        // The upper bound catches a rate taken from the burst of composition instead of the
        // arrivals. For the lower one, a window across the whole gap has 15 intervals in 5 s
        // instead of 20, which is 3.0 and leaves some room above 2.5.
        EXPECT_LE(rate, 4.0 + 1e-9) << "arrival at " << ticks << " ms";
        EXPECT_GE(rate, 2.5) << "arrival at " << ticks << " ms";
    }
    // The window now begins at 7250 ms, just after the gap, and so holds 20 whole intervals again.
    EXPECT_NEAR(noteArrival(stalled, 12250, 1000.0), 4.0, 1e-9) << "back to the steady rate";
}

TEST(ArrivalWindow, NoRateUntilTheArrivalsSpanASecond)
{
    ArrivalWindow window;
    EXPECT_TRUE(std::isnan(noteArrival(window, 0, 1000.0)));
    EXPECT_TRUE(std::isnan(noteArrival(window, 100, 1000.0))) << "two pairs 0.1 s apart are not yet a rate";
    EXPECT_TRUE(std::isnan(noteArrival(window, 900, 1000.0)));
    // A span of exactly one second is enough. The four arrivals at 0, 100, 900 and 1000 ms make
    // three intervals in 1 s.
    EXPECT_NEAR(noteArrival(window, 1000, 1000.0), 3.0, 1e-9);
    // After a long silence the window starts again from the next arrival.
    EXPECT_TRUE(std::isnan(noteArrival(window, 60000, 1000.0)));
    // The four old arrivals fell out of the 5 s window, and the one left has no interval to
    // measure.
    EXPECT_EQ(window.ticks.size(), 1u);
}

TEST(StatusJson, NoRateWhileTheSensorIsSilent)
{
    const WebSettings settings;
    WebState web(settings);
    const int64_t now = readTickCount();
    const double second = readTickFrequency();
    for (int k = 0; k <= 10; ++k)
        noteMosaicShown(onlySensor(web).status, static_cast<uint8_t>(k), now + static_cast<int64_t>((k - 10) * 0.2 * second),
                        FanGeometry{});
    const nlohmann::json receiving = nlohmann::json::parse(statusOf(web));
    EXPECT_FALSE(receiving["silent"].get<bool>());
    EXPECT_NEAR(receiving["frameRate"].get<double>(), 5.0, 1e-6) << receiving;
    // The last pair's time as it would be after the silence: the same rule
    // makes the banner and takes the rate away.
    {
        std::lock_guard<std::mutex> lock(onlySensor(web).status.lock);
        onlySensor(web).status.figures.lastPairTime -= std::chrono::milliseconds(3100);
    }
    const nlohmann::json silent = nlohmann::json::parse(statusOf(web));
    EXPECT_TRUE(silent["silent"].get<bool>()) << silent;
    EXPECT_TRUE(silent["frameRate"].is_null()) << silent;
}

// A pair of data set `number` whose packets hold `length` bytes each, the
// rest of the 64 KB buffers left as garbage the history must not keep.
std::unique_ptr<PacketPair> historyPair(uint8_t number, int32_t length)
{
    // On the heap, because the two packet buffers together take about 128 KB.
    auto pair = std::make_unique<PacketPair>();
    for (PacketBuffer* packet : {&pair->first, &pair->second}) {
        std::memset(packet->bytes, 0xEE, sizeof packet->bytes);
        // Each byte depends on both the pair and its place, modulo 256: pair 2 starts 2, 3, 4.
        // Bytes from another pair or a shifted copy would not match.
        for (int32_t k = 0; k < length; ++k) packet->bytes[k] = static_cast<uint8_t>(number + k);
        packet->length = length;
    }
    return pair;
}

TEST(LiveHistory, PairsKeepTheirNumbersAndOnlyTheBytesReceived)
{
    LiveHistory history;
    startLiveHistory(history, 60);
    // The times are built on the real wall clock because the history drops pairs by their age;
    // small invented times would be far too old.
    const int64_t now = wallClockNs();
    // The geometries differ from pair to pair, and the last has a NaN angle that must come back
    // unchanged.
    const FanGeometry geometries[] = {{0, 0, 0.0f}, {500, 128, 65.0f}, {1000, 64, std::nanf("")}};
    for (uint8_t n = 0; n < 3; ++n) {
        const auto pair = historyPair(n, 100 + n);
        // Adding a pair returns its number, counted from 0. The packets arrive 500 ns apart, so
        // the two stored times can be told from each other.
        EXPECT_EQ(addLivePair(history, *pair, geometries[n], now + n * 1000, now + n * 1000 + 500), n);
    }
    EXPECT_EQ(livePairRange(history).first, 0u);
    EXPECT_EQ(livePairRange(history).count, 3u);
    // Two packets of at most 102 bytes make 204 a pair, well within the 400 allowed here. Keeping
    // whole buffers would take about 128 KB for each pair.
    EXPECT_LT(liveHistoryBytes(history), 3 * (sizeof(StoredPair) + 2 * 200));
    StoredPair stored;
    ASSERT_EQ(fetchLivePair(history, 2, stored), PairLookup::found);
    EXPECT_EQ(stored.number, 2u);
    EXPECT_EQ(stored.first.size(), 102u);
    const auto sent = historyPair(2, 102);
    // Comparing whole vectors checks the length as well, so not one of the 0xEE filler bytes may
    // follow the 102 received.
    EXPECT_EQ(stored.second, std::vector<uint8_t>(sent->second.bytes, sent->second.bytes + 102));
    EXPECT_EQ(stored.firstTimeNs, now + 2000);
    EXPECT_EQ(stored.secondTimeNs, now + 2500);
    EXPECT_EQ(stored.geometryBefore.sampleCount, 1000);
    EXPECT_TRUE(std::isnan(stored.geometryBefore.halfAngleDeg));
    // A pair's seconds are those of its second packet. The first came 500 ns, or 5e-7 s, earlier,
    // so the tolerance of 1e-9 is narrow enough to tell the two apart.
    EXPECT_NEAR(stored.seconds, liveSeconds(history, now + 2500), 1e-9);
    EXPECT_EQ(fetchLivePair(history, 3, stored), PairLookup::notYetReceived);
    EXPECT_EQ(pairLookupMessage(PairLookup::notYetReceived, 3), "Pair 3 has not been received yet.");
}

TEST(LiveHistory, PairsOlderThanTheHistoryAreGoneAndTheNumbersGoOn)
{
    LiveHistory history;
    startLiveHistory(history, 0.2);  // seconds; the command line allows 1 at least, the rule is the same
    const int64_t now = wallClockNs();
    // Arrived 0.3 s ago: dropped at once.
    addLivePair(history, *historyPair(0, 50), {}, now - 400000000, now - 300000000);
    addLivePair(history, *historyPair(1, 50), {}, now, now);
    StoredPair stored;
    EXPECT_EQ(fetchLivePair(history, 0, stored), PairLookup::goneFromHistory);
    // Has to be asked within 0.2 s of the clock reading above, before pair 1 is too old as well.
    EXPECT_EQ(fetchLivePair(history, 1, stored), PairLookup::found);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing new arrived: the silent sensor's last pair ages out too.
    EXPECT_EQ(fetchLivePair(history, 1, stored), PairLookup::goneFromHistory);
    // An empty range still says where the numbers go on: its first is 2, the number the next pair
    // gets, and not 0.
    EXPECT_EQ(livePairRange(history).first, 2u);
    EXPECT_EQ(livePairRange(history).count, 0u);
    EXPECT_EQ(liveHistoryBytes(history), 0u);
    EXPECT_EQ(addLivePair(history, *historyPair(2, 50), {}, wallClockNs(), wallClockNs()), 2u);
    EXPECT_EQ(pairLookupMessage(PairLookup::goneFromHistory, 0), "Pair 0 is gone from the history.");
}

// The composition loop adds while two server workers fetch through the
// sensor's pair source: every pair fetched is the one added under its
// number (ThreadSanitizer build).
TEST(LiveHistory, WorkersFetchWhileTheLoopAdds)
{
    const WebSettings settings;
    ServedSensor sensor(settings);
    startLiveHistory(sensor.history, 60);
    // More than 256, so the first byte wraps on the way and the readers compare it with the low 8
    // bits of the number.
    constexpr int kPairs = 300;
    std::thread readers[2];
    // The readers only count mismatches, and the one check comes after they have been joined.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    for (std::thread& reader : readers) {
        reader = std::thread([&] {
            StoredPair stored;
            while (!done.load()) {
                const PairRange range = availablePairs(sensor.source);
                // With no pairs yet, first + count - 1 would be 0 - 1, which wraps to the largest
                // 64-bit number.
                if (range.count == 0) continue;
                // Asks for the newest pair, the one most likely to be still in the making. It
                // can't age out between the two calls, as the history spans 60 s, so anything but
                // found is wrong.
                const uint64_t number = range.first + range.count - 1;
                if (fetchStoredPair(sensor.source, number, stored) != PairLookup::found || stored.number != number ||
                    stored.first[0] != static_cast<uint8_t>(number))
                    ++wrong;
            }
        });
    }
    for (int n = 0; n < kPairs; ++n)
        addLivePair(sensor.history, *historyPair(static_cast<uint8_t>(n), 64), {}, wallClockNs(), wallClockNs());
    // Set after the last add, so the readers overlap the whole run of adds. They hold references
    // to locals of this test and must be joined before those are destroyed.
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(availablePairs(sensor.source).count, static_cast<uint64_t>(kPairs));
}

// What the endpoints ask of a live sensor's pair source: the newest pair is
// the stream's last frame with its JPEG, not the history's newest; a number
// outside the history is gone or not yet received; silence counts; the
// status names the history; the track is the live one.
TEST(PairSource, LiveAnswersFromTheHistoryTheStreamAndTheTrack)
{
    const WebSettings settings;
    ServedSensor sensor(settings);
    startLiveHistory(sensor.history, 60);
    const PairSource& source = sensor.source;
    NewestPair newest;
    // With no frame published there is no newest pair, and the caller sends the refusal from
    // noNewestPair instead. Its 503 says that the lack is temporary.
    EXPECT_FALSE(newestPair(source, newest));
    EXPECT_EQ(noNewestPair(source).status, 503);
    EXPECT_EQ(noNewestPair(source).text, "No mosaic yet: no pair has arrived.\n");
    EXPECT_EQ(noCurrentMosaic(source).status, 503);

    for (uint8_t n = 0; n < 3; ++n) addLivePair(sensor.history, *historyPair(n, 40), {}, wallClockNs(), wallClockNs());
    publishStreamFrame(sensor.stream, image(5), 0, FramePair{1, 0.5, 0, PacketHeader{}});
    // The history already holds pair 2, but the published frame belongs to pair 1. An answer of 2
    // would pair this JPEG with another pair's number.
    ASSERT_TRUE(newestPair(source, newest));
    EXPECT_EQ(newest.number, 1u);
    ASSERT_NE(newest.jpeg, nullptr);
    EXPECT_EQ((*newest.jpeg)[0], 5);
    StoredPair stored;
    ASSERT_EQ(fetchStoredPair(source, 2, stored), PairLookup::found);
    EXPECT_EQ(stored.first[0], 2);
    // The range of three from 5 on covers 5, 6 and 7, so 4 lies just before it and 8 just after.
    // The function is for numbers outside the range and only decides on which side they lie.
    EXPECT_EQ(lookUpOutside(source, PairRange{5, 3}, 4), PairLookup::goneFromHistory);
    EXPECT_EQ(lookUpOutside(source, PairRange{5, 3}, 8), PairLookup::notYetReceived);
    EXPECT_TRUE(silenceCounts(source));

    nlohmann::json status;
    // The JSON value starts as null and turns into an object when the first key is set.
    addSourceStatus(source, status);
    EXPECT_EQ(status["mode"], "live");
    EXPECT_EQ(status["historySeconds"], 60);
    EXPECT_GT(status["historyBytes"].get<uint64_t>(), 0u);
    // The live clock, counted as the pairs' seconds: past the pairs just kept.
    EXPECT_GE(status["secondsNow"].get<double>(), stored.seconds);
    // The 30 s are generous for a slow machine, yet narrow enough to show that both values count
    // from the same start and not, say, from 1970.
    EXPECT_LT(status["secondsNow"].get<double>(), stored.seconds + 30);
    EXPECT_FALSE(status.contains("capture")) << status;

    PairSummary record;
    record.number = 7;
    recordTrackPair(sensor.track, record);
    // The history ends at pair 2, so a range that starts at 7 can come only from the track, which
    // takes the record's number as given.
    EXPECT_EQ(trackRange(source).first, 7u);
    EXPECT_EQ(trackRange(source).count, 1u);
    EXPECT_EQ(lookUpTrackPair(source, 8), PairLookup::notYetReceived);
}

uint64_t pairsShownIn(ServedSensor& sensor, const WebSettings& settings)
{
    const ConnectionGuard guard(settings.limits);
    const nlohmann::json status =
        nlohmann::json::parse(statusJson(sensor.status, sensor.source, LinkCounts{}, guard, settings));
    return status["pairsShown"].get<uint64_t>();
}

// A program serving several sensors makes these values once for each:
// nothing one sensor keeps shows in the other's.
TEST(ServedSensor, TwoSensorsKeepTheirValuesApart)
{
    const WebSettings settings;
    ServedSensor a(settings), b(settings);
    startLiveHistory(a.history, 60);
    startLiveHistory(b.history, 60);
    // Sensor a gets exactly one of each thing and b nothing, so every count below must be 1
    // against 0.
    addLivePair(a.history, *historyPair(1, 50), {}, wallClockNs(), wallClockNs());
    recordTrackPair(a.track, PairSummary{});
    publishStreamFrame(a.stream, image(1), 0, framePair(1));
    noteMosaicShown(a.status, 1, 10.0f, FanGeometry{});
    // The run must be started first, since points are counted only while it runs.
    startCalibrationRun(a.calibration);
    addCalibrationRunPoint(a.calibration, 10, 20);

    struct Count {
        const char* what;
        uint64_t inA, inB;
    };
    // A wait of zero milliseconds returns at once with whatever is there: sequence 1 after a's
    // single frame, and 0 for b, which has none.
    const Count counts[] = {
        {"pairs", availablePairs(a.source).count, availablePairs(b.source).count},
        {"track records", trackRange(a.source).count, trackRange(b.source).count},
        {"stream frames", waitForStreamFrame(a.stream, 0, std::chrono::milliseconds(0)).sequence,
         waitForStreamFrame(b.stream, 0, std::chrono::milliseconds(0)).sequence},
        {"pairs shown", pairsShownIn(a, settings), pairsShownIn(b, settings)},
        {"calibration points", viewCalibrationRun(a.calibration, 0).pointCount,
         viewCalibrationRun(b.calibration, 0).pointCount},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(c.inA, 1u) << c.what;
        EXPECT_EQ(c.inB, 0u) << c.what;
    }
}

TEST(UtcTimeText, MillisecondsRoundDownOnBothSidesOf1970)
{
    // Rounding down means towards the past, not towards zero. One nanosecond before 1970 belongs
    // to the millisecond ending in .999, where plain integer division would give .000. Exactly
    // -1000000 ns is still .999, and one nanosecond earlier is .998.
    const struct {
        int64_t timeNs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1796000523456999999, "2026-11-30T01:02:03.456Z"},
        {999999, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1000000, "1969-12-31T23:59:59.999Z"},
        {-1000001, "1969-12-31T23:59:59.998Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utcTimeText(c.timeNs), c.text) << c.timeNs;
}

TEST(FrameStream, ASlowClientGetsTheLatestFrameAndSkipsTheRest)
{
    FrameStream stream;
    // Without a frame the wait runs out and the result has no image, so a caller must test the
    // pointer before sending.
    EXPECT_EQ(waitForStreamFrame(stream, 0, std::chrono::milliseconds(1)).jpeg, nullptr);
    publishStreamFrame(stream, image(1), 100, framePair(7));
    const StreamFrame first = waitForStreamFrame(stream, 0, std::chrono::milliseconds(0));
    publishStreamFrame(stream, image(2), 200, framePair(8));
    publishStreamFrame(stream, image(3), 300, framePair(9));
    // The client passes the sequence it saw last, 1, and gets the newest frame beyond it. That is
    // frame 3; frame 2 was replaced before anyone asked and is not queued.
    const StreamFrame latest = waitForStreamFrame(stream, first.sequence, std::chrono::milliseconds(0));
    EXPECT_EQ(latest.sequence, 3u);
    EXPECT_EQ((*latest.jpeg)[0], 3);
    EXPECT_EQ(latest.arrivalTicks, 300);
    EXPECT_EQ(latest.dataSetNumber, 9);
    // The frame a client still sends lives on after newer ones replaced it.
    EXPECT_EQ((*first.jpeg)[0], 1);
    // The stream has dropped its own reference, so the client's is the only one left and the bytes
    // are freed with it. The count is exact because no other thread is involved.
    EXPECT_EQ(first.jpeg.use_count(), 1);
}

TEST(FrameStream, WaitingClientsWakeForANewFrameAndForTheClose)
{
    FrameStream stream;
    // This is sequence 1, the one both clients say they have seen, so they have to wait for the
    // next.
    publishStreamFrame(stream, image(1), 0, framePair(0));
    // Each thread writes its own slot, and the slots are read only after the joins, so they need
    // no lock.
    StreamFrame seen[2];
    std::thread clients[2];
    for (int i = 0; i < 2; ++i)
        clients[i] =
            std::thread([&stream, &seen, i] { seen[i] = waitForStreamFrame(stream, 1, std::chrono::seconds(30)); });
    // Gives the clients time to be really waiting. One that starts later finds frame 2 already
    // there and returns at once, so the result does not hang on the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    publishStreamFrame(stream, image(2), 0, framePair(0));
    for (std::thread& client : clients) client.join();
    // Far below the clients' own limit of 30 s, so they were woken by the frame and did not run
    // into the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(seen[0].sequence, 2u);
    EXPECT_EQ(seen[1].sequence, 2u);

    std::thread waiting([&stream, &seen] { seen[0] = waitForStreamFrame(stream, 2, std::chrono::seconds(30)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(frameStreamClosed(stream));
    closeFrameStream(stream);
    waiting.join();
    EXPECT_TRUE(frameStreamClosed(stream));
    // A wait ended by the close returns the last frame again, sequence 2, which the client has
    // already seen. Only frameStreamClosed tells it to stop.
    EXPECT_EQ(seen[0].sequence, 2u);
}

TEST(ConnectionGuard, EachAddressHasItsOwnCapOfPendingHeads)
{
    GuardLimits limits;
    // A small cap, so the third head from one address is the first refused.
    limits.headsPerAddress = 2;
    ConnectionGuard guard(limits);
    EXPECT_TRUE(admitPendingHead(guard, "127.0.0.2"));
    EXPECT_TRUE(admitPendingHead(guard, "127.0.0.2"));
    EXPECT_FALSE(admitPendingHead(guard, "127.0.0.2"));
    // The flooding address does not take the others' places.
    EXPECT_TRUE(admitPendingHead(guard, "127.0.0.1"));
    EXPECT_TRUE(admitPendingHead(guard, "127.0.0.1"));
    // Just the one refused head is counted; the other address's two were within its own cap.
    EXPECT_EQ(refusalCounts(guard).of(Refusal::addressHeads), 1u);
    // A head that ended (complete, cut off or closed) frees its place; an
    // address that never had one is ignored.
    endPendingHead(guard, "127.0.0.2");
    endPendingHead(guard, "127.0.0.9");
    // Two were admitted and one ended. The refused third head took no place, or two would still be
    // pending here.
    EXPECT_EQ(pendingHeadsOf(guard, "127.0.0.2"), 1);
    EXPECT_TRUE(admitPendingHead(guard, "127.0.0.2"));
    EXPECT_FALSE(admitPendingHead(guard, "127.0.0.2"));
    // The count of refusals only grows: the head that ended gave back its place but did not undo
    // the first refusal.
    EXPECT_EQ(refusalCounts(guard).of(Refusal::addressHeads), 2u);
    // A guard made beside it (another server) starts with nothing pending
    // or refused.
    const ConnectionGuard other(GuardLimits{});
    EXPECT_EQ(pendingHeadsOf(other, "127.0.0.2"), 0);
    EXPECT_EQ(refusalCounts(other).of(Refusal::addressHeads), 0u);
}

TEST(ConnectionGuard, TheLogSumsUpRefusalsAtMostOnceAnInterval)
{
    ConnectionGuard guard(GuardLimits{});
    // An empty report does not start the interval either, as the next call at the same 1000 ms
    // does give a line.
    EXPECT_EQ(refusalLogLine(guard, 1000), "");  // nothing refused: no line
    countRefusal(guard, Refusal::headDeadline);
    countRefusal(guard, Refusal::headDeadline);
    countRefusal(guard, Refusal::busy);
    // Only kinds that were refused since the last report are listed, each with its count.
    EXPECT_EQ(refusalLogLine(guard, 1000), "fanview-web: connections refused since the last report: "
                                           "2 request heads past their deadline, 1 answered 503 (busy)");
    countRefusal(guard, Refusal::descriptors);
    // One millisecond short of the interval there is no line, but the refusal is held for the next
    // report and not lost.
    EXPECT_EQ(refusalLogLine(guard, 1000 + kRefusalLogIntervalMs - 1), "");
    // The interval counts from the last line written, and exactly one interval later is enough.
    // The earlier three refusals are not reported again.
    EXPECT_EQ(refusalLogLine(guard, 1000 + kRefusalLogIntervalMs),
              "fanview-web: connections refused since the last report: 1 accepts failed (descriptors)");
    // Time alone brings no line: nothing was refused since the last one.
    EXPECT_EQ(refusalLogLine(guard, 1000 + 3 * kRefusalLogIntervalMs), "");
    // These are totals since the guard was made. Writing a log line does not reset them, so the
    // two deadlines and the busy answer still show, and kinds without a refusal are listed as 0.
    EXPECT_EQ(refusalsJson(guard), nlohmann::json::parse(R"({"addressHeads":0,"oldestHead":0,"headDeadline":2,)"
                                                         R"("busy":1,"descriptors":1})"));
}

TEST(WebOptions, TheLimitsAreSettingsWithDefaults)
{
    struct Case {
        std::vector<std::string> words;
        CommandLineOutcome outcome;
        // A pointer to the member, so one table can check a different limit in each row. Refused
        // rows have none, as no value is checked there.
        int GuardLimits::*field;
        int value;
    };
    // The row without words checks a default. The refused ones are a zero limit, a number with a
    // unit and an option whose value is missing.
    const Case cases[] = {
        {{}, CommandLineOutcome::run, &GuardLimits::headsPerAddress, 16},
        {{"--max-clients", "5"}, CommandLineOutcome::run, &GuardLimits::maxClients, 5},
        {{"--heads-per-address", "3"}, CommandLineOutcome::run, &GuardLimits::headsPerAddress, 3},
        {{"--pending-heads", "40"}, CommandLineOutcome::run, &GuardLimits::pendingHeads, 40},
        {{"--head-deadline", "750"}, CommandLineOutcome::run, &GuardLimits::headDeadlineMs, 750},
        {{"--write-timeout", "900"}, CommandLineOutcome::run, &GuardLimits::writeTimeoutMs, 900},
        {{"--max-clients", "0"}, CommandLineOutcome::refused, nullptr, 0},
        {{"--head-deadline", "5s"}, CommandLineOutcome::refused, nullptr, 0},
        {{"--pending-heads"}, CommandLineOutcome::refused, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so no value carries over from the row before. The options are bound
        // to these settings, which are therefore declared first and outlive the parser.
        WebSettings settings;
        CLI::App app("", "fanview-web");
        bindWebOptions(app, settings, "");
        SCOPED_TRACE(c.words.empty() ? "no options" : c.words[0]);
        const CommandLineReading reading = readToolCommandLine(app, c.words);
        ASSERT_EQ(reading.outcome, c.outcome) << reading.text;
        if (c.field != nullptr) {
            EXPECT_EQ(settings.limits.*c.field, c.value);
        }
    }
}

}  // namespace

// The loop encodes JPEGs only while someone asks: a stream client, or a
// /frame.jpg of the newest lately.
TEST(FrameStream, JpegsAreWantedWhileAClientWatchesOrOneWasAskedLately)
{
    FrameStream stream;
    EXPECT_FALSE(streamJpegWanted(stream));
    noteFrameStreamClients(stream, 2);
    EXPECT_TRUE(streamJpegWanted(stream));
    noteFrameStreamClients(stream, 0);
    EXPECT_FALSE(streamJpegWanted(stream));
    noteStreamJpegAsked(stream);
    EXPECT_TRUE(streamJpegWanted(stream));
}

// A frame published without a JPEG gets the kept mosaic's when asked, once,
// and only while the mosaic still shows that frame's pair.
TEST(LiveComposition, AFramePublishedWithoutJpegGetsTheKeptMosaicsWhenAsked)
{
    LiveComposition composition;
    FrameStream stream;
    EXPECT_EQ(newestStreamJpeg(composition, stream, 0), nullptr);  // no frame yet
    const cv::Mat black = cv::Mat::zeros(400, 800, CV_8UC3);
    composeLive(composition, 7, *historyPair(1, 40), black);
    FramePair shown = framePair(1);
    shown.number = 7;
    publishStreamFrame(stream, nullptr, 0, shown);
    EXPECT_EQ(newestStreamJpeg(composition, stream, 6), nullptr);  // not the newest frame's pair
    const EncodedImage jpeg = newestStreamJpeg(composition, stream, 7);
    ASSERT_NE(jpeg, nullptr);
    const cv::Mat decoded = cv::imdecode(*jpeg, cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(1200, 800));
    EXPECT_EQ(waitForStreamFrame(stream, 0, std::chrono::milliseconds(0)).jpeg, jpeg);  // the stream's clients get it
    EXPECT_EQ(newestStreamJpeg(composition, stream, 7), jpeg);                          // encoded once

    // The loop published pair 8 but composes 9 already: nothing to encode for 8.
    composeLive(composition, 9, *historyPair(2, 40), black);
    shown.number = 8;
    publishStreamFrame(stream, nullptr, 0, shown);
    EXPECT_EQ(newestStreamJpeg(composition, stream, 8), nullptr);
}
