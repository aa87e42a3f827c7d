/*
 * Collects calibration points while a run is on and hands them out as JSON or as a file. Sums are
 * kept up with each point, so the fit is computed from them without going over the points again.
 * Each function holds the run's lock while it touches the run.
 */
#include "tools/web/calibration_run.hpp"

#include <sstream>

#include "tools/web/json_text.hpp"

void startCalibrationRun(CalibrationRun& run)
{
    std::lock_guard<std::mutex> lock(run.lock);
    // A repeated start must not empty the points already collected.
    if (run.running) return;
    run.running = true;
    // Lets a client that fetches by index see that its earlier points belong to a former run.
    run.runNumber += 1;
    run.points.clear();
    run.sums = CalibrationSums{};
}

void stopCalibrationRun(CalibrationRun& run)
{
    std::lock_guard<std::mutex> lock(run.lock);
    // Points and sums stay, so a stopped run can still be viewed and downloaded.
    run.running = false;
}

void addCalibrationRunPoint(CalibrationRun& run, uint16_t targetSample, uint32_t targetValue)
{
    std::lock_guard<std::mutex> lock(run.lock);
    if (!run.running) return;
    // The first point sets both bounds, which is why a start need not reset them: 500 then 480
    // gives 480 to 500.
    if (run.points.empty()) run.lowestX = run.highestX = targetSample;
    if (targetSample < run.lowestX) run.lowestX = targetSample;
    if (targetSample > run.highestX) run.highestX = targetSample;
    run.points.push_back({targetSample, targetValue});
    addCalibrationPoint(run.sums, targetSample, targetValue);
}

CalibrationRunView viewCalibrationRun(CalibrationRun& run, size_t firstPoint)
{
    std::lock_guard<std::mutex> lock(run.lock);
    CalibrationRunView view;
    view.running = run.running;
    view.runNumber = run.runNumber;
    view.pointCount = run.points.size();
    // An index at or past the end gives no points, while `pointCount` still tells the whole
    // number.
    if (firstPoint < run.points.size())
        view.points.assign(run.points.begin() + static_cast<std::ptrdiff_t>(firstPoint), run.points.end());
    view.distinctX = !run.points.empty() && run.lowestX != run.highestX;
    view.fit = fitNormalizationCurve(run.sums);
    return view;
}

std::string calibrationRunJson(CalibrationRun& run, size_t firstPoint)
{
    // The view is a copy, so the JSON is built without holding up the composition thread.
    const CalibrationRunView view = viewCalibrationRun(run, firstPoint);
    nlohmann::json pointList = nlohmann::json::array();
    for (const CalibrationRunPoint& point : view.points) pointList.push_back({point.targetSample, point.targetValue});
    const nlohmann::json document = {
        {"running", view.running},      {"run", view.runNumber},  {"pointCount", view.pointCount},
        {"from", firstPoint},           {"points", pointList},    {"distinctX", view.distinctX},
        {"a", jsonNumber(view.fit.a)},  {"b", jsonNumber(view.fit.b)},
    };
    return jsonText(document);
}

std::string calibrationRunFile(CalibrationRun& run)
{
    // Held to the end so that the curve line fits exactly the points written.
    std::lock_guard<std::mutex> lock(run.lock);
    std::ostringstream file;
    for (const CalibrationRunPoint& point : run.points)
        writeCalibrationPointLine(file, point.targetSample, point.targetValue);
    writeCalibrationEnd(file, fitNormalizationCurve(run.sums));
    return file.str();
}
