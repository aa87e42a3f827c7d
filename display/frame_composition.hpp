// Frame composition: one pair in, the mosaic out.
//
// Mosaic, 800 rows x 1200 columns, CV_8UC3:
//   columns 0-399      fan B (second packet) turned a quarter turn clockwise;
//                      its apex at (400, 399), beam 0 towards the bottom
//   columns 400-1199   camera panel in rows 0-399 above fan A (first packet)
//                      in rows 400-799; fan A's apex at (400, 800), beam 0 on
//                      the right
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "intake/packet.hpp"

constexpr int kMosaicRows = 800;
constexpr int kMosaicCols = 1200;
constexpr const char* kWindowName = "image";

// Centre of a target's white square, in fan canvas coordinates.
struct TargetMarker {
    int32_t row = 0;
    int32_t col = 0;
};

// Empty until the first frame has been composed. Display thread only.
extern cv::Mat mosaic;

// Creates the window "image" (resizable; the mosaic is scaled to it).
void openMosaicWindow();

// Builds `mosaic` from a pair whose image blocks fit the packets as received
// (a pair that passed checkPair). Needs no window: tools and tests use it.
void buildMosaic(const PacketPair& pair);

// Shows `mosaic` in the window; sets the window to 1200 x 800 when the last
// build changed the geometry in force.
void showMosaic();

// buildMosaic, then showMosaic: the display loop's step.
void composeFrame(const PacketPair& pair);
