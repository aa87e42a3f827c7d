#include "tools/web/calibration_run.hpp"

#include <mutex>
#include <sstream>

#include "tools/web/web_status.hpp"

namespace {

std::mutex runLock;
bool running = false;
uint64_t runNumber = 0;
std::vector<CalibrationRunPoint> points;
CalibrationSums sums;
uint16_t lowestX = 0, highestX = 0;  // of the points so far

}  // namespace

void startCalibrationRun()
{
    std::lock_guard<std::mutex> lock(runLock);
    if (running) return;
    running = true;
    runNumber += 1;
    points.clear();
    sums = CalibrationSums{};
}

void stopCalibrationRun()
{
    std::lock_guard<std::mutex> lock(runLock);
    running = false;
}

void addCalibrationRunPoint(uint16_t targetSample, uint32_t targetValue)
{
    std::lock_guard<std::mutex> lock(runLock);
    if (!running) return;
    if (points.empty()) lowestX = highestX = targetSample;
    if (targetSample < lowestX) lowestX = targetSample;
    if (targetSample > highestX) highestX = targetSample;
    points.push_back({targetSample, targetValue});
    addCalibrationPoint(sums, targetSample, targetValue);
}

CalibrationRunView viewCalibrationRun(size_t firstPoint)
{
    std::lock_guard<std::mutex> lock(runLock);
    CalibrationRunView view;
    view.running = running;
    view.runNumber = runNumber;
    view.pointCount = points.size();
    if (firstPoint < points.size()) view.points.assign(points.begin() + static_cast<std::ptrdiff_t>(firstPoint), points.end());
    view.distinctX = !points.empty() && lowestX != highestX;
    view.fit = fitNormalizationCurve(sums);
    return view;
}

std::string calibrationRunJson(size_t firstPoint)
{
    const CalibrationRunView run = viewCalibrationRun(firstPoint);
    nlohmann::json pointList = nlohmann::json::array();
    for (const CalibrationRunPoint& point : run.points) pointList.push_back({point.targetSample, point.targetValue});
    const nlohmann::json document = {
        {"running", run.running},       {"run", run.runNumber},   {"pointCount", run.pointCount},
        {"from", firstPoint},           {"points", pointList},    {"distinctX", run.distinctX},
        {"a", jsonNumber(run.fit.a)},   {"b", jsonNumber(run.fit.b)},
    };
    return jsonText(document);
}

std::string calibrationRunFile()
{
    std::lock_guard<std::mutex> lock(runLock);
    std::ostringstream file;
    for (const CalibrationRunPoint& point : points)
        writeCalibrationPointLine(file, point.targetSample, point.targetValue);
    writeCalibrationEnd(file, fitNormalizationCurve(sums));
    return file.str();
}

void resetCalibrationRun()
{
    std::lock_guard<std::mutex> lock(runLock);
    running = false;
    runNumber = 0;
    points.clear();
    sums = CalibrationSums{};
}
