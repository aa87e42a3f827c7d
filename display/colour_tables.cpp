#include "display/colour_tables.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

// The library's colour maps of kPaletteNames, in the same order; -1: the
// ramp itself (grey).
constexpr std::array<int, kPaletteNames.size()> kLibraryMaps = {
    cv::COLORMAP_JET, -1, cv::COLORMAP_BONE, cv::COLORMAP_VIRIDIS, cv::COLORMAP_INFERNO, cv::COLORMAP_TURBO};

ColourTable takePalette(int libraryMap)
{
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int value = 0; value < 256; ++value) ramp.at<uint8_t>(value) = static_cast<uint8_t>(value);
    cv::Mat colours;
    if (libraryMap < 0) cv::cvtColor(ramp, colours, cv::COLOR_GRAY2BGR);
    else cv::applyColorMap(ramp, colours, libraryMap);
    CV_Assert(colours.isContinuous() && colours.total() == 256 && colours.type() == CV_8UC3);
    ColourTable table;
    std::copy(colours.data, colours.data + table.size(), table.begin());
    return table;
}

// Taken on the first call, from whichever thread (a function's static is
// initialised once); the viewer's composer, made before main, is the first.
const std::array<ColourTable, kPaletteNames.size()>& palettes()
{
    static const std::array<ColourTable, kPaletteNames.size()> taken = [] {
        std::array<ColourTable, kPaletteNames.size()> tables;
        for (size_t k = 0; k < tables.size(); ++k) tables[k] = takePalette(kLibraryMaps[k]);
        return tables;
    }();
    return taken;
}

}  // namespace

const ColourTable* findPalette(std::string_view name)
{
    for (size_t k = 0; k < kPaletteNames.size(); ++k)
        if (name == kPaletteNames[k]) return &palettes()[k];
    return nullptr;
}

const ColourTable& jetColours() { return palettes()[0]; }

std::string paletteNameList()
{
    std::string list;
    for (size_t k = 0; k < kPaletteNames.size(); ++k) {
        if (k > 0) list += k + 1 == kPaletteNames.size() ? " or " : ", ";
        list += kPaletteNames[k];
    }
    return list;
}

// A view of the table, which lives for the program.
const cv::Mat jetColourTable(256, 1, CV_8UC3, const_cast<uint8_t*>(jetColours().data()));

bool validWindow(const ColourWindow& window)
{
    return 0 <= window.low && window.low < window.high && window.high <= kWindowTop;
}

uint8_t windowedValue(int value, const ColourWindow& window)
{
    if (value <= window.low) return 0;
    // round(x / d) with halves up is floor((2x + d) / (2d)) for x, d > 0.
    const int span = window.high - window.low;
    const int entry = (2 * (value - window.low) * kWindowTop + span) / (2 * span);
    return static_cast<uint8_t>(std::min(entry, kWindowTop));
}

ColourTable windowedColours(const ColourTable& palette, const ColourWindow& window)
{
    ColourTable table;
    for (int value = 0; value < 256; ++value) {
        const int entry = windowedValue(value, window);
        for (int channel = 0; channel < 3; ++channel) table[3 * value + channel] = palette[3 * entry + channel];
    }
    return table;
}

bool operator==(const ColourChoice& a, const ColourChoice& b)
{
    return a.palette == b.palette && a.window.low == b.window.low && a.window.high == b.window.high;
}

ColourTable coloursOf(const ColourChoice& choice) { return windowedColours(*findPalette(choice.palette), choice.window); }
