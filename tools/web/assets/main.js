// fanview-web's page, as ES modules with no build step: Chart.js (a classic
// script) has run before this. Each module owns one piece of the page:
//
//   page.js           texts, script errors, listener lists
//   status.js         the one reader of /status, with listeners
//   player.js         the pair shown, position, speed, marks; goToPair
//   picture.js        the picture on the canvas: palette, window, colour bar,
//                     Save picture; mosaic_gl.js draws it, wire.js reads
//                     what the server sends
//   zoom.js           zoom and pan of the picture
//   link.js           links to a view, Copy link
//   overview.js       several sensors: a frame each, and controls for all
//   timeline.js       the time line's controls, readout and downloads
//   status_panel.js   the side panel's figures
//   calibration.js    the calibration panel
//   plots.js          every chart, made one way
//   panel.js          the side panel's sections folded, the panel hidden
//   measure/*.js      measuring: the fans' layout (from /layout.json), the
//                     overlay, readout, ruler, rings, profile and track
//
// The one hook for tests, benches and the overview of several sensors is
// window.fanview (below); nothing else of the page is on window.
//
// With several sensors and none named in the link, the page is the
// overview instead (overview.js): each sensor's page in a frame of its own.

import {catchScriptErrors, sensorName} from './page.js';
import {startCalibration} from './calibration.js';
import {linkOfView, readLink, startLink} from './link.js';
import {startMeasuring} from './measure/measuring.js';
import {drawnLabels} from './measure/overlay.js';
import {goToTime, timeOfPair, trackSpan} from './measure/track.js';
import {loadSensors, startOverview} from './overview.js';
import {startPanel} from './panel.js';
import {drawsPairs, pictureBlob, setView, startPicture, view} from './picture.js';
import * as player from './player.js';
import {pollStatus} from './status.js';
import {startStatusPanel} from './status_panel.js';
import {startTimeline} from './timeline.js';
import {centreOn, setZoom, startZoom, zoomState} from './zoom.js';

catchScriptErrors();

// window.fanview, for tests, benches and the overview:
//   sensor         the sensor this page shows (sensor=NAME), or null
//   shown()        the detail of the picture on the page ({pair, dataSetNumber,
//                  seconds, time, beamCount, sampleCount, halfAngleDeg}), or
//                  null before the first
//   goToPair(n)    pauses and shows pair n (the nearest that can be shown)
//   onPair(fn)     fn(detail) after each picture is shown
//   pause(), play(), goLive(), step(delta)   what the time line's buttons do
//   playing()      whether the pictures move on (live or playing)
//   goToTime(ms)   pauses on the pair nearest UTC time ms (ms since 1970)
//   timeOfPair(n)  pair n's UTC time in ms, or null when not known yet
//   span()         {first, last}: the UTC times (ms) of the pairs held, or null
//   labels()       the labels on the picture's overlay: {kind ('fan', 'camera',
//                  'ring', 'bearing'), fan ('A', 'B', null), text, left, top,
//                  right, bottom} in CSS pixels of the page
//   view()         {palette, low, high, zoom, left, top, draws, webgl}: the
//                  colours, the zoom ('fit' or CSS pixels per mosaic pixel),
//                  the canvas's corner in its room, pictures drawn so far
//   setView(v)     any of {palette, low, high}; '' or why it was refused
//   setZoom(z)     'fit' or a zoom about the room's middle
//   centreOn(z, x, y)  zoom z with mosaic pixel (x, y) in the room's middle
//   link()         the link of what is shown
//   pictureBase64()  Save picture's PNG, base64
window.fanview = {
  sensor: sensorName(),
  shown: () => player.state.shown,
  goToPair: player.goToPair,
  onPair: player.onPair,
  pause: player.pause,
  play: player.play,
  goLive: player.goLive,
  step: player.step,
  playing: () => player.state.mode === 'live' || player.state.playing,
  goToTime: (ms) => {
    player.pause();
    goToTime(ms);
  },
  timeOfPair,
  span: trackSpan,
  labels: drawnLabels,
  view: () => ({palette: view.palette, low: view.low, high: view.high, zoom: zoomState.zoom,
                left: zoomState.left, top: zoomState.top, draws: view.draws, webgl: drawsPairs()}),
  setView,
  setZoom,
  centreOn,
  link: linkOfView,
  pictureBase64: async () => {
    const bytes = new Uint8Array(await (await pictureBlob()).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  },
};

// The page of one sensor: the only one, or the one its link names.
async function startSensorPage() {
  const linked = readLink();
  const embedded = new URLSearchParams(window.location.search).get('embedded') === '1';
  document.body.classList.toggle('embedded', embedded);
  showSensorBar();
  await startPicture(linked.colours);
  startZoom(linked.zoom);
  startLink();

  // The player hears the first status before the panel does: the panel's
  // history span uses the player's rate.
  startPanel(embedded);
  startTimeline();
  player.startPlayer(linked.pair);
  startStatusPanel();
  pollStatus();
  startCalibration();
  startMeasuring();
}

// A page that names its sensor says which, and links to it alone.
function showSensorBar() {
  const name = sensorName();
  document.getElementById('sensor-bar').hidden = name === null;
  if (name === null) return;
  document.title = 'fanview: ' + name;
  document.getElementById('sensor-title').textContent = name;
  document.getElementById('sensor-alone').href = '/?sensor=' + encodeURIComponent(name);
}

const sensors = sensorName() === null ? await loadSensors() : null;
if (sensors !== null && sensors.length > 1) startOverview(sensors);
else await startSensorPage();
