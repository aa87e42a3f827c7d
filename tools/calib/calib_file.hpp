// Reading a "calib.csv" as the viewer's calibration log writes it:
//   X ; Y                                   one line per point
//   (two empty lines)
//   The normalization curve is Y = <a>.e^<b>
// A log cut short (the viewer crashed or was killed while logging) has the
// points only. Reading works on text, so tests need no file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputs/calibration_log.hpp"

struct CalibrationPoint {
    uint16_t x = 0;    // target range sample
    uint32_t y = 0;    // target level
    int lineNumber = 0;  // from 1
};

struct CalibrationFile {
    std::vector<CalibrationPoint> points;  // in the file's order
    bool hasCurveLine = false;  // false: a log cut short
    int curveLineNumber = 0;
    std::string curveLine;      // as in the file, without its line end
    std::string curveAText;     // a and b as the file writes them ("250", "-0.01", "nan")
    std::string curveBText;
};

struct CalibrationReadError {
    int lineNumber = 0;  // 0: the file as a whole
    std::string message;
};

// Parses the whole text of a log. Lines may end in "\n" or "\r\n"; empty
// lines may stand anywhere before the curve line, nothing but empty lines
// after it. False with `error` on the first line that is neither a point, an
// empty line nor the curve line, on numbers out of range (X beyond 65535,
// Y beyond 4294967295, negative), and on a text without points or curve line.
bool readCalibrationText(const std::string& text, CalibrationFile& file, CalibrationReadError& error);

// Reads the file at `path`; false with `error` (line 0) when it cannot be read.
bool readCalibrationFile(const std::string& path, CalibrationFile& file, CalibrationReadError& error);
