// The beam profile: the intensity along the beam under the pointer, apex to
// last sample, both packets of the pair shown (/profile.json), with a line
// at the pointer's sample; along range samples, or metres with a scale. A
// new beam is asked for at once; the same beam of a newer pair at most every
// kProfilePeriodMs, so that playing at 30 pairs/s leaves the page free.

import {sensorPath, setText} from '../page.js';
import {fanSeries, makeChart, placeCursor, showData} from '../plots.js';

const kProfilePeriodMs = 250;

// sample: the pointer's range sample, marked on the plot (null: none);
// unit: the x axis's metres per sample (1: in samples), null before a profile.
const profile = {wanted: null, inFlight: false, shownKey: null, shownBeam: null, shownAt: 0, timer: null,
                 sample: null, unit: null};
let chart = null;

function showProfile(asked, answer) {
  profile.shownKey = asked.key;
  profile.shownBeam = asked.beam;
  profile.shownAt = performance.now();
  // x in the axis's unit: metres when the answer carries a scale.
  const scale = typeof answer.metresPerSample === 'number' ? answer.metresPerSample : null;
  const unit = scale === null ? 1 : scale;
  const line = (values) => (values || []).map((v, sample) => ({x: sample * unit, y: v}));
  const x = chart.options.scales.x;
  x.max = Math.max(1, (answer.first || []).length - 1) * unit;
  x.title.text = scale === null ? 'range sample' : 'range (m)';
  profile.unit = unit;
  showData(chart, [line(answer.first), line(answer.second)]);
  const pair = answer.pair !== undefined ? answer.pair : asked.pair;
  setText('profile-title', 'Beam ' + asked.beam + ' of pair ' + pair +
          ', apex to last sample: fan A the first packet, fan B the second.');
}

async function sendProfile() {
  const asked = profile.wanted;
  profile.wanted = null;
  profile.inFlight = true;
  try {
    let query = '/profile.json?beam=' + asked.beam;
    if (asked.pair !== null && asked.pair !== undefined) query += '&pair=' + asked.pair;
    const answer = await fetch(sensorPath(query), {cache: 'no-store'});
    if (answer.ok) {
      showProfile(asked, await answer.json());
    } else {
      setText('profile-title', 'Beam ' + asked.beam + ': ' + (await answer.text()).trim());
    }
  } catch (failure) {
    setText('profile-title', 'Beam ' + asked.beam + ': fanview-web does not answer.');
  }
  profile.inFlight = false;
  if (profile.wanted !== null && profile.timer === null) sendProfileSoon();
}

function sendProfileSoon() {
  const wait = profile.wanted.beam === profile.shownBeam ? profile.shownAt + kProfilePeriodMs - performance.now() : 0;
  if (wait <= 0) {
    sendProfile();
    return;
  }
  profile.timer = setTimeout(() => {
    profile.timer = null;
    if (profile.wanted !== null && !profile.inFlight) sendProfile();
  }, wait);
}

// drawn: the chart just drawn (Chart.js calls this while it is being made).
function placeMark(drawn = chart) {
  if (drawn === null) return;
  placeCursor(drawn, profile.sample === null || profile.unit === null ? null : profile.sample * profile.unit);
}

// Beam `beam` of pair `pair` (null: the newest), `sample` marked on it.
export function askProfile(beam, pair, sample) {
  profile.sample = sample;
  placeMark();
  const key = beam + '/' + pair;
  if (key === profile.shownKey) return;
  profile.wanted = {beam, pair, key};
  if (!profile.inFlight && profile.timer === null) sendProfileSoon();
}

export function startProfile() {
  chart = makeChart('profile-chart', {
    series: fanSeries(['fan A', 'fan B'], {pointRadius: 0}),
    x: {type: 'linear', title: 'range sample', ticks: {includeBounds: false}},
    y: {min: 0, max: 255, title: 'intensity'},
    options: {parsing: false},
    plugins: [{id: 'fanviewMark', afterRender: placeMark}],
  });
}
