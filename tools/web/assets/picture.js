// The picture on <canvas id="mosaic">: the pair the player hands over,
// drawn by mosaic_gl.js with the palette and window chosen here, the colour
// bar beside it and "Save picture". A palette or window change redraws from
// the textures kept, with no fetch. Without WebGL2 the canvas shows the
// server's JPEG pictures and the page says so (the player asks `drawsPairs`).
//
// Sections: the settings; pairs; palette and window; the colour bar; saving.

import {noteScriptError, sensorPath, setText} from './page.js';
import {mosaic} from './measure/fans.js';
import {draw, drawPicture, setCamera, setColours, setPair, setTables, startRenderer} from './mosaic_gl.js';
import {colourTable, detailOf, loadPalettes, loadTables} from './wire.js';

// --- The settings --------------------------------------------------------------

// Written only here; links and the hook read them.
export const view = {
  palette: 'jet',
  low: 0,
  high: 255,
  palettes: null,   // {name: 256 x [r, g, b]} once /palettes.json came
  renderer: null,   // mosaic_gl.js's, null without WebGL2
  pair: null,       // the parsed pair drawn last
  draws: 0,         // pictures drawn, for the tests
};

export function drawsPairs() {
  return view.renderer !== null;
}

// --- Pairs ---------------------------------------------------------------------

// The camera panel in force when the pair came, when there is a camera;
// black otherwise (a 404, a capture).
async function cameraOf(pair, run, signal) {
  if (!mosaic.camera || !mosaic.camera.on) return null;
  try {
    const answer = await fetch(sensorPath('/camera.jpg?run=' + run + '&pair=' + pair.pair), {signal});
    if (!answer.ok) return null;
    return await createImageBitmap(await answer.blob());
  } catch (failure) {
    if (signal.aborted) throw failure;
    return null;
  }
}

// Draws a parsed pair (wire.js) once its tables and camera panel are here;
// false when `signal` was aborted meanwhile (nothing drawn then).
export async function showPair(pair, run, signal) {
  const [tables, camera] = await Promise.all([
    pair.geometry === null ? null : loadTables(pair.geometry.key),
    cameraOf(pair, run, signal),
  ]);
  if (signal.aborted) return false;
  const renderer = view.renderer;
  setTables(renderer, tables);
  setPair(renderer, pair);
  setCamera(renderer, camera);
  view.pair = pair;
  redraw();
  return detailOf(pair);
}

// Without WebGL2: a server picture (a JPEG blob) on the canvas; false when
// `signal` was aborted while it decoded.
export async function showJpeg(blob, signal) {
  const image = await createImageBitmap(blob);
  if (signal.aborted) return false;
  drawPicture(document.getElementById('mosaic'), image);
  view.draws += 1;
  return true;
}

function redraw() {
  if (view.renderer === null || view.pair === null) return;
  draw(view.renderer);
  view.draws += 1;
}

// --- Palette and window --------------------------------------------------------

// Any of palette, low, high; a value that does not fit is refused with the
// reason (the controls show it) and nothing changes.
export function setView(wanted) {
  const next = {palette: view.palette, low: view.low, high: view.high, ...wanted};
  next.low = Number(next.low);
  next.high = Number(next.high);
  if (view.palettes !== null && !(next.palette in view.palettes)) return 'No palette named ' + next.palette + '.';
  if (!Number.isInteger(next.low) || !Number.isInteger(next.high) || next.low < 0 || next.high > 255 ||
      next.low >= next.high) {
    return 'The window needs whole numbers 0 ≤ low < high ≤ 255.';
  }
  Object.assign(view, next);
  applyColours();
  return '';
}

function applyColours() {
  showControls();
  drawColourBar();
  if (view.renderer === null || view.palettes === null) return;
  setColours(view.renderer, colourTable(view.palettes[view.palette], view.low, view.high));
  redraw();
}

function showControls() {
  const select = document.getElementById('palette');
  if (select.value !== view.palette) select.value = view.palette;
  for (const name of ['low', 'high']) {
    const input = document.getElementById('window-' + name);
    if (Number(input.value) !== view[name]) input.value = String(view[name]);
  }
}

function noteControls() {
  const text = setView({
    palette: document.getElementById('palette').value,
    low: document.getElementById('window-low').value,
    high: document.getElementById('window-high').value,
  });
  setText('view-message', text);
}

// --- The colour bar ------------------------------------------------------------

// The palette from low (bottom) to high (top), labelled in raw values.
function drawColourBar() {
  const bar = document.getElementById('colour-bar');
  if (view.palettes === null) return;
  const palette = view.palettes[view.palette];
  const context = bar.getContext('2d');
  const steps = bar.height;
  for (let y = 0; y < steps; ++y) {
    const [r, g, b] = palette[Math.round(255 * (steps - 1 - y) / (steps - 1))];
    context.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
    context.fillRect(0, y, bar.width, 1);
  }
  setText('colour-bar-high', String(view.high));
  setText('colour-bar-middle', String(Math.round((view.low + view.high) / 2)));
  setText('colour-bar-low', String(view.low));
}

// --- Saving --------------------------------------------------------------------

// The picture as shown (palette and window) at the mosaic's own size, a PNG.
export function pictureBlob() {
  return new Promise((done) => document.getElementById('mosaic').toBlob(done, 'image/png'));
}

async function savePicture(event) {
  if (view.renderer === null || view.pair === null) return;  // the link saves the server's picture
  event.preventDefault();
  const blob = await pictureBlob();
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = document.getElementById('save-picture').download;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// --- Start ---------------------------------------------------------------------

// Before the player's first fetch: whether pairs are drawn here is known
// then. The page draws them only with WebGL2 and the server's palettes.
export async function startPicture(wanted) {
  let served = null;
  try {
    served = await loadPalettes();
  } catch (failure) {
    noteScriptError(String(failure.message || failure));
  }
  try {
    if (served !== null) view.renderer = startRenderer(document.getElementById('mosaic'));
  } catch (failure) {
    noteScriptError('WebGL2: ' + failure.message);
  }
  if (view.renderer === null) {
    setText('view-message', (served === null ? 'fanview-web gave no palettes' : 'This browser has no WebGL2') +
            ': the page shows the server\'s JPEG pictures, in the default colours.');
    document.body.classList.add('no-webgl');
  } else {
    view.palettes = served.palettes;
    const select = document.getElementById('palette');
    select.replaceChildren(...Object.keys(served.palettes).map((name) => new Option(name, name)));
    view.palette = served.default;
  }
  const message = setView(wanted);  // the colours drawn once it is settled
  if (message !== '') {
    setText('view-message', message);
    applyColours();
  }
  for (const id of ['palette', 'window-low', 'window-high']) {
    document.getElementById(id).addEventListener('change', noteControls);
  }
  document.getElementById('save-picture').addEventListener('click', savePicture);
}
