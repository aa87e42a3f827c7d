// The player: which pair the mosaic shows, the position, speed and marks of
// this page's own (one browser pausing never pauses another). It fetches
// the pairs and hands them to picture.js to draw; the time line, the
// overlays and the tests hear it.
//
// Sections: state; the pace; the history's edge; pictures; what to fetch
// next; fetching; what a person can do; start.
//
// One fetch at a time. Live: /live.json names the newest pair, and
// /pair.bin?run=R&pair=N+1 waits for the next (the server answers when it
// has come, or after 2 s); an answer that did not wait means newer pairs
// are there, and the page asks /live.json again, so a slow page gets fewer
// pairs. /pair.bin?run=R&pair=I shows a pair of the history or the capture.
// Without WebGL2 the same with the server's pictures: /frame.jpg?after=N and
// /frame.jpg?pair=I. Playing, a clock runs in the pairs'
// own seconds at `speed` times the wall clock, and when a fetch ends the
// next one asks for the pair that clock has reached: when pairs come faster
// than they can be composed and sent, pairs are skipped and the pace holds.
// The pace between the pairs shown is the mean rate of the pairs known
// (pairRate): each picture's own X-Seconds corrects the clock's estimate.
//
// Live, the history loses its oldest pair as each new one comes, so a pair
// asked for at its very edge is gone by the time the server looks: Home, a
// step from a pair that has left and play that the history overtook go to
// the oldest pair held plus a margin (oldestSafe), and a pair that left
// while asked for moves the position there too.

import {listeners, sensorPath} from './page.js';
import {drawsPairs, showJpeg, showPair} from './picture.js';
import {onStatus, refreshStatus} from './status.js';
import {parsePair} from './wire.js';

const kRetryMs = 1000;
const kBusyRetryMs = 300;
const kClockMs = 20;
// The margin kept inside the live history's oldest edge: this share of it,
// at most kEdgeMarginMaxSeconds, or longer when pictures are slow to come
// (twice the slowest of the last kFetchesTimed, and a status period), but
// never more than half the history.
const kEdgeMarginShare = 0.3;
const kEdgeMarginMaxSeconds = 2;
const kFetchesTimed = 8;
const kStatusPeriodSeconds = 0.5;
// Live, an answer within this share of a pair's period did not wait for its
// pair: the page is behind, and asks for the newest next.
const kAtOnceShare = 0.3;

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
  rangeAt: 0,        // performance.now() when first and count were heard
  statusRate: 0,     // pairs per second from /status, until pictures tell better
  historySeconds: 0, // live: how long a pair stays in the history
  secondsNow: null,  // live: the server's clock in the pairs' seconds, at secondsNowAt
  secondsNowAt: 0,   // performance.now() when it was read
  edgeMisses: 0,     // pairs that left the history while asked for, since the last picture
  fetchSeconds: [],  // how long the last kFetchesTimed pictures by number took to come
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
  marksGone: '',     // which marks left the history, until a mark is set again
  message: '',       // why the last fetch failed, or ''
  notice: '',        // where the last move at the history's edge went, until the next move
  run: null,         // the server's run, named in requests by number
  liveNext: null,    // live: the pair to ask for next, or null to ask /live.json
  liveWaits: false,  // liveNext is the pair after the one shown (the server waits for it)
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
  state.rangeAt = performance.now();
  dropGoneMarks();
  changed();
}

// --- The history's edge ------------------------------------------------------

// Live only: a capture loses no pair.
function losesPairs() {
  return !state.capture;
}

// Whether pairs leave the history now: live, once it is as long as it
// keeps (no pair is older than the program).
function historyFull() {
  if (!losesPairs()) return false;
  const now = secondsNow();
  return now === null || now >= state.historySeconds;
}

// Pairs per second that leave the full history: as many as it holds over
// its length (the pace of the pairs shown may differ after a stall).
function leavingRate() {
  return state.historySeconds > 0 ? state.count / state.historySeconds : pairRate();
}

// The oldest pair held now, as far as the page can tell: the one last
// heard of, less the pairs that have left since.
function firstNow() {
  if (!historyFull()) return state.first;
  return state.first + Math.floor(leavingRate() * (performance.now() - state.rangeAt) / 1000);
}

// Pairs kept between the oldest held and where Home, a step from a pair
// that left and play go: wider after each pair that left while asked for
// (a slow server or link), back once a picture comes. None while the
// history is younger than its length less the margin: no pair leaves it
// before then.
function edgeMargin() {
  if (!losesPairs()) return 0;
  const slowest = Math.max(0, ...state.fetchSeconds);
  const seconds = Math.min(state.historySeconds / 2,
                           Math.max(Math.min(kEdgeMarginMaxSeconds, state.historySeconds * kEdgeMarginShare),
                                    2 * slowest + kStatusPeriodSeconds));
  const now = secondsNow();
  if (now !== null && now + seconds < state.historySeconds && state.edgeMisses === 0) return 0;
  const pairs = Math.ceil(seconds * leavingRate() * (1 + state.edgeMisses));
  return Math.min(pairs, Math.floor(state.count / 2));
}

export function oldestSafe() {
  return clampPair(firstNow() + edgeMargin());
}

// Whether playing on from pair `number` would soon meet the history's
// oldest edge: within half the margin of it.
function nearlyLeft(number) {
  return losesPairs() && number < firstNow() + Math.ceil(edgeMargin() / 2);
}

// Whether pair `number` has left the live history.
export function hasLeft(number) {
  return losesPairs() && number < state.first;
}

export function historyName() {
  return 'the ' + state.historySeconds + ' s history';
}

// The server's clock now, in the pairs' seconds, or null (a capture, or
// before the first status).
export function secondsNow() {
  if (!losesPairs() || state.secondsNow === null) return null;
  return state.secondsNow + (performance.now() - state.secondsNowAt) / 1000;
}

// Seconds the picture shown is behind live, or null on the live edge.
export function behindLive() {
  const now = secondsNow();
  if (state.mode === 'live' || now === null || state.shown === null) return null;
  return Math.max(0, now - state.shown.seconds);
}

// Seconds until `detail`'s pair leaves the history (0 once it has), or null
// in a capture.
export function secondsLeft(detail) {
  const now = secondsNow();
  if (now === null) return null;
  return Math.max(0, detail.seconds + state.historySeconds - now);
}

// Marks whose pair has left are dropped, and the page says so: left the
// range heard of, or older than the history by the server's clock (the
// range may be late to come on a busy machine).
export function dropGoneMarks() {
  const gone = [];
  for (const [which, name] of [['markA', 'A'], ['markB', 'B']]) {
    if (state[which] && (hasLeft(state[which].pair) || secondsLeft(state[which]) === 0)) {
      gone.push('Mark ' + name + ' (pair ' + state[which].pair + ') has left ' + historyName() + '.');
      state[which] = null;
    }
  }
  if (gone.length === 0) return;
  state.marksGone = [state.marksGone, ...gone].filter((text) => text !== '').join(' ');
  changed();
}

function noteStatus(status) {
  if (status === null) return;
  state.capture = status.mode === 'capture';
  noteRun(status.run);
  if (state.capture && status.capture) {
    state.growing = status.capture.growing;
    if (status.capture.pairs > 1 && status.capture.durationSeconds > 0) {
      state.statusRate = (status.capture.pairs - 1) / status.capture.durationSeconds;
    }
  } else if (status.frameRate) {
    state.statusRate = status.frameRate;
  }
  if (!state.capture && status.secondsNow !== undefined) {
    state.historySeconds = status.historySeconds;
    state.secondsNow = status.secondsNow;
    state.secondsNowAt = performance.now();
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

// Without WebGL2 the server's pictures: the detail in their headers.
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

function showNotice(text) {
  if (state.notice === text) return;
  state.notice = text;
  changed();
}

// The position moved to the oldest pairs held because `number` had left.
function noteLeft(number) {
  showNotice('Pair ' + number + ' has left ' + historyName() + '; the oldest pairs held are shown.');
}

// The news of a picture drawn: the detail of its pair.
function noteShown(detail) {
  state.shown = detail;
  // A pair shown exists: the range reaches it even before the next status
  // says so (pairs by number no longer carry the range).
  if (state.count > 0 && detail.pair > newestPair()) {
    state.count = detail.pair - state.first + 1;
    changed();
  }
  if (!state.lowest || detail.pair < state.lowest.pair) state.lowest = detail;
  if (!state.highest || detail.pair > state.highest.pair) state.highest = detail;
  pairsHeard.tell(detail);
}

// The picture of an answer on the canvas, its detail returned; null when its
// fetch was dropped meanwhile (a press of Home while a live pair is drawn
// shows no live picture after it).
async function drawAnswer(answer, signal) {
  if (!drawsPairs()) {
    const detail = detailFrom(answer.headers);
    return (await showJpeg(await answer.blob(), signal)) ? detail : null;
  }
  const pair = parsePair(await answer.arrayBuffer());
  if (signal.aborted) return null;
  noteRun(pair.run);
  return (await showPair(pair, state.run, signal)) || null;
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
  if (nearlyLeft(target)) {
    // The history overtakes the clock (slower than 1×, or slow pictures):
    // on from its oldest pairs, the margin kept.
    state.wanted = oldestSafe();
    if (hasLeft(target)) noteLeft(target);
    return null;
  }
  if (target <= shown.pair) {
    // At the end of a finished capture the clock stops.
    if (state.capture && !state.growing && shown.pair >= newestPair()) pause();
    return null;
  }
  return target;
}

// A pair by number: the pair itself, or without WebGL2 its picture.
function pairPath(number) {
  if (!drawsPairs()) return sensorPath('/frame.jpg?pair=' + number);
  return sensorPath('/pair.bin?' + (state.run ? 'run=' + state.run + '&' : '') + 'pair=' + number);
}

function seekRequest() {
  return {kind: 'seek', pair: state.wanted, path: pairPath(state.wanted)};
}

// Live: the pair after the one shown, which the server answers once it has
// come; first, and after a pair that came at once (this page is behind),
// the newest pair /live.json names. Without WebGL2, /frame.jpg?after=N.
function liveRequest() {
  if (!drawsPairs()) {
    return {kind: 'live', path: sensorPath(state.shown ? '/frame.jpg?after=' + state.shown.pair : '/frame.jpg')};
  }
  if (state.liveNext === null) return {kind: 'live-edge', path: sensorPath('/live.json')};
  return {kind: 'live', pair: state.liveNext, path: pairPath(state.liveNext)};
}

function nextRequest() {
  if (state.wanted !== null) return seekRequest();
  if (state.mode === 'live') return liveRequest();
  if (!state.playing || state.shown === null) return null;
  const target = playTarget();
  if (state.wanted !== null) return seekRequest();  // the clock was sent elsewhere
  return target === null ? null : {kind: 'play', pair: target, path: pairPath(target)};
}

// --- Fetching ----------------------------------------------------------------

// A refused request: the text the server gives, and a position that exists.
async function refused(request, answer) {
  const text = (await answer.text()).trim();
  if (answer.status === 503) return kBusyRetryMs;  // every client slot taken: ask again
  if (/another run/.test(text)) state.run = null;  // the status names the new one
  if (request.kind === 'live' && drawsPairs()) {
    // Not come within the server's wait: ask again; anything else: the newest.
    if (answer.status === 404 && /has not arrived yet/.test(text)) return 0;
    state.liveNext = null;
  }
  showMessage(text || 'Refused (' + answer.status + ').');
  await refreshStatus();
  const asked = request.pair;
  if (answer.status === 404 && asked !== undefined && hasLeft(asked) && state.count > 0) {
    // Left while asked for: on from the oldest held, at once, playing or not.
    state.edgeMisses += 1;
    state.wanted = oldestSafe();
    if (state.notice === '') noteLeft(asked);  // the move's own reason stays
    showMessage('');
    return 0;
  }
  if (request.kind === 'seek') {
    state.wanted = answer.status === 404 && state.count > 0 ? clampPair(state.wanted) : null;
    if (state.wanted !== null && state.shown && state.wanted === state.shown.pair) state.wanted = null;
  }
  return kRetryMs;
}

// How long a picture by number took, for the margin at the history's edge.
function timeFetch(began) {
  state.fetchSeconds.push((performance.now() - began) / 1000);
  if (state.fetchSeconds.length > kFetchesTimed) state.fetchSeconds.shift();
}

// The run's number, from the status, /live.json or a pair: pairs by number
// name it, so that no cache mixes two runs of the server.
function noteRun(run) {
  if (typeof run === 'string' && run !== '') state.run = run;
}

// /live.json: the range and the newest pair, which is asked for next.
async function askLiveEdge(controller) {
  const answer = await fetch(sensorPath('/live.json'), {cache: 'no-store', signal: controller.signal});
  if (!answer.ok) return refused({kind: 'live-edge'}, answer);
  const live = await answer.json();
  noteRun(live.run);
  if (live.newest === null) return kRetryMs;
  noteRange(live.first, live.newest - live.first + 1);
  if (state.liveNext !== null || state.mode !== 'live') return 0;
  // On the edge already: the next pair, which waits; behind: the newest, at once.
  const atEdge = state.shown !== null && state.shown.pair >= live.newest;
  state.liveNext = atEdge ? state.shown.pair + 1 : live.newest;
  state.liveWaits = atEdge;
  return 0;
}

async function fetchFrame(request) {
  const controller = new AbortController();
  const began = performance.now();
  state.fetching = {controller: controller, kind: request.kind};
  let delay = 0;
  try {
    if (request.kind === 'live-edge') {
      delay = await askLiveEdge(controller);
      return;
    }
    const answer = await fetch(request.path, {cache: drawsPairs() ? 'default' : 'no-store',
                                              signal: controller.signal});
    if (!answer.ok) {
      delay = await refused(request, answer);
      return;
    }
    const answered = performance.now();
    if (answer.headers.has('X-First-Pair')) {
      noteRange(Number(answer.headers.get('X-First-Pair')), Number(answer.headers.get('X-Pairs')));
    }
    const detail = await drawAnswer(answer, controller.signal);
    if (controller.signal.aborted || detail === null) return;
    noteShown(detail);
    if (request.kind === 'live' && drawsPairs()) {
      // A pair asked for as the next that came without waiting, or one older
      // than the newest the status named: newer pairs are there, the newest
      // next.
      const atOnce = state.liveWaits && answered - began < kAtOnceShare * 1000 / pairRate();
      state.liveNext = atOnce || newestPair() > detail.pair + 1 ? null : detail.pair + 1;
      state.liveWaits = true;
    }
    if (request.kind !== 'live') timeFetch(began);
    state.edgeMisses = 0;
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

export function pause() {
  showNotice('');
  dropPlayFetch();
  state.mode = 'review';
  state.playing = false;
  if (state.shown) state.position = state.shown.seconds;
  changed();
}

export function play() {
  showNotice('');
  dropPlayFetch();
  state.mode = 'review';
  state.playing = true;
  // At the end of a capture, play starts again from its first pair.
  if (state.capture && !state.growing && state.shown && state.shown.pair >= newestPair()) {
    state.wanted = state.first;
  }
  // Paused near the live history's oldest edge: on from inside it.
  if (state.shown && nearlyLeft(state.shown.pair)) state.wanted = oldestSafe();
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
  showNotice('');
  state.wanted = null;
  state.liveNext = null;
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

// The first pair; live, the oldest held with a margin, so that it is
// still there when the server looks.
export function goToFirst() {
  goToPair(oldestSafe());
}

// One pair on from where the user is: the pair asked for last, or shown.
// From a pair that has left the history, the oldest pairs held; at the
// oldest pair held, a step back stays and says why.
export function step(delta) {
  if (state.shown === null) return;
  pause();
  const from = state.wanted !== null ? state.wanted : state.shown.pair;
  let to = from + delta;
  if (hasLeft(to)) {
    if (!hasLeft(from)) {
      showNotice('Pair ' + from + ' is the oldest ' + historyName() + ' holds.');
      return;
    }
    to = oldestSafe();
    noteLeft(from);
  }
  state.wanted = clampPair(to);
  pump();
  // Past the newest pair the page knows of: the pairs no longer tell the
  // range (they are cached by number), so the server is asked whether newer
  // ones came since the last status.
  if (to > newestPair()) {
    refreshStatus().then(() => {
      const stillPaused = state.mode === 'review' && !state.playing;
      if (stillPaused && (state.wanted === null || state.wanted < to)) {
        state.wanted = clampPair(to);
        if (state.shown && state.wanted === state.shown.pair) state.wanted = null;
        pump();
      }
    });
  }
}

export const kSpeeds = [0.1, 0.25, 0.5, 1, 2, 4, 8, 20];

// Slower than live leaves the live edge: the page plays behind it.
export function setSpeed(speed) {
  state.speed = speed;
  if (state.mode === 'live' && state.speed < 1) play();
  changed();
}

// The next speed of kSpeeds up (steps 1) or down (-1).
export function stepSpeed(steps) {
  const at = kSpeeds.findIndex((speed) => speed >= state.speed);
  const index = Math.max(0, Math.min(kSpeeds.length - 1, (at < 0 ? kSpeeds.length - 1 : at) + steps));
  setSpeed(kSpeeds[index]);
}

export function setLoop(on) {
  state.loop = on;
  changed();
}

// which: 'markA' or 'markB', set to the pair shown.
export function setMark(which) {
  if (state.shown === null) return;
  state[which] = state.shown;
  state.marksGone = '';
  changed();
}

// What Keep and Export take, or null without a mark: {from, to, what},
// with from or to null where the server picks the end when asked (the
// oldest pair held, the newest), and `what` naming the ends. A alone runs
// to the newest pair, B alone from the oldest; both marks, between them
// whichever is first.
export function markedSpan() {
  const a = state.markA;
  const b = state.markB;
  if (a && b) return {from: Math.min(a.pair, b.pair), to: Math.max(a.pair, b.pair), what: 'A–B'};
  if (a) return {from: a.pair, to: null, what: state.capture ? 'A–end' : 'A–newest'};
  if (b) return {from: null, to: b.pair, what: state.capture ? 'start–B' : 'oldest–B'};
  return null;
}

// The marked pair that leaves the history first (the stretch's start), or
// null when no mark does: no mark, a capture, or B alone, whose stretch
// starts at the oldest pair whatever it is.
export function firstMarkToLeave() {
  if (!losesPairs()) return null;
  const marks = [state.markA, state.markB].filter((mark) => mark !== null);
  if (marks.length === 0 || (marks.length === 1 && marks[0] === state.markB)) return null;
  return marks.reduce((low, mark) => (mark.pair < low.pair ? mark : low));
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

// linkedPair: the pair a link names, or null. A recorded run opens paused on
// it or its first pair; live opens paused on it while the history holds it,
// and on the live edge otherwise.
export async function startPlayer(linkedPair) {
  onStatus(noteStatus);
  await refreshStatus();
  const held = linkedPair !== null && state.count > 0 && linkedPair >= state.first && linkedPair <= newestPair();
  if (state.capture || held) {
    state.mode = 'review';
    state.playing = false;
    state.wanted = linkedPair === null ? state.first : clampPair(linkedPair);
  } else if (linkedPair !== null) {
    showNotice('Pair ' + linkedPair + ' is not in ' + historyName() + ' any more (or not yet); the live edge is shown.');
  }
  changed();
  pump();
  setInterval(runClock, kClockMs);
}
