// fanview-web's page: the status panel and the calibration run. The mosaic
// itself is the <img> on /stream.mjpg.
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

function showStatus(status) {
  showLinkState(status);
  if (status === null) return;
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

// --- The stream --------------------------------------------------------

// After the program restarts or the connection drops, the picture comes back.
const mosaic = document.getElementById('mosaic');
mosaic.addEventListener('error', () => {
  setTimeout(() => { mosaic.src = '/stream.mjpg?again=' + Date.now(); }, 2000);
});

pollStatus();
pollCalibration();
