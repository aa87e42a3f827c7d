// Which cell of which image block a mosaic pixel shows: the fan, the beam and
// range sample of the nearest cell, and the beam's bearing (fanview-web's
// readout under the pointer).
//
// The mosaic is display/frame_composition.hpp's: fan A (first packet) in
// columns 400-1199, rows 400-799; fan B (second packet) turned a quarter turn
// clockwise in columns 0-399, read with the first packet's geometry; the
// camera panel above fan A. A pixel shows a cell exactly where the composed
// mosaic takes its colour from the block: the same table entry
// (fanTableEntry), rounded to the same fixed-point position the composer
// reads. Where the mosaic shows the colour of 0 whatever the block holds
// (outside the sector, at or past the rim, in the blanked near zone, a
// geometry the composer cannot read), there is no cell.
#pragma once

#include "display/fan_canvas.hpp"

enum class ProbeFan { none, a, b };

struct ProbeCell {
    ProbeFan fan = ProbeFan::none;
    int beam = 0;    // row of the block, 0 .. beamCount - 1 (with a fan)
    int sample = 0;  // column of the block, 0 .. sampleCount - 1
    // Degrees from the fan's centre line: +halfAngleDeg at beam 0,
    // -halfAngleDeg at the last beam. Not a number where the geometry gives
    // no bearing (one beam, an angle that is not finite).
    double bearingDeg = 0.0;
};

// Mosaic pixel (x: column 0-1199, y: row 0-799) of a pair drawn with
// `geometry` (the first packet's). The nearest cell of the block: of the 2 x 2
// neighbours the bilinear picture mixes, the one with the largest weight
// among those inside the block (halves round up, towards the higher index).
// No cell (fan none) outside the mosaic, too.
ProbeCell probeMosaicPixel(const FanGeometry& geometry, int x, int y);

// The same for fan canvas pixel (row, col) (fan_canvas.hpp), with fan A.
ProbeCell probeCanvasPixel(const FanGeometry& geometry, int row, int col);

// The bearing of `beam`, degrees; not a number where the geometry gives none.
double beamBearingDeg(const FanGeometry& geometry, int beam);
