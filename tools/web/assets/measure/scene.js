// What the measuring tools measure on: the geometry the picture shown is
// drawn with (its first packet's) and the range scale. Written only by
// measuring.js, from the player and the status poller.

import {mosaic} from './fans.js';

export const scene = {
  pair: null,              // the pair shown, null before the first picture
  seconds: null,           // its time from the origin
  beamCount: 0,
  sampleCount: 0,
  halfAngleDeg: 0,         // NaN when the header's is not a number
  metresPerSample: null,   // --metres-per-sample, or null without a scale
  firstPair: null,         // the first pair whose picture can still be shown
};

export function samplesPerPixel() {
  return scene.sampleCount / mosaic.radius;
}

export function hasBearings() {
  return scene.beamCount >= 2 && Number.isFinite(scene.halfAngleDeg);
}
