// The canvas over the picture (<canvas id="overlay">): its place over the
// <img> box, the mosaic point under the pointer, and drawing its layers
// (rings and bearing lines, the ruler) once per animation frame at most.

import {mosaic} from './fans.js';

// The canvas covers the <img> box; the picture sits in it letterboxed
// (object-fit: contain). box: the picture's place in the canvas, CSS pixels,
// and CSS pixels per mosaic pixel.
const box = {left: 0, top: 0, scale: 1, width: 1};
const layers = [];  // draw(context, pixel): pixel is one CSS pixel in mosaic pixels
let drawOwed = false;

function placeOverlay() {
  const mosaicImage = document.getElementById('mosaic');
  const overlay = document.getElementById('overlay');
  const ratio = window.devicePixelRatio || 1;
  // Fractional CSS pixels: a rounded box would leave a strip of the picture uncovered.
  const picture = mosaicImage.getBoundingClientRect();
  const parent = overlay.parentElement.getBoundingClientRect();
  overlay.style.left = (picture.left - parent.left) + 'px';
  overlay.style.top = (picture.top - parent.top) + 'px';
  overlay.style.width = picture.width + 'px';
  overlay.style.height = picture.height + 'px';
  overlay.width = Math.max(1, Math.round(picture.width * ratio));
  overlay.height = Math.max(1, Math.round(picture.height * ratio));
  box.width = picture.width;
  box.scale = Math.min(picture.width / mosaic.width, picture.height / mosaic.height);
  box.left = (picture.width - mosaic.width * box.scale) / 2;
  box.top = (picture.height - mosaic.height * box.scale) / 2;
  drawOverlay();
}

// The mosaic point under a pointer event, pixel centres at whole numbers;
// null off the picture.
export function mosaicPoint(event) {
  const r = document.getElementById('mosaic').getBoundingClientRect();
  const x = (event.clientX - r.left - box.left) / box.scale - 0.5;
  const y = (event.clientY - r.top - box.top) / box.scale - 0.5;
  if (x < -0.5 || y < -0.5 || x >= mosaic.width - 0.5 || y >= mosaic.height - 0.5) return null;
  return {x, y};
}

// Text at mosaic point (x, y) in the context's fill colour, outlined in black.
export function label(context, text, x, y) {
  context.font = (12 / box.scale) + 'px sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.lineWidth = 3 / box.scale;
  context.strokeStyle = 'black';
  context.strokeText(text, x, y);
  context.fillText(text, x, y);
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
    for (const draw of layers) draw(context, 1 / box.scale);
    overlay.dataset.drawn = String(Number(overlay.dataset.drawn || 0) + 1);
  });
}

export function startOverlay() {
  const mosaicImage = document.getElementById('mosaic');
  new ResizeObserver(placeOverlay).observe(mosaicImage);
  window.addEventListener('resize', placeOverlay);
  placeOverlay();
}
