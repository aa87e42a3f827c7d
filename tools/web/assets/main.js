// fanview-web's page, as ES modules with no build step: Chart.js (a classic
// script) has run before this. Each module owns one piece of the page:
//
//   page.js           texts, script errors, listener lists
//   status.js         the one reader of /status, with listeners
//   player.js         the pair shown, position, speed, marks; goToPair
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
import {startMeasuring} from './measure/measuring.js';
import {drawnLabels} from './measure/overlay.js';
import {startPanel} from './panel.js';
import * as player from './player.js';
import {pollStatus} from './status.js';
import {startStatusPanel} from './status_panel.js';
import {startTimeline} from './timeline.js';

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
window.fanview = {
  shown: () => player.state.shown,
  goToPair: player.goToPair,
  onPair: player.onPair,
  labels: drawnLabels,
};

// The player hears the first status before the panel does: the panel's
// history span uses the player's rate.
startPanel();
startTimeline();
player.startPlayer();
startStatusPanel();
pollStatus();
startCalibration();
startMeasuring();
