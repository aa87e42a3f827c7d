/*
 * Turns the text of a calibration log into points and, when the log was finished, the curve line
 * with its a and b kept as text. readCalibrationFile loads the bytes and passes them to
 * readCalibrationText, which goes through them line by line. A line of blanks is skipped, one that
 * starts with the curve prefix is split there, and anything else has to be a point. Points are
 * split into sign and digits first and checked for range afterwards, so a malformed line and a
 * number out of range get different messages. Reading stops at the first bad line, and the points
 * before it stay in the result.
 */
#include "tools/calib/calib_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kLargestX = 65535;        // targetSample is 16 bits
constexpr uint64_t kLargestY = 4294967295u;  // targetValue is 32 bits
constexpr size_t kQuotedLength = 40;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(const std::string& line, size_t& at)
{
    while (at < line.size() && isBlank(line[at])) ++at;
}

bool isEmptyLine(const std::string& line)
{
    size_t at = 0;
    skipBlanks(line, at);
    return at == line.size();
}

// The start of a line for a message: printable ASCII, at most 40 characters.
std::string quoted(const std::string& line)
{
    std::string shown;
    for (size_t i = 0; i < line.size() && i < kQuotedLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (line.size() > kQuotedLength) shown += "...";
    return "\"" + shown + "\"";
}

// One number of a point line: an optional '-' and decimal digits.
struct NumberToken {
    bool negative = false;
    std::string digits;
};

// Takes no '+', decimal point or exponent: such a character ends the digits, and the caller then
// trips over it. A lone '-' gives false, with `at` already moved past it.
bool takeNumber(const std::string& line, size_t& at, NumberToken& token)
{
    token.negative = at < line.size() && line[at] == '-';
    if (token.negative) ++at;
    const size_t start = at;
    while (at < line.size() && isDigit(line[at])) ++at;
    token.digits = line.substr(start, at - start);
    return !token.digits.empty();
}

// "X ; Y" with blanks allowed around either number; the numbers are checked later.
bool splitPointLine(const std::string& line, NumberToken& x, NumberToken& y)
{
    size_t at = 0;
    skipBlanks(line, at);
    if (!takeNumber(line, at, x)) return false;
    skipBlanks(line, at);
    if (at == line.size() || line[at] != ';') return false;
    ++at;
    skipBlanks(line, at);
    if (!takeNumber(line, at, y)) return false;
    skipBlanks(line, at);
    // Anything left over refuses the line, so "12 ; 340 ; 5" is no point although it starts like
    // one.
    return at == line.size();
}

// Why the number cannot be the point's `name`, or "" when it is within [0, largest].
std::string checkNumber(const char* name, const NumberToken& token, uint64_t largest, uint64_t& value)
{
    // Shortened for the message only; the checks below use all the digits.
    std::string shown = token.digits.size() > 20 ? token.digits.substr(0, 20) + "..." : token.digits;
    // The sign alone decides, so "-0" is refused too, and `value` is left as it was.
    if (token.negative) return std::string(name) + " is negative (-" + shown + ")";
    size_t first = token.digits.find_first_not_of('0');
    // Leading zeros must not count towards the length: "0000000000012" is 12 and passes.
    const std::string significant = first == std::string::npos ? "0" : token.digits.substr(first);
    value = 0;
    // Ten digits are at most 9999999999, which fits 64 bits, so the conversion cannot overflow.
    // Anything longer is beyond both limits by its length alone.
    if (significant.size() <= 10) value = std::strtoull(significant.c_str(), nullptr, 10);
    if (significant.size() > 10 || value > largest) {
        return std::string(name) + " is " + shown + ", beyond " + std::to_string(largest);
    }
    return "";
}

// The curve line's a and b: the text between the prefix and ".e^", and after it.
bool splitCurveLine(const std::string& line, std::string& aText, std::string& bText)
{
    // The caller has already found the prefix at the start of the line; it is not checked again
    // here.
    const size_t prefixLength = std::strlen(kCurveLinePrefix);
    // a never holds ".e^": in a number a digit comes before the e.
    const size_t mark = line.find(kCurveLineSeparator, prefixLength);
    if (mark == std::string::npos) return false;
    aText = line.substr(prefixLength, mark - prefixLength);
    bText = line.substr(mark + std::strlen(kCurveLineSeparator));
    for (const std::string* text : {&aText, &bText}) {
        // strtof skips leading blanks by itself, so they have to be refused before it runs.
        if (text->empty() || isBlank(text->front())) return false;
        char* end = nullptr;
        std::strtof(text->c_str(), &end);  // takes the stream's nan and inf spellings too
        // The number must reach the end of the text: "-0.01 " or "2x" stops strtof early and
        // refuses the line. The converted value is dropped, as only the spelling is kept.
        if (*end != '\0') return false;
    }
    return true;
}

// Returns false in every case, so a caller can report and leave in one statement.
bool fail(CalibrationReadError& error, int lineNumber, const std::string& message)
{
    error.lineNumber = lineNumber;
    error.message = message;
    return false;
}

}  // namespace

bool readCalibrationText(const std::string& text, CalibrationFile& file, CalibrationReadError& error)
{
    // A reused object must not keep the points or the curve line of an earlier read.
    file = CalibrationFile{};
    if (text.empty()) return fail(error, 0, "empty file: no points and no curve line");
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();  // a last line without its newline
        std::string line = text.substr(start, end - start);
        // Steps over the newline. For the last line this goes past the end of the text and stops
        // the loop; a final newline therefore adds no extra empty line to the count.
        start = end + 1;
        ++lineNumber;
        // Has to come before the test for an empty line, since '\r' is not a blank here and "\r\n"
        // alone would be taken for a bad point.
        if (!line.empty() && line.back() == '\r') line.pop_back();

        if (isEmptyLine(line)) continue;
        // Empty lines have been skipped by now, so they may follow the curve line while any other
        // text may not.
        if (file.hasCurveLine) {
            return fail(error, lineNumber,
                        "text after the curve line of line " + std::to_string(file.curveLineNumber) + ": " +
                            quoted(line));
        }
        // The prefix must start in the first column; an indented curve line falls through to the
        // point parser and is refused there.
        if (line.compare(0, std::strlen(kCurveLinePrefix), kCurveLinePrefix) == 0) {
            if (!splitCurveLine(line, file.curveAText, file.curveBText)) {
                return fail(error, lineNumber, "curve line without a and b as \"<a>.e^<b>\": " + quoted(line));
            }
            file.hasCurveLine = true;
            file.curveLineNumber = lineNumber;
            file.curveLine = line;
            continue;
        }
        NumberToken xToken, yToken;
        if (!splitPointLine(line, xToken, yToken)) {
            return fail(error, lineNumber,
                        "neither a point \"X ; Y\", an empty line nor the curve line: " + quoted(line));
        }
        uint64_t x = 0, y = 0;
        std::string problem = checkNumber("X", xToken, kLargestX, x);
        // Y is looked at only when X is fine, so the message names the first problem of the line.
        if (problem.empty()) problem = checkNumber("Y", yToken, kLargestY, y);
        if (!problem.empty()) return fail(error, lineNumber, problem);
        // The casts lose nothing, because checkNumber has held both values to the limits of these
        // types.
        file.points.push_back({static_cast<uint16_t>(x), static_cast<uint32_t>(y), lineNumber});
    }
    if (file.points.empty() && !file.hasCurveLine) {
        return fail(error, 0, "no points and no curve line, only empty lines");
    }
    return true;
}

bool readCalibrationFile(const std::string& path, CalibrationFile& file, CalibrationReadError& error)
{
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return fail(error, 0, std::string("cannot open: ") + std::strerror(errno));
    std::string text;
    char buffer[65536];
    size_t length = 0;
    while ((length = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, length);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    const bool failed = std::ferror(stream) != 0;
    // Saved before fclose, which may set errno itself.
    const int readError = errno;  // a folder opens, and its read fails with EISDIR
    std::fclose(stream);
    if (failed) return fail(error, 0, std::string("cannot read: ") + std::strerror(readError));
    return readCalibrationText(text, file, error);
}
