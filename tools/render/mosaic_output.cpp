/*
 * Turns a composed mosaic into bytes and puts them in a folder of PNG files or in an AVI video.
 * openMosaicOutput picks the kind once, from the path's ending, and encodeMosaic, writeMosaic and
 * closeMosaicOutput all branch on that flag. Encoding only reads the output, so several threads
 * can do it at once, while each video frame written advances the one shared writer.
 */
#include "tools/render/mosaic_output.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "display/frame_composition.hpp"
#include "tools/render/jpeg_frame.hpp"

std::string pairImageName(uint64_t index, uint8_t dataSetNumber)
{
    // The longest name has 37 characters, with a 20-digit index and a 3-digit set, so it fits with
    // its ending zero.
    char name[64];
    std::snprintf(name, sizeof name, "pair-%06llu-set-%03u.png", static_cast<unsigned long long>(index),
                  static_cast<unsigned>(dataSetNumber));
    return name;
}

bool isVideoPath(const std::string& out)
{
    // A shorter name would make size() - 4 wrap round to a huge position and substr throw.
    if (out.size() < 4) return false;
    std::string suffix = out.substr(out.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    return suffix == ".avi";
}

double nominalFrameRate(uint64_t pairs, double spanS)
{
    // Written as !(spanS > 0) so that a NaN span is turned away along with zero and negative ones.
    if (pairs < 2 || !(spanS > 0)) return 1.0;
    // N pairs have N - 1 gaps between them: 301 pairs over 30 s give 300 / 30 = 10 frames a
    // second.
    return std::max(1.0, static_cast<double>(pairs - 1) / spanS);
}

bool openMosaicOutput(MosaicOutput& output, const std::string& out, double frameRate, std::string& error)
{
    output.out = out;
    output.video = isVideoPath(out);
    if (output.video) return openAviWriter(output.writer, out, frameRate, kMosaicCols, kMosaicRows, error);
    std::error_code failure;
    std::filesystem::create_directories(out, failure);
    // A folder that already exists is no error here, so rendering again into it works.
    if (failure || !std::filesystem::is_directory(out)) {
        error = failure ? failure.message() : "not a folder";
        return false;
    }
    return true;
}

bool encodePng(const cv::Mat& frame, std::vector<uint8_t>& png, std::string& error)
{
    try {
        if (cv::imencode(".png", frame, png)) return true;
        error = "cannot encode a PNG picture";
    } catch (const cv::Exception& e) {
        error = e.what();
    }
    return false;
}

bool writePngFile(const MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, const std::vector<uint8_t>& png,
                  std::string& error)
{
    const std::string path = (std::filesystem::path(output.out) / pairImageName(index, dataSetNumber)).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose flushes what is still buffered, so a full disk may show only here; it runs after a
    // short write too, to release the file.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) error = "cannot write " + path;
    return written;
}

bool writeVideoFrame(MosaicOutput& output, const std::vector<uint8_t>& jpeg, std::string& error)
{
    return writeAviFrame(output.writer, jpeg, error);
}

bool encodeMosaic(const MosaicOutput& output, const cv::Mat& frame, std::vector<uint8_t>& bytes, std::string& error)
{
    return output.video ? encodeJpegFrame(frame, bytes, error) : encodePng(frame, bytes, error);
}

bool writeMosaic(MosaicOutput& output, uint64_t index, uint8_t dataSetNumber, const std::vector<uint8_t>& bytes,
                 std::string& error)
{
    return output.video ? writeVideoFrame(output, bytes, error)
                        : writePngFile(output, index, dataSetNumber, bytes, error);
}

bool closeMosaicOutput(MosaicOutput& output, std::string& error)
{
    // A folder has nothing left to close: each PNG file was closed as it was written.
    return !output.video || closeAviWriter(output.writer, error);
}
