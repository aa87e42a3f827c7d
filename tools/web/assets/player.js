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
export const player = {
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
  return player.first + player.count - 1;
}

function clampPair(number) {
  return Math.max(player.first, Math.min(newestPair(), number));
}

// --- The pace ----------------------------------------------------------------

export function pairRate() {
  const low = player.lowest;
  const high = player.highest;
  if (low && high && high.pair > low.pair && high.seconds > low.seconds) {
    return (high.pair - low.pair) / (high.seconds - low.seconds);
  }
  return player.statusRate > 0 ? player.statusRate : 10;
}

function noteRange(first, count) {
  if (!Number.isFinite(first) || !Number.isFinite(count)) return;
  player.first = first;
  player.count = count;
  changed();
}

function noteStatus(status) {
  if (status === null) return;
  player.capture = status.mode === 'capture';
  if (player.capture && status.capture) {
    player.growing = status.capture.growing;
    if (status.capture.pairs > 1 && status.capture.durationSeconds > 0) {
      player.statusRate = (status.capture.pairs - 1) / status.capture.durationSeconds;
    }
  } else if (status.frameRate) {
    player.statusRate = status.frameRate;
  }
  if (status.firstPair !== undefined) noteRange(status.firstPair, status.pairs);
  // A recorded run that had no pair yet: its first one, once it comes.
  if (player.capture && player.shown === null && player.count > 0 && player.wanted === null &&
      player.fetching === null) {
    player.wanted = player.first;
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
  if (player.message === text) return;
  player.message = text;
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
  if (player.pictureUrl) URL.revokeObjectURL(player.pictureUrl);
  player.pictureUrl = url;
  player.shown = detail;
  if (!player.lowest || detail.pair < player.lowest.pair) player.lowest = detail;
  if (!player.highest || detail.pair > player.highest.pair) player.highest = detail;
  pairsHeard.tell(detail);
}

// --- What to fetch next ------------------------------------------------------

// The pair the play clock has reached, or null to wait for it.
function playTarget() {
  const shown = player.shown;
  let target = shown.pair + Math.floor((player.position - shown.seconds) * pairRate() + 1e-6);
  const a = player.markA;
  const b = player.markB;
  if (player.loop && a && b && a.pair !== b.pair) {
    const [start, end] = a.pair < b.pair ? [a, b] : [b, a];
    if (target > end.pair && shown.pair >= start.pair && shown.pair <= end.pair) {
      player.position = start.seconds;
      return start.pair;
    }
  }
  if (target > newestPair()) {
    if (!player.capture && player.speed >= 1) {
      goLive();
      return null;
    }
    target = newestPair();
  }
  if (target <= shown.pair) {
    // At the end of a finished capture the clock stops.
    if (player.capture && !player.growing && shown.pair >= newestPair()) pause();
    return null;
  }
  return target;
}

function nextRequest() {
  if (player.wanted !== null) return {kind: 'seek', path: '/frame.jpg?pair=' + player.wanted};
  if (player.mode === 'live') {
    return {kind: 'live', path: player.shown ? '/frame.jpg?after=' + player.shown.pair : '/frame.jpg'};
  }
  if (!player.playing || player.shown === null) return null;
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
    player.wanted = answer.status === 404 && player.count > 0 ? clampPair(player.wanted) : null;
    if (player.wanted !== null && player.shown && player.wanted === player.shown.pair) player.wanted = null;
  } else if (request.kind === 'play' && answer.status === 404 && player.count > 0) {
    player.wanted = player.first;  // the history moved past the clock
  }
  return kRetryMs;
}

async function fetchFrame(request) {
  const controller = new AbortController();
  player.fetching = {controller: controller, kind: request.kind};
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
    if (request.kind === 'seek' && player.wanted === detail.pair) player.wanted = null;
    if (request.kind !== 'play') {
      player.position = detail.seconds;
      player.clockAt = performance.now();
    }
    showMessage('');
  } catch (failure) {
    if (!controller.signal.aborted) {
      if (failure instanceof TypeError) showMessage('fanview-web does not answer.');
      else showMessage(String(failure.message || failure));
      delay = kRetryMs;
    }
  } finally {
    if (player.fetching && player.fetching.controller === controller) player.fetching = null;
    if (delay > 0) setTimeout(pump, delay);
    else pump();
  }
}

// Starts the next fetch, unless one is under way.
function pump() {
  if (player.fetching !== null) return;
  const request = nextRequest();
  if (request !== null) fetchFrame(request);
}

// A live poll or a play fetch asks for what no longer applies; a seek stays.
function dropPlayFetch() {
  if (player.fetching && player.fetching.kind !== 'seek') {
    player.fetching.controller.abort();
    player.fetching = null;
  }
}

function runClock() {
  const now = performance.now();
  if (player.mode === 'review' && player.playing && player.wanted === null && !player.dragging) {
    player.position += player.speed * (now - player.clockAt) / 1000;
    pump();
  }
  player.clockAt = now;
}

// --- What a person can do ----------------------------------------------------

export function pause() {
  dropPlayFetch();
  player.mode = 'review';
  player.playing = false;
  if (player.shown) player.position = player.shown.seconds;
  changed();
}

export function play() {
  dropPlayFetch();
  player.mode = 'review';
  player.playing = true;
  // At the end of a capture, play starts again from its first pair.
  if (player.capture && !player.growing && player.shown && player.shown.pair >= newestPair()) {
    player.wanted = player.first;
  }
  if (player.shown) player.position = player.shown.seconds;
  player.clockAt = performance.now();
  changed();
  pump();
}

export function togglePlay() {
  if (player.mode === 'live' || player.playing) pause();
  else play();
}

// Live: the live edge. A capture: its last pair.
export function goLive() {
  if (player.capture) {
    goToPair(newestPair());
    return;
  }
  dropPlayFetch();
  player.wanted = null;
  player.mode = 'live';
  player.playing = true;
  changed();
  pump();
}

// Shows pair `number` (the nearest that exists) and stays there.
export function goToPair(number) {
  if (player.count === 0) return;
  pause();
  player.wanted = clampPair(number);
  pump();
}

export function goToFirst() {
  goToPair(player.first);
}

export function step(delta) {
  if (player.shown === null) return;
  pause();
  const from = player.wanted !== null ? player.wanted : player.shown.pair;
  player.wanted = clampPair(from + delta);
  pump();
}

// Slower than live leaves the live edge: the page plays behind it.
export function setSpeed(speed) {
  player.speed = speed;
  if (player.mode === 'live' && player.speed < 1) play();
}

export function setLoop(on) {
  player.loop = on;
}

// which: 'markA' or 'markB', set to the pair shown.
export function setMark(which) {
  if (player.shown === null) return;
  player[which] = player.shown;
  changed();
}

// The marked pairs, lowest first, or null without both marks.
export function markedSpan() {
  if (!player.markA || !player.markB) return null;
  const a = player.markA.pair;
  const b = player.markB.pair;
  return [Math.min(a, b), Math.max(a, b)];
}

// While the time line is dragged, pictures follow it; let go, the page
// stays on the pair under it.
export function dragTo(number) {
  if (!player.dragging) {
    player.dragging = true;
    dropPlayFetch();
    if (player.mode === 'live') player.mode = 'review';
    changed();
  }
  // Throttled: the fetch under way ends before the newest wish is asked for.
  player.wanted = number;
  pump();
}

export function dropAt(number) {
  player.dragging = false;
  player.wanted = number;
  player.clockAt = performance.now();
  pump();
}

// --- Start -------------------------------------------------------------------

export async function startPlayer() {
  onStatus(noteStatus);
  await refreshStatus();
  // A recorded run opens paused on its first pair; live opens on the live edge.
  if (player.capture) {
    player.mode = 'review';
    player.playing = false;
    player.wanted = player.first;
  }
  changed();
  pump();
  setInterval(runClock, kClockMs);
}
