// fanview-web's page. Sections: the player (the mosaic by pair number, its
// time line, keys, marks and downloads), the status panel, the calibration
// run. Every position, speed and mark is this page's own: one browser
// pausing never pauses another.
'use strict';

const kStatusPeriodMs = 500;
const kCalibrationPeriodMs = 1000;
const kCurveSteps = 60;

// Script errors are shown on the page, where a person and the tests see them.
function noteScriptError(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('script-errors').appendChild(item);
}
window.addEventListener('error', (event) => noteScriptError('Script error: ' + event.message));
window.addEventListener('unhandledrejection', (event) => noteScriptError('Script error: ' + event.reason));

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

// --- The player ----------------------------------------------------------
//
// One fetch at a time: /frame.jpg?after=N follows the live edge (the server
// answers when a newer pair exists, or after 2 s); /frame.jpg?pair=I shows a
// pair of the history or the capture. Playing, a clock runs in the pairs'
// own seconds at `speed` times the wall clock, and when a fetch ends the
// next one asks for the pair that clock has reached: when pairs come faster
// than they can be composed and sent, pairs are skipped and the pace holds.
// The pace between the pairs shown is the mean rate of the pairs known
// (pairRate): each picture's own X-Seconds corrects the clock's estimate.

const kRetryMs = 1000;
const kBusyRetryMs = 300;
const kClockMs = 20;

const player = {
  mode: 'live',      // 'live': the newest pair; 'review': a position of this page's own
  playing: true,     // review: the clock runs
  speed: 1,          // times the capture's own pace
  capture: false,    // serving a recorded run (--capture)
  growing: false,    // the recorded run is still being written
  first: 0,          // pairs first .. first + count - 1 can be shown now
  count: 0,
  statusRate: 0,     // pairs per second from /status, until pictures tell better
  shown: null,       // the fanview:pair detail of the picture on the page
  lowest: null,      // the lowest- and highest-numbered pairs seen, for the pace
  highest: null,
  position: 0,       // seconds from the origin the play clock has reached
  clockAt: 0,        // performance.now() of the clock's last step
  wanted: null,      // a pair asked for by a step, seek or drag, not fetched yet
  fetching: null,    // {controller, kind} of the fetch under way
  dragging: false,
  markA: null,       // fanview:pair details of the marked pairs
  markB: null,
  pictureUrl: null,  // the object URL the <img> shows; revoked when replaced
};

function newestPair() {
  return player.first + player.count - 1;
}

function clampPair(number) {
  return Math.max(player.first, Math.min(newestPair(), number));
}

// 2026-12-16T01:02:03.456Z as 2026-12-16 01:02:03.456
function readableTime(iso) {
  return iso.replace('T', ' ').replace('Z', '');
}

function pairRate() {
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
  const slider = document.getElementById('position');
  slider.min = String(first);
  slider.max = String(Math.max(first, newestPair()));
  setText('shown-range', count > 0 ? 'of ' + first + '–' + newestPair() : '');
}

function noteStatus(status) {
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
}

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

function pairImageName(detail) {
  return 'pair-' + String(detail.pair).padStart(6, '0') + '-set-' +
         String(detail.dataSetNumber).padStart(3, '0') + '.png';
}

function showMessage(text) {
  setText('timeline-message', text);
}

function showControls() {
  const live = player.mode === 'live';
  const running = live || player.playing;
  const play = document.getElementById('play-pause');
  play.textContent = running ? 'Pause' : 'Play';
  play.title = (running ? 'Pause' : 'Play') + ' (space)';
  const goLive = document.getElementById('go-live');
  goLive.classList.toggle('live', live);
  goLive.hidden = player.capture;
  const a = player.markA;
  const b = player.markB;
  let marks = 'no marks';
  if (a || b) {
    marks = (a ? 'A ' + a.pair : 'A –') + ', ' + (b ? 'B ' + b.pair : 'B –');
    if (a && b) marks += ' (' + (Math.abs(b.pair - a.pair) + 1) + ' pairs, ' +
                         Math.abs(b.seconds - a.seconds).toFixed(2) + ' s)';
  }
  setText('marks', marks);
  document.getElementById('export-clip').disabled = !(a && b);
  setText('keep', a && b ? 'Keep A–B' : player.capture ? 'Keep all' : 'Keep the history');
}

// The picture and its readout, then the event the overlays listen to.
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

  setText('shown-pair', String(detail.pair));
  setText('shown-set', String(detail.dataSetNumber));
  setText('shown-time', readableTime(detail.time));
  setText('shown-seconds', detail.seconds.toFixed(3));
  setText('shown-geometry', detail.beamCount + ' × ' + detail.sampleCount + ', ±' + detail.halfAngleDeg + '°');
  if (!player.dragging) document.getElementById('position').value = String(detail.pair);
  const save = document.getElementById('save-picture');
  save.href = '/snapshot.png?pair=' + detail.pair;
  save.download = pairImageName(detail);

  window.fanviewShown = detail;
  window.dispatchEvent(new CustomEvent('fanview:pair', {detail: detail}));
}

// The pair the play clock has reached, or null to wait for it.
function playTarget() {
  const shown = player.shown;
  let target = shown.pair + Math.floor((player.position - shown.seconds) * pairRate() + 1e-6);
  const a = player.markA;
  const b = player.markB;
  if (document.getElementById('loop').checked && a && b && a.pair !== b.pair) {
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

function pause() {
  dropPlayFetch();
  player.mode = 'review';
  player.playing = false;
  if (player.shown) player.position = player.shown.seconds;
  showControls();
}

function play() {
  dropPlayFetch();
  player.mode = 'review';
  player.playing = true;
  // At the end of a capture, play starts again from its first pair.
  if (player.capture && !player.growing && player.shown && player.shown.pair >= newestPair()) {
    player.wanted = player.first;
  }
  if (player.shown) player.position = player.shown.seconds;
  player.clockAt = performance.now();
  showControls();
  pump();
}

function goLive() {
  if (player.capture) {
    seek(newestPair());
    return;
  }
  dropPlayFetch();
  player.wanted = null;
  player.mode = 'live';
  player.playing = true;
  showControls();
  pump();
}

// Shows pair `number` and stays there.
function seek(number) {
  if (player.count === 0) return;
  pause();
  player.wanted = clampPair(number);
  pump();
}

function step(delta) {
  if (player.shown === null) return;
  pause();
  const from = player.wanted !== null ? player.wanted : player.shown.pair;
  player.wanted = clampPair(from + delta);
  pump();
}

// Slower than live leaves the live edge: the page plays behind it.
function changeSpeed(event) {
  player.speed = Number(event.target.value);
  if (player.mode === 'live' && player.speed < 1) play();
}

function togglePlay() {
  if (player.mode === 'live' || player.playing) pause();
  else play();
}

function setMark(which) {
  if (player.shown === null) return;
  player[which] = player.shown;
  showControls();
}

function showDownloadMessage(text) {
  setText('download-message', text);
}

// A download through fetch, so that a refusal shows its message.
async function download(path, what, name) {
  const showMessage = showDownloadMessage;
  showMessage(what + '…');
  try {
    const answer = await fetch(path, {cache: 'no-store'});
    if (!answer.ok) {
      showMessage(what + ' refused (' + answer.status + '): ' + (await answer.text()).trim());
      return;
    }
    const named = /filename="([^"]+)"/.exec(answer.headers.get('Content-Disposition') || '');
    const url = URL.createObjectURL(await answer.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = named ? named[1] : name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    showMessage(what + ' done: ' + link.download);
  } catch (failure) {
    showMessage(what + ' failed: fanview-web does not answer.');
  }
}

function markedSpan() {
  const a = player.markA.pair;
  const b = player.markB.pair;
  return [Math.min(a, b), Math.max(a, b)];
}

function exportClip() {
  if (!player.markA || !player.markB) return;
  const [from, to] = markedSpan();
  download('/clip.avi?from=' + from + '&to=' + to, 'Export clip', 'fanview-pairs-' + from + '-' + to + '.avi');
}

function keep() {
  if (!player.markA || !player.markB) {
    download('/keep.pcap', 'Keep', 'fanview-pairs.pcap');
    return;
  }
  const [from, to] = markedSpan();
  download('/keep.pcap?from=' + from + '&to=' + to, 'Keep', 'fanview-pairs-' + from + '-' + to + '.pcap');
}

// Keys as in video players, wherever the focus is but in the speed list.
function onKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.target.tagName === 'SELECT') return;
  const actions = {
    ' ': togglePlay,
    ArrowLeft: () => step(-1),
    ArrowRight: () => step(1),
    Home: () => seek(player.first),
    End: goLive,
  };
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  if (!event.repeat || event.key !== ' ') action();
}

function onDrag() {
  const slider = document.getElementById('position');
  if (!player.dragging) {
    player.dragging = true;
    dropPlayFetch();
    if (player.mode === 'live') player.mode = 'review';
    showControls();
  }
  // Throttled: the fetch under way ends before the newest wish is asked for.
  player.wanted = Number(slider.value);
  pump();
}

function onDrop() {
  player.dragging = false;
  player.wanted = Number(document.getElementById('position').value);
  player.clockAt = performance.now();
  pump();
}

async function refreshStatus() {
  try {
    const answer = await fetch('/status', {cache: 'no-store'});
    if (answer.ok) noteStatus(await answer.json());
  } catch (failure) {
    // The status panel says when the program does not answer.
  }
}

async function startPlayer() {
  const on = (id, type, handler) => document.getElementById(id).addEventListener(type, handler);
  on('play-pause', 'click', togglePlay);
  on('step-back', 'click', () => step(-1));
  on('step-forward', 'click', () => step(1));
  on('go-live', 'click', goLive);
  on('mark-a', 'click', () => setMark('markA'));
  on('mark-b', 'click', () => setMark('markB'));
  on('export-clip', 'click', exportClip);
  on('keep', 'click', keep);
  on('position', 'input', onDrag);
  on('position', 'change', onDrop);
  on('speed', 'change', changeSpeed);
  window.addEventListener('keydown', onKey, true);
  window.fanviewGoToPair = seek;

  await refreshStatus();
  // A recorded run opens paused on its first pair; live opens on the live edge.
  if (player.capture) {
    player.mode = 'review';
    player.playing = false;
    player.wanted = player.first;
  }
  showControls();
  pump();
  setInterval(runClock, kClockMs);
}

// --- Status ------------------------------------------------------------

function showLinkState(status) {
  const state = document.getElementById('link-state');
  if (status === null) {
    state.textContent = 'fanview-web does not answer.';
  } else if (status.silent && status.secondsSinceLastPair === null) {
    state.textContent = 'No data from the sensor yet: nothing has arrived on 239.0.0.1:6001.';
  } else if (status.silent) {
    state.textContent = 'No data from the sensor for ' + Math.floor(status.secondsSinceLastPair) + ' s.';
  } else {
    state.textContent = 'Receiving.';
  }
  state.className = status === null || status.silent ? 'silent' : '';
}

function showCaptureState(capture) {
  const state = document.getElementById('link-state');
  let text = 'Recorded run: ' + capture.file + '.';
  if (capture.cutShort) text += ' The file was cut short: its last record is incomplete.';
  else if (capture.growing) text += ' The file is still growing.';
  state.textContent = text;
  state.className = capture.cutShort ? 'capture cut-short' : 'capture';
  setText('capture-file', capture.file);
  setText('capture-pairs', String(capture.pairs));
  setText('capture-duration', capture.durationSeconds === null ? '–' : capture.durationSeconds.toFixed(3));
  setText('capture-start', capture.startTime === null ? '–' : readableTime(capture.startTime));
  setText('capture-skipped', String(capture.packetsSkipped));
  setText('capture-broken', String(capture.pairsBroken));
}

// The span of the live history: its pairs and the seconds they cover.
function showHistorySpan(status) {
  if (status.pairs === undefined) return;
  const rate = pairRate();
  const seconds = status.pairs > 1 && rate > 0 ? ' over ' + ((status.pairs - 1) / rate).toFixed(1) + ' s' : '';
  setText('history-span', status.pairs + ' pairs' + seconds);
}

function showStatus(status) {
  if (status !== null) noteStatus(status);
  const capture = status !== null && status.mode === 'capture';
  document.body.classList.toggle('capture', capture);
  if (capture) {
    if (status.capture) showCaptureState(status.capture);
    return;
  }
  showLinkState(status);
  if (status === null) return;
  showHistorySpan(status);
  const g = status.geometry;
  setText('data-set-number', status.dataSetNumber === null ? '–' : String(status.dataSetNumber));
  setText('frame-rate', status.frameRate === null ? '–' : status.frameRate.toFixed(1));
  setText('geometry', g.beams + ' beams × ' + g.samples + ' samples, ±' +
          (g.halfAngleDeg === null ? '?' : g.halfAngleDeg) + '°');
  setText('pairs-shown', String(status.pairsShown));
  setText('skipped-for-sync', String(status.skippedForSync));
  setText('wrong-pairs', String(status.wrongPairs));
  setText('image-block-too-large', String(status.imageBlockTooLarge));
  setText('receive-timeouts', String(status.receiveTimeouts));
  setText('pairs-lost-ring-full', String(status.pairsLostRingFull));
}

async function pollStatus() {
  try {
    const answer = await fetch('/status', {cache: 'no-store'});
    showStatus(answer.ok ? await answer.json() : null);
  } catch (failure) {
    showStatus(null);
  }
  setTimeout(pollStatus, kStatusPeriodMs);
}

// --- Calibration -------------------------------------------------------

const run = {number: -1, points: []};

const chart = new Chart(document.getElementById('calibration-chart'), {
  type: 'scatter',
  data: {
    datasets: [
      {label: 'points', data: [], backgroundColor: '#1f77b4', pointRadius: 2},
      {label: 'Y = a·e^(b·X)', data: [], borderColor: '#d62728', showLine: true, pointRadius: 0,
       borderWidth: 2},
    ],
  },
  options: {
    animation: false,
    maintainAspectRatio: false,
    scales: {
      x: {title: {display: true, text: 'target sample (X)'}},
      y: {title: {display: true, text: 'target level (Y)'}},
    },
  },
});

function curvePoints(a, b) {
  const xs = run.points.map((p) => p.x);
  const low = Math.min(...xs);
  const high = Math.max(...xs);
  const curve = [];
  for (let i = 0; i <= kCurveSteps; i++) {
    const x = low + (high - low) * i / kCurveSteps;
    curve.push({x: x, y: a * Math.exp(b * x)});
  }
  return curve;
}

function showCalibration(answer) {
  if (answer.run !== run.number) {
    run.number = answer.run;
    run.points = [];
  }
  if (answer.from === run.points.length) {
    for (const [x, y] of answer.points) run.points.push({x: x, y: y});
  }
  const fitted = answer.distinctX && answer.a !== null && answer.b !== null;
  setText('calibration-state', answer.running ? 'running' : 'not running');
  setText('calibration-points', String(answer.pointCount));
  setText('calibration-fit', fitted ? 'Y = a·e^(b·X), a = ' + answer.a.toPrecision(6) + ', b = ' +
          answer.b.toPrecision(6) : 'the curve needs two different X');
  chart.data.datasets[0].data = run.points;
  chart.data.datasets[1].data = fitted ? curvePoints(answer.a, answer.b) : [];
  chart.update('none');
}

async function fetchCalibration() {
  const answer = await fetch('/calibration?from=' + run.points.length, {cache: 'no-store'});
  if (answer.ok) showCalibration(await answer.json());
}

async function pollCalibration() {
  try {
    await fetchCalibration();
  } catch (failure) {
    // The status panel says when the program does not answer.
  }
  setTimeout(pollCalibration, kCalibrationPeriodMs);
}

async function changeCalibration(action) {
  const answer = await fetch('/calibration/' + action, {method: 'POST', cache: 'no-store'});
  if (!answer.ok) {
    setText('calibration-state', action + ' refused (' + answer.status + '): ' + (await answer.text()));
    return;
  }
  showCalibration(await answer.json());
}

document.getElementById('calibration-start').addEventListener('click', () => changeCalibration('start'));
document.getElementById('calibration-stop').addEventListener('click', () => changeCalibration('stop'));

startPlayer();
pollStatus();
pollCalibration();
