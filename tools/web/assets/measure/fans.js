// Where the fans lie in the mosaic, as fanview-web says in /layout.json
// (fetched once): the mosaic's size, the pixels from apex to last sample,
// the samples blanked near the apex, and each fan's apex and part.
//
// Mosaic pixels: x is the column, y the row; a pixel's centre is at whole x,
// y. A fan opens from its apex across its part of the mosaic: its centre
// line runs from the apex towards the part's middle, and positive bearings
// lie a quarter turn anticlockwise from it on the screen. So fan A opens
// downwards with beam 0 on the right, and fan B, fan A's canvas turned a
// quarter turn clockwise, opens to the left with beam 0 at the bottom
// (turning a canvas keeps that side).

import {sensorPath} from '../page.js';

const kRetryMs = 1000;

// Filled by loadLayout; fans: {A: fan, B: fan} as fanAt and polarOf take them;
// camera: the camera panel's part and whether a camera shows there (on).
export const mosaic = {width: 0, height: 0, radius: 0, nearBlank: 0, fans: {}, camera: null};

// One fan: its part {left, top, right, bottom} (right and bottom one past),
// its apex, and the unit steps down its centre line (along) and towards
// positive bearings (across), in mosaic pixels.
function fanOf(served) {
  const dx = (served.left + served.right - 1) / 2 - served.apexX;
  const dy = (served.top + served.bottom - 1) / 2 - served.apexY;
  const along = Math.abs(dx) > Math.abs(dy) ? {x: Math.sign(dx), y: 0} : {x: 0, y: Math.sign(dy)};
  return {...served, along, across: {x: along.y, y: -along.x}};  // a quarter turn anticlockwise, y down
}

// Asks until fanview-web answers (it may be busy with every client slot).
export async function loadLayout() {
  for (;;) {
    try {
      const answer = await fetch(sensorPath('/layout.json'), {cache: 'no-store'});
      if (answer.ok) {
        const layout = await answer.json();
        mosaic.width = layout.mosaicWidth;
        mosaic.height = layout.mosaicHeight;
        mosaic.radius = layout.fanRadius;
        mosaic.nearBlank = layout.nearBlankSamples;
        for (const [name, fan] of Object.entries(layout.fans)) mosaic.fans[name] = fanOf(fan);
        mosaic.camera = layout.camera || null;
        return;
      }
    } catch (failure) {
      // The status panel says when the program does not answer.
    }
    await new Promise((resolve) => setTimeout(resolve, kRetryMs));
  }
}

// The name of the fan whose part of the mosaic holds point (x, y), or null
// (camera panel, off the mosaic).
export function fanAt(x, y) {
  for (const [name, f] of Object.entries(mosaic.fans)) {
    if (x >= f.left - 0.5 && x < f.right - 0.5 && y >= f.top - 0.5 && y < f.bottom - 0.5) return name;
  }
  return null;
}

// Pixels from the apex and bearing in degrees from the centre line.
export function polarOf(name, x, y) {
  const f = mosaic.fans[name];
  const along = (x - f.apexX) * f.along.x + (y - f.apexY) * f.along.y;
  const across = (x - f.apexX) * f.across.x + (y - f.apexY) * f.across.y;
  const r = Math.hypot(along, across);
  return {rangePx: r, bearingDeg: r === 0 ? 0 : Math.asin(across / r) * 180 / Math.PI};
}

export function pointOf(name, rangePx, bearingDeg) {
  const f = mosaic.fans[name];
  const t = bearingDeg * Math.PI / 180;
  const along = rangePx * Math.cos(t);
  const across = rangePx * Math.sin(t);
  return {x: f.apexX + along * f.along.x + across * f.across.x, y: f.apexY + along * f.along.y + across * f.across.y};
}

// The canvas angle (radians, clockwise from +x on the screen) of the fan's
// centre line: its half of a circle about the apex is this ± π/2.
export function centreAngle(name) {
  const f = mosaic.fans[name];
  return Math.atan2(f.along.y, f.along.x);
}
