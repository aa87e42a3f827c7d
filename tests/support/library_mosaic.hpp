// The frame as the image library's own calls compose it, step by step: two
// cv::remap, two colourings through the JET table, the squares drawn with
// cv::rectangle, cv::vconcat, cv::rotate and cv::hconcat. The reference that
// the one-pass composition is tested and timed against.
//
// Every step reads what the last buildMosaic left: the geometry in force, the
// fixed-point tables and the two markers.
#pragma once

#include <opencv2/core.hpp>

#include "display/frame_composition.hpp"
#include "intake/packet.hpp"

// The images of one frame; they keep their storage from call to call.
struct LibraryFrame {
    cv::Mat grayA, grayB;      // 400 x 800 CV_8UC1, after resampling
    cv::Mat colourA, colourB;  // 400 x 800 CV_8UC3, coloured, then marked
    cv::Mat turnedB;           // 800 x 400, fan B turned clockwise
    cv::Mat stack;             // 800 x 800, camera panel above fan A
    cv::Mat mosaic;            // 800 x 1200
};

// cv::remap of both blocks through fanMapPoints and fanMapFractions, or fans
// of 0 where buildMosaic shows none (no image of the geometry can be read,
// or the packets do not hold the block).
void remapBothFans(const PacketPair& pair, LibraryFrame& frame);

// cv::applyColorMap through jetColourTable (the same colours as
// cv::COLORMAP_JET), for one fan and for both.
void colourFan(const cv::Mat& gray, cv::Mat& colour);
void colourBothFans(LibraryFrame& frame);

// Each marker's square on its own coloured fan, as buildMosaic places them.
void drawBothMarkers(LibraryFrame& frame);

// Panel above fan A, fan B turned, both side by side.
void stackPanelAndFanA(const cv::Mat& cameraPanel, LibraryFrame& frame);
void turnFanB(LibraryFrame& frame);
void joinMosaic(LibraryFrame& frame);

// All of the above in order; returns frame.mosaic.
const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, LibraryFrame& frame);
