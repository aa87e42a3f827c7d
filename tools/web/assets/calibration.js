// The calibration panel: Start and Stop, the run's points (fetched anew
// from /calibration?from=N each second) and the fitted curve over them.

import {sensorPath, setText} from './page.js';
import {kBlue, kRed, makeChart, showData} from './plots.js';

const kCalibrationPeriodMs = 1000;
const kCurveSteps = 60;

const run = {number: -1, points: []};  // the points of run `number` fetched so far
let chart = null;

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
  showData(chart, [run.points, fitted ? curvePoints(answer.a, answer.b) : []]);
}

async function pollCalibration() {
  try {
    const answer = await fetch(sensorPath('/calibration?from=' + run.points.length), {cache: 'no-store'});
    if (answer.ok) showCalibration(await answer.json());
  } catch (failure) {
    // The status panel says when the program does not answer.
  }
  setTimeout(pollCalibration, kCalibrationPeriodMs);
}

async function changeCalibration(action) {
  const answer = await fetch(sensorPath('/calibration/' + action), {method: 'POST', cache: 'no-store'});
  if (!answer.ok) {
    setText('calibration-state', action + ' refused (' + answer.status + '): ' + (await answer.text()));
    return;
  }
  showCalibration(await answer.json());
}

export function startCalibration() {
  chart = makeChart('calibration-chart', {
    type: 'scatter',
    series: [
      {label: 'points', backgroundColor: kBlue, pointRadius: 2},
      {label: 'Y = a·e^(b·X)', borderColor: kRed, showLine: true, pointRadius: 0, borderWidth: 2},
    ],
    x: {title: 'target sample (X)'},
    y: {title: 'target level (Y)'},
  });
  document.getElementById('calibration-download').href = sensorPath('/calib.csv');
  document.getElementById('calibration-start').addEventListener('click', () => changeCalibration('start'));
  document.getElementById('calibration-stop').addEventListener('click', () => changeCalibration('stop'));
  pollCalibration();
}
