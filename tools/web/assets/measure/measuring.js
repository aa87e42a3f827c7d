// Measuring on the picture: starts the tools once the layout is known and
// tells them what the player shows and what the status says. Each tool is a
// module of its own: readout, ruler, rings (and bearing lines), profile,
// track; overlay.js draws on the picture for the fans' names (names.js), the
// ruler and the rings.

import {setText} from '../page.js';
import * as player from '../player.js';
import {onStatus, refreshStatus} from '../status.js';
import {loadLayout} from './fans.js';
import {drawNames} from './names.js';
import {addLayer, drawOverlay, mosaicPoint, startOverlay} from './overlay.js';
import {pictureChanged, pointAt} from './readout.js';
import {drawRingsAndBearings} from './rings.js';
import {clearRuler, drawRuler, dragRuler, hasRuler, pressRuler, releaseRuler, rulerDragging, showRuler}
  from './ruler.js';
import {startProfile} from './profile.js';
import {scene} from './scene.js';
import {placeCursors, startTrack} from './track.js';

function notePair(detail) {
  const geometryChanged = detail.beamCount !== scene.beamCount || detail.sampleCount !== scene.sampleCount ||
      !Object.is(detail.halfAngleDeg, scene.halfAngleDeg);
  scene.pair = detail.pair;
  scene.seconds = detail.seconds;
  scene.beamCount = detail.beamCount;
  scene.sampleCount = detail.sampleCount;
  // JSON has no NaN: a half angle that is not a number comes as null.
  scene.halfAngleDeg = typeof detail.halfAngleDeg === 'number' ? detail.halfAngleDeg : NaN;
  if (geometryChanged) {
    drawOverlay();
    if (hasRuler()) showRuler();
  }
  pictureChanged();
  placeCursors();
}

function noteStatus(status) {
  if (status === null) return;
  const scale = typeof status.metresPerSample === 'number' ? status.metresPerSample : null;
  const changed = scale !== scene.metresPerSample;
  scene.metresPerSample = scale;
  scene.firstPair = typeof status.firstPair === 'number' ? status.firstPair : null;
  document.getElementById('rings-metres').disabled = scale === null;
  setText('rings-metres-note', scale === null ? '(no scale: fanview-web --metres-per-sample M sets one)' : '');
  if (changed) showRuler();
}

function onPointerMove(event) {
  const point = mosaicPoint(event);
  pointAt(point);
  dragRuler(point);
}

// Leaving the picture while dragging the ruler keeps the pointer's cell.
function onPointerLeave() {
  if (!rulerDragging()) pointAt(null);
}

export async function startMeasuring() {
  await loadLayout();
  const overlay = document.getElementById('overlay');
  startProfile();
  startTrack();
  addLayer(drawNames);
  addLayer(drawRingsAndBearings);
  addLayer(drawRuler);
  startOverlay();
  player.onPair(notePair);
  onStatus(noteStatus);
  // The statuses heard while the layout came went by: the scale is asked for
  // now, not half a second later, when a ruler may already be drawn.
  refreshStatus();
  const shown = player.state.shown;
  if (shown !== null) notePair(shown);

  overlay.addEventListener('pointerdown', (event) => pressRuler(event, mosaicPoint(event)));
  overlay.addEventListener('pointermove', onPointerMove);
  overlay.addEventListener('pointerup', releaseRuler);
  overlay.addEventListener('pointercancel', releaseRuler);
  overlay.addEventListener('pointerleave', onPointerLeave);
  window.addEventListener('keydown', (event) => { if (event.key === 'Escape') clearRuler(); });
  for (const id of ['names-on', 'rings-on', 'bearings-on', 'rings-metres']) {
    document.getElementById(id).addEventListener('change', drawOverlay);
  }
}
