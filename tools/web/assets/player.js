// The player: which pair the mosaic shows, the position, speed and marks of
// this page's own (one browser pausing never pauses another). It owns the
// <img id="mosaic">; the time line, the overlays and the tests hear it.
//
// Sections: state; the pace; pictures; what to fetch next; fetching; what a
// person can do; start.
//
// One fetch at a time: /frame.jpg?after=N follows the live edge (the server
// answers when a newer pair exists, or after 2 s); /frame.jpg?pair=I shows a
// pair of the history or the capture. Playing, a clock runs in the pairs'
// own seconds at `speed` times the wall clock, and when a fetch ends the
// next one asks for the pair that clock has reached: when pairs come faster
// than they can be composed and sent, pairs are skipped and the pace holds.
// The pace between the pairs shown is the mean rate of the pairs known
// (pairRate): each picture's own X-Seconds corrects the clock's estimate.

import {listeners} from './page.js';
import {onStatus, refreshStatus} from './status.js';

const kRetryMs = 1000;
const kBusyRetryMs = 300;
const kClockMs = 20;

// --- State -----------------------------------------------------------------
// Written only here; the time line reads it to show the controls. A pair's
// detail is {pair, dataSetNumber, seconds, time, beamCount, sampleCount,
// halfAngleDeg}, from the picture's headers.
export const state = {
  mode: 'live',      // 'live': the newest pair; 'review': a position of this page's own
  playing: true,     // review: the clock runs
  speed: 1,          // times the capture's own pace
  loop: false,       // play between the marks over and over
  capture: false,    // serving a recorded run (--capture)
  growing: false,    // the recorded run is still being written
  first: 0,          // pairs first .. first + count - 1 can be shown now
  count: 0,
  statusRate: 0,     // pairs per second from /status, until pictures tell better
  shown: null,       // the detail of the picture on the page
  lowest: null,      // the lowest- and highest-numbered pairs seen, for the pace
  highest: null,
  position: 0,       // seconds from the origin the play clock has reached
  clockAt: 0,        // performance.now() of the clock's last step
  wanted: null,      // a pair asked for by a step, seek or drag, not fetched yet
  fetching: null,    // {controller, kind} of the fetch under way
  dragging: false,
  markA: null,       // details of the marked pairs
  markB: null,
  message: '',       // why the last fetch failed, or ''
  pictureUrl: null,  // the object URL the <img> shows; revoked when replaced
};

const pairsHeard = listeners();
const changesHeard = listeners();

// `listener(detail)` after each picture is shown.
export function onPair(listener) {
  pairsHeard.add(listener);
}

// `listener()` after the mode, the marks, the range or the message change.
export function onChange(listener) {
  changesHeard.add(listener);
}

function changed() {
  changesHeard.tell();
}

export function newestPair() {
  return state.first + state.count - 1;
}

function clampPair(number) {
  return Math.max(state.first, Math.min(newestPair(), number));
}

// --- The pace ----------------------------------------------------------------

export function pairRate() {
  const low = state.lowest;
  const high = state.highest;
  if (low && high && high.pair > low.pair && high.seconds > low.seconds) {
    return (high.pair - low.pair) / (high.seconds - low.seconds);
  }
  return state.statusRate > 0 ? state.statusRate : 10;
}

function noteRange(first, count) {
  if (!Number.isFinite(first) || !Number.isFinite(count)) return;
  state.first = first;
  state.count = count;
  changed();
}

function noteStatus(status) {
  if (status === null) return;
  state.capture = status.mode === 'capture';
  if (state.capture && status.capture) {
    state.growing = status.capture.growing;
    if (status.capture.pairs > 1 && status.capture.durationSeconds > 0) {
      state.statusRate = (status.capture.pairs - 1) / status.capture.durationSeconds;
    }
  } else if (status.frameRate) {
    state.statusRate = status.frameRate;
  }
  if (status.firstPair !== undefined) noteRange(status.firstPair, status.pairs);
  // A recorded run that had no pair yet: its first one, once it comes.
  if (state.capture && state.shown === null && state.count > 0 && state.wanted === null &&
      state.fetching === null) {
    state.wanted = state.first;
    pump();
  }
  changed();
}

// --- Pictures ----------------------------------------------------------------

function detailFrom(headers) {
  const number = (name) => Number(headers.get(name));
  return {
    pair: number('X-Pair'),
    dataSetNumber: number('X-Data-Set'),
    seconds: number('X-Seconds'),
    time: headers.get('X-Time'),
    beamCount: number('X-Beam-Count'),
    sampleCount: number('X-Sample-Count'),
    halfAngleDeg: number('X-Half-Angle-Deg'),
  };
}

function showMessage(text) {
  if (state.message === text) return;
  state.message = text;
  changed();
}

// The picture once decoded, then the news of it.
async function showPicture(blob, detail) {
  const url = URL.createObjectURL(blob);
  const mosaic = document.getElementById('mosaic');
  mosaic.src = url;
  try {
    await mosaic.decode();
  } catch (failure) {
    URL.revokeObjectURL(url);
    throw new Error('pair ' + detail.pair + ' could not be decoded');
  }
  if (state.pictureUrl) URL.revokeObjectURL(state.pictureUrl);
  state.pictureUrl = url;
  state.shown = detail;
  if (!state.lowest || detail.pair < state.lowest.pair) state.lowest = detail;
  if (!state.highest || detail.pair > state.highest.pair) state.highest = detail;
  pairsHeard.tell(detail);
}

// --- What to fetch next ------------------------------------------------------

// The pair the play clock has reached, or null to wait for it.
function playTarget() {
  const shown = state.shown;
  let target = shown.pair + Math.floor((state.position - shown.seconds) * pairRate() + 1e-6);
  const a = state.markA;
  const b = state.markB;
  if (state.loop && a && b && a.pair !== b.pair) {
    const [start, end] = a.pair < b.pair ? [a, b] : [b, a];
    if (target > end.pair && shown.pair >= start.pair && shown.pair <= end.pair) {
      state.position = start.seconds;
      return start.pair;
    }
  }
  if (target > newestPair()) {
    if (!state.capture && state.speed >= 1) {
      goLive();
      return null;
    }
    target = newestPair();
  }
  if (target <= shown.pair) {
    // At the end of a finished capture the clock stops.
    if (state.capture && !state.growing && shown.pair >= newestPair()) pause();
    return null;
  }
  return target;
}

function nextRequest() {
  if (state.wanted !== null) return {kind: 'seek', path: '/frame.jpg?pair=' + state.wanted};
  if (state.mode === 'live') {
    return {kind: 'live', path: state.shown ? '/frame.jpg?after=' + state.shown.pair : '/frame.jpg'};
  }
  if (!state.playing || state.shown === null) return null;
  const target = playTarget();
  return target === null ? null : {kind: 'play', path: '/frame.jpg?pair=' + target};
}

// --- Fetching ----------------------------------------------------------------

// A refused request: the text the server gives, and a position that exists.
async function refused(request, answer) {
  const text = (await answer.text()).trim();
  if (answer.status === 503) return kBusyRetryMs;  // every client slot taken: ask again
  showMessage(text || 'Refused (' + answer.status + ').');
  await refreshStatus();
  if (request.kind === 'seek') {
    state.wanted = answer.status === 404 && state.count > 0 ? clampPair(state.wanted) : null;
    if (state.wanted !== null && state.shown && state.wanted === state.shown.pair) state.wanted = null;
  } else if (request.kind === 'play' && answer.status === 404 && state.count > 0) {
    state.wanted = state.first;  // the history moved past the clock
  }
  return kRetryMs;
}

async function fetchFrame(request) {
  const controller = new AbortController();
  state.fetching = {controller: controller, kind: request.kind};
  let delay = 0;
  try {
    const answer = await fetch(request.path, {cache: 'no-store', signal: controller.signal});
    if (!answer.ok) {
      delay = await refused(request, answer);
      return;
    }
    const detail = detailFrom(answer.headers);
    noteRange(Number(answer.headers.get('X-First-Pair')), Number(answer.headers.get('X-Pairs')));
    const blob = await answer.blob();
    if (controller.signal.aborted) return;
    await showPicture(blob, detail);
    if (request.kind === 'seek' && state.wanted === detail.pair) state.wanted = null;
    if (request.kind !== 'play') {
      state.position = detail.seconds;
      state.clockAt = performance.now();
    }
    showMessage('');
  } catch (failure) {
    if (!controller.signal.aborted) {
      if (failure instanceof TypeError) showMessage('fanview-web does not answer.');
      else showMessage(String(failure.message || failure));
      delay = kRetryMs;
    }
  } finally {
    if (state.fetching && state.fetching.controller === controller) state.fetching = null;
    if (delay > 0) setTimeout(pump, delay);
    else pump();
  }
}

// Starts the next fetch, unless one is under way.
function pump() {
  if (state.fetching !== null) return;
  const request = nextRequest();
  if (request !== null) fetchFrame(request);
}

// A live poll or a play fetch asks for what no longer applies; a seek stays.
function dropPlayFetch() {
  if (state.fetching && state.fetching.kind !== 'seek') {
    state.fetching.controller.abort();
    state.fetching = null;
  }
}

function runClock() {
  const now = performance.now();
  if (state.mode === 'review' && state.playing && state.wanted === null && !state.dragging) {
    state.position += state.speed * (now - state.clockAt) / 1000;
    pump();
  }
  state.clockAt = now;
}

// --- What a person can do ----------------------------------------------------

function pause() {
  dropPlayFetch();
  state.mode = 'review';
  state.playing = false;
  if (state.shown) state.position = state.shown.seconds;
  changed();
}

function play() {
  dropPlayFetch();
  state.mode = 'review';
  state.playing = true;
  // At the end of a capture, play starts again from its first pair.
  if (state.capture && !state.growing && state.shown && state.shown.pair >= newestPair()) {
    state.wanted = state.first;
  }
  if (state.shown) state.position = state.shown.seconds;
  state.clockAt = performance.now();
  changed();
  pump();
}

export function togglePlay() {
  if (state.mode === 'live' || state.playing) pause();
  else play();
}

// Live: the live edge. A capture: its last pair.
export function goLive() {
  if (state.capture) {
    goToPair(newestPair());
    return;
  }
  dropPlayFetch();
  state.wanted = null;
  state.mode = 'live';
  state.playing = true;
  changed();
  pump();
}

// Shows pair `number` (the nearest that exists) and stays there.
export function goToPair(number) {
  if (state.count === 0) return;
  pause();
  state.wanted = clampPair(number);
  pump();
}

export function goToFirst() {
  goToPair(state.first);
}

export function step(delta) {
  if (state.shown === null) return;
  pause();
  const from = state.wanted !== null ? state.wanted : state.shown.pair;
  state.wanted = clampPair(from + delta);
  pump();
}

// Slower than live leaves the live edge: the page plays behind it.
export function setSpeed(speed) {
  state.speed = speed;
  if (state.mode === 'live' && state.speed < 1) play();
}

export function setLoop(on) {
  state.loop = on;
}

// which: 'markA' or 'markB', set to the pair shown.
export function setMark(which) {
  if (state.shown === null) return;
  state[which] = state.shown;
  changed();
}

// The marked pairs, lowest first, or null without both marks.
export function markedSpan() {
  if (!state.markA || !state.markB) return null;
  const a = state.markA.pair;
  const b = state.markB.pair;
  return [Math.min(a, b), Math.max(a, b)];
}

// While the time line is dragged, pictures follow it; let go, the page
// stays on the pair under it.
export function dragTo(number) {
  if (!state.dragging) {
    state.dragging = true;
    dropPlayFetch();
    if (state.mode === 'live') state.mode = 'review';
    changed();
  }
  // Throttled: the fetch under way ends before the newest wish is asked for.
  state.wanted = number;
  pump();
}

export function dropAt(number) {
  state.dragging = false;
  state.wanted = number;
  state.clockAt = performance.now();
  pump();
}

// --- Start -------------------------------------------------------------------

export async function startPlayer() {
  onStatus(noteStatus);
  await refreshStatus();
  // A recorded run opens paused on its first pair; live opens on the live edge.
  if (state.capture) {
    state.mode = 'review';
    state.playing = false;
    state.wanted = state.first;
  }
  changed();
  pump();
  setInterval(runClock, kClockMs);
}
