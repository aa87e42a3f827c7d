// The frame as the image library's own calls compose it, step by step, from
// the documented geometry alone: float maps built here, cv::convertMaps,
// two cv::remap, two cv::applyColorMap with cv::COLORMAP_JET, the squares
// drawn with cv::rectangle, cv::vconcat, cv::rotate and cv::hconcat. The
// reference that the one-pass composition is tested and timed against.
//
// Nothing here reads the composer's tables, runs or colour table: the maps
// are evaluated here from the first packet's header (the geometry in force
// once that packet has been composed), and checked on their own against
// hand-worked cells (library_mosaic_test). Only the squares' centres are
// taken from the caller: placeTargetMarker has hand-worked tests of its own.
#pragma once

#include <opencv2/core.hpp>

#include "display/frame_composition.hpp"
#include "intake/packet.hpp"

// The float maps of a geometry: per canvas pixel (400 x 800, CV_32FC1) the
// fractional source column (sample) and source row (beam), or -1 where the
// pixel has none, by the documented single-precision steps in their order.
void buildLibraryMaps(const FanGeometry& geometry, cv::Mat& sampleMap, cv::Mat& beamMap);

// The images of one frame; they keep their storage from call to call.
struct LibraryFrame {
    FanGeometry geometry;      // the maps' geometry
    bool mapsBuilt = false;
    cv::Mat sampleMap, beamMap;  // buildLibraryMaps
    cv::Mat points, fractions;   // cv::convertMaps of the two
    cv::Mat grayA, grayB;      // 400 x 800 CV_8UC1, after resampling
    cv::Mat colourA, colourB;  // 400 x 800 CV_8UC3, coloured, then marked
    cv::Mat turnedB;           // 800 x 400, fan B turned clockwise
    cv::Mat stack;             // 800 x 800, camera panel above fan A
    cv::Mat mosaic;            // 800 x 1200
};

// cv::remap of both blocks through the maps of the first packet's geometry
// (built when it differs from the frame's), or fans of 0 where no image can
// be read (no beams or samples, 32767 or more of either, or packets that do
// not hold the block).
void remapBothFans(const PacketPair& pair, LibraryFrame& frame);

// cv::applyColorMap with cv::COLORMAP_JET, for one fan and for both.
void colourFan(const cv::Mat& gray, cv::Mat& colour);
void colourBothFans(LibraryFrame& frame);

// Each marker's white square, 10 x 10 about its centre, 2 pixels thick, on
// its own coloured fan.
void drawBothMarkers(LibraryFrame& frame, const TargetMarker& markerA, const TargetMarker& markerB);

// Panel above fan A, fan B turned, both side by side.
void stackPanelAndFanA(const cv::Mat& cameraPanel, LibraryFrame& frame);
void turnFanB(LibraryFrame& frame);
void joinMosaic(LibraryFrame& frame);

// All of the above in order; returns frame.mosaic.
const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, const TargetMarker& markerA,
                                  const TargetMarker& markerB, LibraryFrame& frame);

// The same with a composer's markers, after it composed `pair`.
const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, const Composer& composer,
                                  LibraryFrame& frame);
