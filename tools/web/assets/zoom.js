// Zoom and pan of the picture in #view: the canvas is placed at whole CSS
// pixels, its pixels drawn sharp (image-rendering: pixelated);
// the overlay follows (measure/overlay.js maps screen to mosaic pixel from
// the canvas's box). The wheel zooms about the pointer; a drag that starts
// off the fans, with the middle button or with Shift held pans (a drag on a
// fan is the ruler's). "1:1" is one CSS pixel per mosaic pixel, "fit" the
// whole mosaic in the room, its shape kept.

import {setText} from './page.js';
import {fanAt} from './measure/fans.js';
import {mosaicPoint, placeOverlay} from './measure/overlay.js';

const kMosaicCols = 1200;
const kMosaicRows = 800;
export const kMaxZoom = 32;
const kWheelStep = 1.25;

// Written only here. zoom: CSS pixels per mosaic pixel, or 'fit'; left, top:
// the canvas's corner in #view, CSS pixels.
export const zoomState = {zoom: 'fit', left: 0, top: 0};

function room() {
  const r = document.getElementById('view').getBoundingClientRect();
  return {width: r.width, height: r.height};
}

function fitScale() {
  const {width, height} = room();
  return Math.max(0.01, Math.min(width / kMosaicCols, height / kMosaicRows));
}

export function scale() {
  return zoomState.zoom === 'fit' ? fitScale() : zoomState.zoom;
}

// Along one axis: a picture smaller than the room is centred; a larger one
// keeps the room covered.
function clampAxis(at, size, roomSize) {
  if (size <= roomSize) return Math.round((roomSize - size) / 2);
  return Math.round(Math.max(roomSize - size, Math.min(0, at)));
}

function place() {
  const canvas = document.getElementById('mosaic');
  const s = scale();
  const {width, height} = room();
  // Its shape exactly the mosaic's: the overlay maps with one scale.
  const w = kMosaicCols * s;
  const h = kMosaicRows * s;
  zoomState.left = clampAxis(zoomState.left, w, width);
  zoomState.top = clampAxis(zoomState.top, h, height);
  canvas.style.left = zoomState.left + 'px';
  canvas.style.top = zoomState.top + 'px';
  canvas.style.width = w + 'px';
  canvas.style.height = h + 'px';
  setText('zoom-shown', zoomState.zoom === 'fit' ? 'fit' : zoomText(zoomState.zoom) + '×');
  placeOverlay();
}

function zoomText(zoom) {
  return String(Math.round(zoom * 100) / 100);
}

// The zoom as a link gives it: 'fit' or the number.
export function zoomForLink() {
  return zoomState.zoom === 'fit' ? 'fit' : zoomText(zoomState.zoom);
}

// Zoom to `zoom` ('fit' or CSS pixels per mosaic pixel), keeping mosaic
// point (x, y) (pixel centres at whole numbers) where it is on the screen,
// or the middle of the room when none is given.
export function setZoom(zoom, at = null) {
  const before = scale();
  const {width, height} = room();
  const point = at || {x: (width / 2 - zoomState.left) / before - 0.5, y: (height / 2 - zoomState.top) / before - 0.5};
  const screenX = zoomState.left + (point.x + 0.5) * before;
  const screenY = zoomState.top + (point.y + 0.5) * before;
  zoomState.zoom = zoom === 'fit' ? 'fit' : Math.max(Math.min(1, fitScale()), Math.min(kMaxZoom, zoom));
  const after = scale();
  zoomState.left = screenX - (point.x + 0.5) * after;
  zoomState.top = screenY - (point.y + 0.5) * after;
  place();
}

// Zoom `zoom` with mosaic pixel (x, y) in the middle of the room.
export function centreOn(zoom, x, y) {
  zoomState.zoom = zoom;
  const {width, height} = room();
  zoomState.left = width / 2 - (x + 0.5) * zoom;
  zoomState.top = height / 2 - (y + 0.5) * zoom;
  place();
}

function onWheel(event) {
  event.preventDefault();
  const point = mosaicPoint(event);
  const factor = event.deltaY < 0 ? kWheelStep : 1 / kWheelStep;
  setZoom(scale() * factor, point);
}

const drag = {pointer: null, x: 0, y: 0};

// Before the ruler hears it (capture): a press that pans is the pan's alone.
function onPointerDown(event) {
  const point = mosaicPoint(event);
  const onFan = point !== null && fanAt(point.x, point.y) !== null;
  if (!(event.button === 1 || event.shiftKey || (event.button === 0 && !onFan))) return;
  event.stopPropagation();
  event.preventDefault();
  drag.pointer = event.pointerId;
  drag.x = event.clientX;
  drag.y = event.clientY;
  event.target.setPointerCapture(event.pointerId);
}

function onPointerMove(event) {
  if (drag.pointer !== event.pointerId) return;
  event.stopPropagation();
  if (zoomState.zoom === 'fit') zoomState.zoom = fitScale();
  zoomState.left += event.clientX - drag.x;
  zoomState.top += event.clientY - drag.y;
  drag.x = event.clientX;
  drag.y = event.clientY;
  place();
}

function onPointerUp(event) {
  if (drag.pointer !== event.pointerId) return;
  event.stopPropagation();
  drag.pointer = null;
}

export function startZoom(zoom) {
  const view = document.getElementById('view');
  view.addEventListener('wheel', onWheel, {passive: false});
  view.addEventListener('pointerdown', onPointerDown, true);
  view.addEventListener('pointermove', onPointerMove, true);
  view.addEventListener('pointerup', onPointerUp, true);
  view.addEventListener('pointercancel', onPointerUp, true);
  document.getElementById('zoom-one').addEventListener('click', () => setZoom(1));
  document.getElementById('zoom-fit').addEventListener('click', () => setZoom('fit'));
  new ResizeObserver(place).observe(view);
  if (zoom === 'fit' || zoom === null) place();
  else setZoom(zoom);
}
