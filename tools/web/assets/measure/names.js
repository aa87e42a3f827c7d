// What the picture shows, written on it: each fan's name at the corner of
// its part beside the apex, on the side of its positive bearings, away from
// the ring labels (fan A "A · first packet" top right, fan B "B · second
// packet" bottom right), and over a camera panel without a camera, that none
// is on. The mosaic itself stays the viewer's.

import {mosaic} from './fans.js';
import {label} from './overlay.js';

const kNameColour = 'rgb(255, 255, 255)';
const kCameraNoteColour = 'rgb(170, 170, 170)';
const kInsetPx = 6;  // CSS pixels between a name and its part's edges
const kPacketOf = {A: 'first packet', B: 'second packet'};

// The overlay's layer, drawn first: the names win over every other label.
export function drawNames(context, pixel) {
  if (!document.getElementById('names-on').checked) return;
  context.fillStyle = kNameColour;
  for (const [name, f] of Object.entries(mosaic.fans)) {
    // The corner where the apex's edge meets the positive bearings' side.
    const side = f.across;
    const x = side.x < 0 || (side.x === 0 && f.along.x > 0) ? f.left : f.right - 1;
    const y = side.y < 0 || (side.y === 0 && f.along.y > 0) ? f.top : f.bottom - 1;
    const inward = x === f.left ? 1 : -1;
    label(context, name + ' · ' + (kPacketOf[name] || 'packet'), x + inward * kInsetPx * pixel,
          y + (y === f.top ? 1 : -1) * 10 * pixel, {kind: 'fan', fan: name, align: inward > 0 ? 'left' : 'right'});
  }
  const camera = mosaic.camera;
  if (camera && !camera.on) {
    const x = (camera.left + camera.right - 1) / 2;
    const y = (camera.top + camera.bottom - 1) / 2;
    context.fillStyle = kCameraNoteColour;
    label(context, 'No camera', x, y - 9 * pixel, {kind: 'camera'});
    label(context, 'fanview-web --camera N shows one here', x, y + 9 * pixel, {kind: 'camera'});
  }
}
