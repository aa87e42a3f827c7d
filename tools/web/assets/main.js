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
//   timeline.js       the time line's controls, readout and downloads
//   status_panel.js   the side panel's figures
//   calibration.js    the calibration panel
//   plots.js          every chart, made one way
//   panel.js          the side panel's sections folded, the panel hidden
//   measure/*.js      measuring: the fans' layout (from /layout.json), the
//                     overlay, readout, ruler, rings, profile and track
//
// The one hook for tests and benches is window.fanview (below); nothing
// else of the page is on window.

import {catchScriptErrors} from './page.js';
import {startCalibration} from './calibration.js';
import {linkOfView, readLink, startLink} from './link.js';
import {startMeasuring} from './measure/measuring.js';
import {drawnLabels} from './measure/overlay.js';
import {startPanel} from './panel.js';
import {drawsPairs, pictureBlob, setView, startPicture, view} from './picture.js';
import * as player from './player.js';
import {pollStatus} from './status.js';
import {startStatusPanel} from './status_panel.js';
import {startTimeline} from './timeline.js';
import {centreOn, setZoom, startZoom, zoomState} from './zoom.js';

catchScriptErrors();

// window.fanview, for tests and benches:
//   shown()        the detail of the picture on the page ({pair, dataSetNumber,
//                  seconds, time, beamCount, sampleCount, halfAngleDeg}), or
//                  null before the first
//   goToPair(n)    pauses and shows pair n (the nearest that can be shown)
//   onPair(fn)     fn(detail) after each picture is shown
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
  shown: () => player.state.shown,
  goToPair: player.goToPair,
  onPair: player.onPair,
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

const linked = readLink();
await startPicture(linked.colours);
startZoom(linked.zoom);
startLink();

// The player hears the first status before the panel does: the panel's
// history span uses the player's rate.
startPanel();
startTimeline();
player.startPlayer(linked.pair);
startStatusPanel();
pollStatus();
startCalibration();
startMeasuring();
