// The readout under the pointer: /probe's facts of the mosaic pixel under
// it, for the pair shown; the beam profile follows the beam it names.

import {sensorName, sensorPath, setText, signed} from '../page.js';
import {askProfile} from './profile.js';
import {scene} from './scene.js';

const kReadoutCells = ['fan', 'beam', 'sample', 'bearing', 'intensity', 'metres'];

// At most one /probe in flight; the latest pointer position wins. A move
// cancels the refresh of a still pointer's cell that may be under way
// (moved: true for a pointer move, false for a new picture).
const probe = {pointer: null, wanted: null, inFlight: null};

function fillReadout(where, cells) {
  setText('readout-where', where);
  for (const name of kReadoutCells) setText('readout-' + name, cells[name] === undefined ? '–' : cells[name]);
  // Above the picture, named with its sensor (the panel may be hidden).
  const cell = cells.beam === undefined ? where :
      'fan ' + cells.fan + ', beam ' + cells.beam + ', sample ' + cells.sample + ', ' + cells.bearing + ', ' +
      cells.intensity + ' raw';
  setText('sensor-measure', sensorName() === null ? '' : sensorName() + ': ' + cell);
}

function showReadout(asked, cell) {
  if (probe.pointer === null) return;  // the pointer left while we asked
  const pair = cell.pair !== undefined ? cell.pair : asked.pair;
  const where = 'Pair ' + (pair === null ? 'newest' : pair) + ', mosaic pixel (' + asked.x + ', ' + asked.y + ')';
  if (cell.fan === null || cell.fan === undefined) {
    fillReadout(where + ': no cell', {fan: 'no cell'});
    return;
  }
  fillReadout(where, {
    fan: cell.fan,
    beam: String(cell.beam),
    sample: String(cell.sample),
    bearing: cell.bearingDeg === null ? 'none' : signed(cell.bearingDeg, 2) + '°',
    intensity: String(cell.intensity),
    metres: cell.metres === undefined ? 'no scale set' : cell.metres.toFixed(2),
  });
  askProfile(cell.beam, pair, cell.sample);
}

function showReadoutRefusal(asked, code, text) {
  if (probe.pointer === null) return;
  fillReadout('Mosaic pixel (' + asked.x + ', ' + asked.y + '): ' + (code ? code + ' ' : '') + text.trim(), {});
}

async function sendProbe() {
  const asked = probe.wanted;
  const cancel = new AbortController();
  probe.wanted = null;
  probe.inFlight = {asked, cancel};
  let query = '/probe?x=' + asked.x + '&y=' + asked.y;
  if (asked.pair !== null) query += '&pair=' + asked.pair;
  try {
    const answer = await fetch(sensorPath(query), {cache: 'no-store', signal: cancel.signal});
    if (answer.ok) showReadout(asked, await answer.json());
    else showReadoutRefusal(asked, answer.status, await answer.text());
  } catch (failure) {
    if (!cancel.signal.aborted) showReadoutRefusal(asked, 0, 'fanview-web does not answer');
  }
  probe.inFlight = null;
  if (probe.wanted !== null) sendProbe();
}

function askProbe(moved) {
  if (probe.pointer === null) return;
  probe.wanted = {x: Math.round(probe.pointer.x), y: Math.round(probe.pointer.y), pair: scene.pair, moved};
  if (probe.inFlight === null) sendProbe();
  else if (moved && !probe.inFlight.asked.moved) probe.inFlight.cancel.abort();
}

// The pointer is over mosaic point `point`, or off the picture (null).
export function pointAt(point) {
  probe.pointer = point;
  if (point === null) fillReadout('Point at a fan.', {});
  else askProbe(true);
}

// The picture changed under a still pointer.
export function pictureChanged() {
  askProbe(false);
}
