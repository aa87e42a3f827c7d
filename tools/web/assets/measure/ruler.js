// The ruler: a drag between two points on one fan, drawn until the next drag
// or Esc, with its length in range samples (and metres with a scale) and
// each end's range and bearing.

import {sensorName, setText, signed} from '../page.js';
import {fanAt, polarOf} from './fans.js';
import {drawOverlay} from './overlay.js';
import {samplesPerPixel, scene} from './scene.js';

// Ends in mosaic pixels; a drag shorter than this many is a click.
const kSmallestDrag = 2;
const kRulerColour = 'rgb(255, 255, 255)';

// fan: the fan of the press; pressed: where the button went down.
const ruler = {fan: null, pressed: null, start: null, end: null, dragging: false};

function rulerEnd(point) {
  const polar = polarOf(ruler.fan, point.x, point.y);
  const samples = polar.rangePx * samplesPerPixel();
  let text = samples.toFixed(1) + ' samples';
  if (scene.metresPerSample !== null) text += ' (' + (samples * scene.metresPerSample).toFixed(2) + ' m)';
  return text + ' at ' + signed(polar.bearingDeg, 1) + '°';
}

// The distance between the ends in range samples: both ends as (range,
// bearing) from the apex, range in samples, and the straight line between
// them in that plane (x = r sin θ, y = r cos θ).
function rulerSamples() {
  const a = polarOf(ruler.fan, ruler.start.x, ruler.start.y);
  const b = polarOf(ruler.fan, ruler.end.x, ruler.end.y);
  const k = samplesPerPixel();
  const ta = a.bearingDeg * Math.PI / 180;
  const tb = b.bearingDeg * Math.PI / 180;
  return Math.hypot(a.rangePx * k * Math.sin(ta) - b.rangePx * k * Math.sin(tb),
                    a.rangePx * k * Math.cos(ta) - b.rangePx * k * Math.cos(tb));
}

// The ruler's texts and line again: after a drag, or a change of scale or geometry.
export function showRuler() {
  if (ruler.start === null) {
    setText('ruler-distance', 'Drag between two points on one fan; Esc clears.');
    setText('ruler-ends', '');
  } else if (fanAt(ruler.end.x, ruler.end.y) !== ruler.fan) {
    setText('ruler-distance', 'The ruler\'s ends must lie on one fan.');
    setText('ruler-ends', '');
  } else {
    const samples = rulerSamples();
    let text = 'Fan ' + ruler.fan + ': ' + samples.toFixed(1) + ' samples';
    if (scene.metresPerSample !== null) text += ', ' + (samples * scene.metresPerSample).toFixed(2) + ' m';
    setText('ruler-distance', text);
    setText('ruler-ends', 'From ' + rulerEnd(ruler.start) + ' to ' + rulerEnd(ruler.end) + '.');
  }
  const measured = ruler.start === null ? '' : document.getElementById('ruler-distance').textContent;
  setText('sensor-ruler', sensorName() === null || measured === '' ? '' : 'ruler on ' + sensorName() + ': ' + measured);
  drawOverlay();
}

export function hasRuler() {
  return ruler.start !== null;
}

export function rulerDragging() {
  return ruler.dragging;
}

// The button went down at mosaic point `point` (null off the picture).
export function pressRuler(event, point) {
  if (event.button !== 0 || point === null || fanAt(point.x, point.y) === null) return;
  event.target.setPointerCapture(event.pointerId);
  ruler.dragging = true;
  ruler.pressed = point;
}

export function dragRuler(point) {
  if (!ruler.dragging || point === null) return;
  const moved = Math.hypot(point.x - ruler.pressed.x, point.y - ruler.pressed.y);
  if (ruler.start !== ruler.pressed && moved < kSmallestDrag) return;
  ruler.fan = fanAt(ruler.pressed.x, ruler.pressed.y);
  ruler.start = ruler.pressed;
  ruler.end = point;
  showRuler();
}

export function releaseRuler(event) {
  if (!ruler.dragging) return;
  ruler.dragging = false;
  if (event.target.hasPointerCapture(event.pointerId)) event.target.releasePointerCapture(event.pointerId);
}

export function clearRuler() {
  if (ruler.start === null) return;
  ruler.start = null;
  ruler.end = null;
  ruler.dragging = false;
  showRuler();
}

// The overlay's layer: the line with a black edge and a dot at each end.
export function drawRuler(context, pixel) {
  if (ruler.start === null || fanAt(ruler.end.x, ruler.end.y) !== ruler.fan) return;
  context.beginPath();
  context.moveTo(ruler.start.x, ruler.start.y);
  context.lineTo(ruler.end.x, ruler.end.y);
  context.lineWidth = 4 * pixel;
  context.strokeStyle = 'black';
  context.stroke();
  context.lineWidth = 2 * pixel;
  context.strokeStyle = kRulerColour;
  context.stroke();
  for (const end of [ruler.start, ruler.end]) {
    context.beginPath();
    context.arc(end.x, end.y, 3 * pixel, 0, 2 * Math.PI);
    context.fillStyle = kRulerColour;
    context.fill();
  }
}
