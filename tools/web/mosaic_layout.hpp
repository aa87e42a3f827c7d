// Where the fans lie in the mosaic, for the page's overlays: /layout.json.
// The numbers come from display/'s constants, so the page never keeps a
// copy of them.
#pragma once

#include <string>

// {"mosaicWidth":1200,"mosaicHeight":800,"fanRadius":400,"nearBlankSamples":220,
//  "fans":{"A":{"apexX":800,"apexY":400,"left":400,"top":400,"right":1200,"bottom":800},
//          "B":{"apexX":399,"apexY":400,...}},
//  "camera":{"left":400,"top":0,"right":1200,"bottom":400,"on":false}}.
// Mosaic pixels: x the column, y the row, a pixel's centre at whole x, y;
// right and bottom are one past the part of the mosaic. cameraOn: a capture
// device fills the camera panel (--camera); without one it is black.
std::string mosaicLayoutJson(bool cameraOn);
