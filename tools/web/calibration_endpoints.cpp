// The page's calibration run: read by anyone, started and stopped only by
// POSTs from the served page (request_rules.hpp).
#include "tools/web/calibration_run.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// ?from=N: the points from index N on, so the page fetches only new ones.
Reply serveCalibration(CalibrationRun& run, const Request& request)
{
    // Stays empty when the parameter is absent, and value_or then asks for the points from 0 on,
    // the whole run. When reading it fails, `refusal` is the reply to send.
    std::optional<uint64_t> from;
    Reply refusal;
    if (!readWholeParameter(request.query, "from", kWholeNumberExpected, from, refusal)) return refusal;
    return jsonReply(calibrationRunJson(run, static_cast<size_t>(from.value_or(0))));
}

Reply serveCalibrationFile(CalibrationRun& run)
{
    return textReply(200, calibrationRunFile(run), "text/csv",
                     {{"Content-Disposition", "attachment; filename=\"calib.csv\""}});
}

// Start and stop differ only in `change`, so both pass through the same origin check, which must
// come before the change. A header that was not sent is passed as null, distinct from one sent
// empty. The reply shows the run after the change, but the change and the view lock separately, so
// another worker may act between them.
Reply changeCalibrationRun(CalibrationRun& run, const Request& request, void (*change)(CalibrationRun&))
{
    if (!requestFromServedPage(request.served, request.hasHost ? request.host.c_str() : nullptr,
                               request.hasOrigin ? request.origin.c_str() : nullptr))
        return textReply(403, "Refused: the calibration controls answer only their own page.\n");
    change(run);
    return serveCalibration(run, request);
}

}  // namespace

void registerCalibrationEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/calibration", "?from=N", "the calibration run as JSON, points from N on",
                         perSensor(web, [](ServedSensor& sensor, const Request& request) {
                             return serveCalibration(sensor.calibration, request);
                         })});
    endpoints.push_back({"GET", "/calib.csv", "", "the calibration run, as fanview writes calib.csv",
                         perSensor(web, [](ServedSensor& sensor, const Request&) {
                             return serveCalibrationFile(sensor.calibration);
                         })});
    endpoints.push_back({"POST", "/calibration/start", "", "starts a new run (from the served page only)",
                         perSensor(web, [](ServedSensor& sensor, const Request& request) {
                             return changeCalibrationRun(sensor.calibration, request, startCalibrationRun);
                         })});
    endpoints.push_back({"POST", "/calibration/stop", "", "stops the run (from the served page only)",
                         perSensor(web, [](ServedSensor& sensor, const Request& request) {
                             return changeCalibrationRun(sensor.calibration, request, stopCalibrationRun);
                         })});
}
