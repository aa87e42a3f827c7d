// Range rings and bearing lines on both fans, at round steps, with the line
// under their switches that says the steps. Ring labels carry their unit;
// bearing labels are drawn from the centre line outwards, and one that would
// overlap another is left out (a small window shows fewer, not smaller).

import {setText} from '../page.js';
import {centreAngle, mosaic, pointOf} from './fans.js';
import {label} from './overlay.js';
import {hasBearings, samplesPerPixel, scene} from './scene.js';

const kBearingSteps = [1, 2, 5, 10, 15, 20, 30, 45];
const kRingColour = 'rgb(255, 64, 255)';
const kBearingColour = 'rgba(255, 255, 255, 0.8)';

// A round step (1, 2 or 5 times a power of ten) near span / parts.
function roundStep(span, parts) {
  const rough = span / parts;
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  for (const m of [1, 2, 5, 10]) {
    if (m * power >= rough) return m * power;
  }
  return 10 * power;
}

// The rings' ranges in samples and their labels; the step in the unit shown.
function rings() {
  const count = scene.sampleCount;
  if (!(count > 0)) return {list: [], text: 'No geometry yet.'};
  const metres = document.getElementById('rings-metres').checked && scene.metresPerSample !== null;
  const unit = metres ? scene.metresPerSample : 1;  // metres per unit shown
  const near = Math.min(mosaic.nearBlank, count);
  const step = roundStep((count - near > 0 ? count - near : count) * unit, 3);
  const list = [];
  const shortUnit = metres ? ' m' : ' smp';
  for (let k = 1; k * step <= count * unit + 1e-9; k++) {
    const samples = k * step / unit;
    if (samples >= near) list.push({samples, label: String(+(k * step).toPrecision(6)) + shortUnit});
  }
  // One unit in the line: the rim's range in the rings' own.
  const rim = metres ? +(count * unit).toPrecision(6) + ' m' : count + ' samples';
  return {list, text: 'Rings every ' + step + (metres ? ' m' : ' samples') + ', ' + rim + ' to the rim.'};
}

function bearingLines() {
  if (!hasBearings()) return {list: [], labelOrder: [], text: 'No bearings in this geometry.'};
  const half = Math.min(Math.abs(scene.halfAngleDeg), 90);
  const step = kBearingSteps.find((s) => 2 * half / s <= 8) || 45;
  const list = [];
  for (let b = -Math.floor(half / step) * step; b <= half + 1e-9; b += step) list.push(b);
  // Labels from the centre line outwards, a bearing before its mirror.
  const labelOrder = [...list].sort((a, b) => Math.abs(a) - Math.abs(b) || b - a);
  return {list, labelOrder, text: 'Bearing lines every ' + step + '°.'};
}

function drawRings(context, pixel, fan, list) {
  const half = hasBearings() ? Math.min(Math.abs(scene.halfAngleDeg), 90) : 90;
  const labelBearing = -Math.min(half + 6, 84);  // beside the sector, on the negative edge
  const f = mosaic.fans[fan];
  // A circle about the apex, only its half that the fan's part holds.
  const from = centreAngle(fan) - Math.PI / 2;
  for (const ring of list) {
    const r = ring.samples / samplesPerPixel();
    context.beginPath();
    context.arc(f.apexX, f.apexY, r, from, from + Math.PI);
    context.lineWidth = 1.5 * pixel;
    context.strokeStyle = kRingColour;
    context.stroke();
    const at = pointOf(fan, r, labelBearing);
    context.fillStyle = kRingColour;
    label(context, ring.label, at.x, at.y, {kind: 'ring', fan});
  }
}

function drawBearingLines(context, pixel, fan, lines) {
  const near = Math.min(mosaic.nearBlank, scene.sampleCount) / samplesPerPixel();
  for (const b of lines.list) {
    const a = pointOf(fan, near, b);
    const z = pointOf(fan, mosaic.radius, b);
    context.beginPath();
    context.moveTo(a.x, a.y);
    context.lineTo(z.x, z.y);
    context.lineWidth = pixel;
    context.strokeStyle = kBearingColour;
    context.stroke();
  }
  context.fillStyle = kBearingColour;
  for (const b of lines.labelOrder) {
    const at = pointOf(fan, near - 14 * pixel, b);
    label(context, (b > 0 ? '+' : '') + b + '°', at.x, at.y, {kind: 'bearing', fan});
  }
}

// The overlay's layer: on each fan its bearing lines, then its rings.
export function drawRingsAndBearings(context, pixel) {
  const ringList = rings();
  const lineList = bearingLines();
  setText('rings-step', ringList.text + ' ' + lineList.text);
  for (const fan of Object.keys(mosaic.fans)) {
    if (document.getElementById('bearings-on').checked) drawBearingLines(context, pixel, fan, lineList);
    if (document.getElementById('rings-on').checked) drawRings(context, pixel, fan, ringList.list);
  }
}
