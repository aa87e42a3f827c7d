// The overview of several sensors: each sensor's own page in a frame of its
// own (/?sensor=NAME&embedded=1, so each has its player, picture, status and
// measuring, the state of every module its frame's), side by side or stacked
// as the window allows, and over them the controls that act on all: pause
// and play, the live edge, a step of the sensor under the pointer or of all
// by time, and one time line in arrival time (UTC) across every sensor.
//
// It speaks to each frame through the frame's window.fanview, the page's
// one hook (main.js); the frames know nothing of the overview.
//
// Sections: the sensors; the frames; acting on all; the time line; start.

import {readableTime, setText} from './page.js';
import {unknownSendersText} from './status_panel.js';

const kSensorTries = 5;
const kSensorRetryMs = 300;
const kShowPeriodMs = 250;
const kStatusPeriodMs = 1000;
// The link's words a frame takes over: the colours and the zoom.
const kPassedOn = ['palette', 'low', 'high', 'zoom'];

// --- The sensors ---------------------------------------------------------------

// /sensors.json's list, [{name, source, camera}], or null when fanview-web
// gives none (an older server: its one sensor's page then).
export async function loadSensors() {
  for (let tries = 1; tries <= kSensorTries; ++tries) {
    try {
      const answer = await fetch('/sensors.json', {cache: 'no-store'});
      if (answer.ok) return await answer.json();
      if (answer.status !== 503) return null;
    } catch (failure) {
      // Not answering yet: again below.
    }
    await new Promise((done) => setTimeout(done, kSensorRetryMs));
  }
  return null;
}

// --- The frames ----------------------------------------------------------------

// Written only here.
const overview = {
  frames: [],      // {name, element}, in the order of /sensors.json
  pointed: 0,      // the frame under the pointer, or the one it left last
  dragging: false, // the shared time line is being dragged
  first: null,     // the time line's span, UTC ms
  last: null,
};

// A frame's hook once its page runs, else null.
function hookOf(frame) {
  try {
    const hook = frame.element.contentWindow && frame.element.contentWindow.fanview;
    return hook && hook.shown ? hook : null;
  } catch (failure) {
    return null;
  }
}

function hooks() {
  return overview.frames.map(hookOf).filter((hook) => hook !== null);
}

function frameSource(name) {
  const asked = new URLSearchParams(window.location.search);
  const passed = new URLSearchParams({sensor: name, embedded: '1'});
  for (const key of kPassedOn) if (asked.has(key)) passed.set(key, asked.get(key));
  return '/?' + passed.toString();
}

function point(index) {
  overview.pointed = index;
  overview.frames.forEach((frame, k) => frame.element.classList.toggle('pointed', k === index));
}

function makeFrames(sensors) {
  const room = document.getElementById('sensor-frames');
  overview.frames = sensors.map((sensor, index) => {
    const element = document.createElement('iframe');
    element.src = frameSource(sensor.name);
    element.title = 'Sensor ' + sensor.name + (sensor.source ? ' (' + sensor.source + ')' : '');
    element.dataset.sensor = sensor.name;
    element.addEventListener('pointerenter', () => point(index));
    room.appendChild(element);
    return {name: sensor.name, element};
  });
  point(0);
}

// --- Acting on all -------------------------------------------------------------

function anyPlaying() {
  return hooks().some((hook) => hook.playing());
}

function togglePlayAll() {
  const playing = anyPlaying();
  for (const hook of hooks()) {
    if (playing) hook.pause();
    else hook.play();
  }
  showControls();
}

function goLiveAll() {
  for (const hook of hooks()) hook.goLive();
}

// The UTC time (ms) of the pair a frame shows, or null before it shows one.
function shownTime(hook) {
  const shown = hook.shown();
  if (shown === null) return null;
  const time = hook.timeOfPair(shown.pair);
  return time !== null ? time : Date.parse(shown.time);
}

// One pair on or back. The sensor under the pointer; or all by time: on,
// the sensor whose next pair came first steps to it; back, the sensor whose
// pair came last steps back, so the pictures go through the pairs of every
// sensor in the order they arrived.
function stepAll(delta) {
  if (document.getElementById('step-what').value === 'pointer') {
    const hook = overview.frames[overview.pointed] && hookOf(overview.frames[overview.pointed]);
    if (hook) hook.step(delta);
    return;
  }
  const candidates = [];
  for (const hook of hooks()) {
    const shown = hook.shown();
    if (shown === null) continue;
    const time = delta > 0 ? hook.timeOfPair(shown.pair + 1) : shownTime(hook);
    if (time !== null) candidates.push({hook, time});
  }
  if (candidates.length === 0) return;
  const best = candidates.reduce((chosen, c) => ((delta > 0 ? c.time < chosen.time : c.time > chosen.time) ? c : chosen));
  for (const hook of hooks()) hook.pause();
  best.hook.step(delta);
}

function showControls() {
  setText('all-play-pause', anyPlaying() ? 'Pause all' : 'Play all');
}

// Space, the arrows, Home and End act on all, as the frames' keys act on
// their own sensor when the focus is in one.
function onKeyDown(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const target = event.target;
  if (target instanceof HTMLElement && (target.tagName === 'SELECT' || target.tagName === 'INPUT') &&
      event.key !== ' ') return;
  const actions = {' ': togglePlayAll, ArrowLeft: () => stepAll(-1), ArrowRight: () => stepAll(1), End: goLiveAll,
                   Home: () => goToTimeAll(overview.first)};
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  if (!event.repeat || event.key !== ' ') action();
}

// --- The time line -------------------------------------------------------------

function goToTimeAll(ms) {
  if (ms === null) return;
  for (const hook of hooks()) hook.goToTime(ms);
}

// The span of every sensor's pairs, the newest picture's place in it, and
// each sensor's time.
function showTimes() {
  const all = hooks();
  const spans = all.map((hook) => hook.span()).filter((span) => span !== null);
  const slider = document.getElementById('all-position');
  if (spans.length > 0) {
    overview.first = Math.min(...spans.map((span) => span.first));
    overview.last = Math.max(...spans.map((span) => span.last));
    slider.max = String(Math.max(0, Math.round(overview.last - overview.first)));
  }
  const times = [];
  for (const frame of overview.frames) {
    const hook = hookOf(frame);
    const time = hook ? shownTime(hook) : null;
    if (time !== null) times.push({name: frame.name, time});
  }
  if (!overview.dragging && times.length > 0 && overview.first !== null) {
    slider.value = String(Math.round(Math.max(...times.map((t) => t.time)) - overview.first));
  }
  setText('all-time', times.map((t) => t.name + ' ' + readableTime(new Date(t.time).toISOString())).join(' · '));
  showControls();
}

async function showUnknownSenders() {
  try {
    const answer = await fetch('/status', {cache: 'no-store'});
    if (answer.ok) setText('all-unknown', unknownSendersText(await answer.json()));
  } catch (failure) {
    // Each frame says when the program does not answer.
  }
  setTimeout(showUnknownSenders, kStatusPeriodMs);
}

// --- Start ---------------------------------------------------------------------

export function startOverview(sensors) {
  document.body.classList.add('overview');
  document.title = 'fanview: ' + sensors.map((sensor) => sensor.name).join(', ');
  makeFrames(sensors);
  const on = (id, type, handler) => document.getElementById(id).addEventListener(type, handler);
  on('all-play-pause', 'click', togglePlayAll);
  on('all-step-back', 'click', () => stepAll(-1));
  on('all-step-forward', 'click', () => stepAll(1));
  on('all-live', 'click', goLiveAll);
  on('all-position', 'input', (event) => {
    overview.dragging = true;
    goToTimeAll(overview.first + Number(event.target.value));
  });
  on('all-position', 'change', (event) => {
    overview.dragging = false;
    goToTimeAll(overview.first + Number(event.target.value));
  });
  window.addEventListener('keydown', onKeyDown);
  // A focused button acts on space's release: not once the overview took it.
  window.addEventListener('keyup', (event) => { if (event.key === ' ') event.preventDefault(); });
  setInterval(showTimes, kShowPeriodMs);
  showUnknownSenders();
}
