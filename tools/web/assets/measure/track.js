// The target's track against time: range sample, bearing and level of both
// packets' targets (/track.json), a line at the pair shown, and a click that
// goes to the pair nearest the time clicked.

import {sensorPath, setText} from '../page.js';
import {goToPair} from '../player.js';
import {fanSeries, makeChart, placeCursor, showData} from '../plots.js';
import {onStatus} from '../status.js';
import {scene} from './scene.js';

const kTrackPeriodMs = 1000;
const kMostTrackPoints = 300;
// Live, the server keeps the records of its last minutes: new ones are
// asked for every second, and now and then all, which drops what it dropped.
const kTrackRefreshPolls = 60;

// grows: whether the track can still grow, from the status (null before the
// first answer): live, or a capture still being written. A finished
// capture's track is asked for once.
// done: a finished capture's track is held whole.
const track = {records: [], next: 0, polls: 0, grows: null, polling: false, done: false};
const charts = {};  // range, bearing, level

// A bearing in degrees from a beam index, with the pair's first-packet
// geometry: +halfAngleDeg at beam 0, −halfAngleDeg at the last beam.
function beamBearing(beam, record) {
  if (record.beamCount < 2 || !Number.isFinite(record.halfAngleDeg)) return null;
  return record.halfAngleDeg - beam * 2 * record.halfAngleDeg / (record.beamCount - 1);
}

// The line at the shown pair's time: an element over each plot, moved with
// every picture without drawing the plot again.
function placeTrackCursor(chart) {
  placeCursor(chart, scene.seconds);
}

export function placeCursors() {
  for (const chart of Object.values(charts)) placeTrackCursor(chart);
}

function fillCharts() {
  const series = {range: [[], []], bearing: [[], []], level: [[], []]};
  for (const r of track.records) {
    series.range[0].push({x: r.seconds, y: r.targetSample});
    series.range[1].push({x: r.seconds, y: r.secondTargetSample});
    series.bearing[0].push({x: r.seconds, y: beamBearing(r.targetBeam, r)});
    series.bearing[1].push({x: r.seconds, y: beamBearing(r.secondTargetBeam, r)});
    series.level[0].push({x: r.seconds, y: r.targetValue});
    series.level[1].push({x: r.seconds, y: r.secondTargetValue});
  }
  // Points only while they can be told apart; the lines alone after that.
  const radius = track.records.length > kMostTrackPoints ? 0 : 1;
  for (const [name, chart] of Object.entries(charts)) {
    for (const dataset of chart.data.datasets) dataset.pointRadius = radius;
    showData(chart, series[name]);
  }
}

// The index of the record whose `field` is nearest `value` (records are in
// time order), or -1 with none.
function nearestRecord(field, value) {
  const records = track.records;
  if (records.length === 0 || !Number.isFinite(value)) return -1;
  let low = 0;
  let high = records.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (records[middle][field] < value) low = middle + 1;
    else high = middle;
  }
  if (low > 0 && value - records[low - 1][field] < records[low][field] - value) low -= 1;
  return low;
}

// The record nearest in time to `seconds`, its pair shown when it can be.
function goToTrackPoint(seconds) {
  const nearest = nearestRecord('seconds', seconds);
  if (nearest < 0) return;
  goToRecord(track.records[nearest]);
}

function goToRecord(record) {
  const pair = record.pair;
  if (scene.firstPair !== null && pair < scene.firstPair) {
    setText('track-note', 'Pair ' + pair + ' is gone from the history; its picture can no longer be shown.');
  } else {
    setText('track-note', 'Going to pair ' + pair + '.');
    goToPair(pair);
  }
}

// For the overview of several sensors, which lines them up in UTC time
// (timeMs, the same clock for every sensor; seconds count from each one's
// own start on a capture).

// Shows the pair nearest UTC time `ms` (milliseconds since 1970).
export function goToTime(ms) {
  const nearest = nearestRecord('timeMs', ms);
  if (nearest >= 0) goToRecord(track.records[nearest]);
}

// The UTC time of pair `number` (ms), or null when the track does not hold it.
export function timeOfPair(number) {
  const records = track.records;
  if (records.length === 0) return null;
  const at = number - records[0].pair;  // numbers run on without gaps
  return at >= 0 && at < records.length && records[at].pair === number ? records[at].timeMs : null;
}

// {first, last}: the UTC times (ms) of the first and last records held, or null.
export function trackSpan() {
  const records = track.records;
  if (records.length === 0) return null;
  return {first: records[0].timeMs, last: records[records.length - 1].timeMs};
}

// One request: the whole track the first time (and now and then live),
// else what came since the last record, which is [] while nothing has.
// True once answered.
async function askTrack(live) {
  const whole = track.records.length === 0 || (live && ++track.polls % kTrackRefreshPolls === 0);
  const answer = await fetch(sensorPath(whole ? '/track.json' : '/track.json?from=' + track.next), {cache: 'no-store'});
  if (!answer.ok) {
    // 404: the records from `next` on have left a live track meanwhile; all next time.
    track.polls = kTrackRefreshPolls - 1;
    return true;
  }
  const list = await answer.json();
  if (list.length > 0 || whole) {
    track.records = whole ? list : track.records.concat(list);
    if (list.length > 0) track.next = list[list.length - 1].pair + 1;
    fillCharts();
  }
  return true;
}

// Polls while the track can grow; once it cannot, one last request takes
// what it holds. Started by the first status, so that a finished capture is
// asked once.
async function pollTrack() {
  const grows = track.grows;
  let answered = false;
  try {
    answered = await askTrack(grows === 'live');
  } catch (failure) {
    // The status panel says when the program does not answer.
  }
  if (grows === false && answered) {
    track.polling = false;
    track.done = true;
    return;
  }
  setTimeout(pollTrack, kTrackPeriodMs);
}

function hearStatus(status) {
  if (status === null) return;
  const capture = status.mode === 'capture';
  track.grows = !capture ? 'live' : Boolean(status.capture && status.capture.growing);
  if (track.grows !== false) track.done = false;  // a capture written to again
  if (!track.polling && !track.done) {
    track.polling = true;
    pollTrack();
  }
}

function trackChart(id, title) {
  return makeChart(id, {
    series: fanSeries(['fan A', 'fan B'], {pointRadius: 1}),
    x: {type: 'linear', title: 'seconds'},
    y: {title},
    options: {
      parsing: false,
      normalized: true,
      onClick: (event, elements, chart) => goToTrackPoint(chart.scales.x.getValueForPixel(event.x)),
    },
    plugins: [{id: 'fanviewCursor', afterRender: placeTrackCursor}],
  });
}

export function startTrack() {
  charts.range = trackChart('track-range-chart', 'range sample');
  charts.bearing = trackChart('track-bearing-chart', 'bearing (°)');
  charts.level = trackChart('track-level-chart', 'level');
  onStatus(hearStatus);
}
