// The palettes a fan may be coloured with, and the gain window that turns a
// palette into the 256 colours a composer paints with.
//
// A palette is the image library's own colour map of its name
// (cv::applyColorMap on the ramp 0..255; "grey" is the ramp itself), taken
// once on first use and never written after: any thread may read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

// 256 colours in the image library's order, BGR: the colour of value v in
// bytes 3v, 3v + 1, 3v + 2.
using ColourTable = std::array<uint8_t, 256 * 3>;

// The palettes by name, lower case; the first is the default (the viewer's).
constexpr std::array<const char*, 6> kPaletteNames = {"jet", "grey", "bone", "viridis", "inferno", "turbo"};
constexpr const char* kDefaultPalette = "jet";

// The palette of that name; nullptr for a name not in kPaletteNames.
const ColourTable* findPalette(std::string_view name);
// The JET palette (findPalette("jet")).
const ColourTable& jetColours();
// "jet, grey, bone, viridis, inferno or turbo", for refusals and help.
std::string paletteNameList();

// The JET palette as a 256 x 1 CV_8UC3 image, row v holding the colour of v,
// as cv::applyColorMap with cv::COLORMAP_JET gives it; never written.
extern const cv::Mat jetColourTable;

// A gain window over the resampled values: 0 <= low < high <= 255; low and
// high take the palette's first and last colours.
struct ColourWindow {
    int low = 0;
    int high = 255;
};
constexpr int kWindowTop = 255;

bool validWindow(const ColourWindow& window);

// The palette entry that value v shows through a valid window:
// clamp(round((v - low) * 255 / (high - low)), 0, 255), halves rounded up,
// in integers. 0..255 is the identity.
uint8_t windowedValue(int value, const ColourWindow& window);

// The palette seen through a valid window: entry v is the palette's entry
// windowedValue(v).
ColourTable windowedColours(const ColourTable& palette, const ColourWindow& window);

// A palette and a window, as a user chooses them.
struct ColourChoice {
    std::string palette = kDefaultPalette;  // one of kPaletteNames
    ColourWindow window;
};
bool operator==(const ColourChoice& a, const ColourChoice& b);

// The choice's colours: its palette (a name in kPaletteNames) through its
// valid window.
ColourTable coloursOf(const ColourChoice& choice);
