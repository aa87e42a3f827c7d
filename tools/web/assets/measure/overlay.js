// The canvas over the picture (<canvas id="overlay">): its place over the
// picture's room, the mosaic point under the pointer, and drawing its layers
// (the fans' names, rings and bearing lines, the ruler) once per animation
// frame at most. Labels keep one size at every window size: one that would
// overlap a label already drawn is left out, and the boxes of those drawn
// are kept for the page's hook (drawnLabels).

import {mosaic} from './fans.js';

// The canvas covers #view; the picture (<canvas id="mosaic">) lies in it
// where zoom.js placed it, maybe larger than the room. box: the picture's
// corner in the overlay, CSS pixels, and CSS pixels per mosaic pixel.
const box = {left: 0, top: 0, scale: 1, width: 1};
const layers = [];  // draw(context, pixel): pixel is one CSS pixel in mosaic pixels
let drawOwed = false;
let started = false;
// The labels of the last drawing: {kind, fan, text, left, top, right,
// bottom}, CSS pixels from the canvas's corner.
let labels = [];

const kLabelFontPx = 12;
const kLabelHeightPx = 15;  // the font's line, its black edge included
const kLabelGapPx = 2;      // the least space between two labels

// After the picture moved or the room changed size.
export function placeOverlay() {
  if (!started) return;
  const overlay = document.getElementById('overlay');
  const ratio = window.devicePixelRatio || 1;
  // Fractional CSS pixels: a rounded box would leave a strip of the picture uncovered.
  const picture = document.getElementById('mosaic').getBoundingClientRect();
  const room = overlay.parentElement.getBoundingClientRect();
  overlay.width = Math.max(1, Math.round(room.width * ratio));
  overlay.height = Math.max(1, Math.round(room.height * ratio));
  box.width = room.width;
  box.scale = picture.width / mosaic.width;
  box.left = picture.left - room.left;
  box.top = picture.top - room.top;
  drawOverlay();
}

// The mosaic point under a pointer event, pixel centres at whole numbers;
// null off the picture.
export function mosaicPoint(event) {
  const r = document.getElementById('mosaic').getBoundingClientRect();
  const scale = r.width / mosaic.width;
  const x = (event.clientX - r.left) / scale - 0.5;
  const y = (event.clientY - r.top) / scale - 0.5;
  if (x < -0.5 || y < -0.5 || x >= mosaic.width - 0.5 || y >= mosaic.height - 0.5) return null;
  return {x, y};
}

function overlaps(a, b) {
  return a.left < b.right + kLabelGapPx && b.left < a.right + kLabelGapPx &&
         a.top < b.bottom + kLabelGapPx && b.top < a.bottom + kLabelGapPx;
}

// Text at mosaic point (x, y) in the context's fill colour, outlined in
// black, 12 CSS pixels high; kind and fan: what it labels, for the hook;
// align: which of its ends lies at x ('center', 'left', 'right'). Left out, and false returned, where it would overlap a
// label drawn before it in this drawing: draw the ones that matter first.
export function label(context, text, x, y, {kind = '', fan = null, align = 'center'} = {}) {
  context.font = (kLabelFontPx / box.scale) + 'px sans-serif';
  const width = context.measureText(text).width * box.scale + 3;  // CSS pixels, with its edge
  const centreX = box.left + box.scale * (x + 0.5);
  const left = align === 'left' ? centreX - 1.5 : align === 'right' ? centreX - width + 1.5 : centreX - width / 2;
  const top = box.top + box.scale * (y + 0.5) - kLabelHeightPx / 2;
  const placed = {kind, fan, text, left, top, right: left + width, bottom: top + kLabelHeightPx};
  if (labels.some((other) => overlaps(placed, other))) return false;
  labels.push(placed);
  context.textAlign = align;
  context.textBaseline = 'middle';
  context.lineWidth = 3 / box.scale;
  context.strokeStyle = 'black';
  context.strokeText(text, x, y);
  context.fillText(text, x, y);
  return true;
}

// The labels on the overlay now, in page (client) CSS pixels.
export function drawnLabels() {
  const r = document.getElementById('overlay').getBoundingClientRect();
  return labels.map((l) => ({...l, left: r.left + l.left, right: r.left + l.right, top: r.top + l.top,
                             bottom: r.top + l.bottom}));
}

// Layers are drawn in the order they were added, each in mosaic pixels.
export function addLayer(draw) {
  layers.push(draw);
}

// Everything on the overlay again, on the next animation frame.
export function drawOverlay() {
  if (drawOwed) return;
  drawOwed = true;
  requestAnimationFrame(() => {
    drawOwed = false;
    const overlay = document.getElementById('overlay');
    const context = overlay.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, overlay.width, overlay.height);
    const ratio = overlay.width / box.width;
    // Mosaic pixel centres at whole numbers: pixel x covers x - 0.5 .. x + 0.5.
    context.setTransform(ratio * box.scale, 0, 0, ratio * box.scale, ratio * (box.left + box.scale * 0.5),
                         ratio * (box.top + box.scale * 0.5));
    labels = [];
    for (const draw of layers) draw(context, 1 / box.scale);
    overlay.dataset.drawn = String(Number(overlay.dataset.drawn || 0) + 1);
  });
}

export function startOverlay() {
  started = true;
  new ResizeObserver(placeOverlay).observe(document.getElementById('mosaic'));
  window.addEventListener('resize', placeOverlay);
  placeOverlay();
}
