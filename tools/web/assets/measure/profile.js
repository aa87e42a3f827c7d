// The beam profile: the intensity along the beam under the pointer, apex to
// last sample, both packets of the pair shown (/profile.json). A new beam is
// asked for at once; the same beam of a newer pair at most every
// kProfilePeriodMs, so that playing at 30 pairs/s leaves the page free.

import {setText} from '../page.js';
import {fanSeries, makeChart, showData} from '../plots.js';

const kProfilePeriodMs = 250;

const profile = {wanted: null, inFlight: false, shownKey: null, shownBeam: null, shownAt: 0, timer: null};
let chart = null;

function showProfile(asked, answer) {
  profile.shownKey = asked.key;
  profile.shownBeam = asked.beam;
  profile.shownAt = performance.now();
  const line = (values) => (values || []).map((v, sample) => ({x: sample, y: v}));
  chart.options.scales.x.max = Math.max(1, (answer.first || []).length - 1);
  showData(chart, [line(answer.first), line(answer.second)]);
  const pair = answer.pair !== undefined ? answer.pair : asked.pair;
  setText('profile-title', 'Beam ' + asked.beam + ' of pair ' + pair + ', apex to last sample, both packets.');
}

async function sendProfile() {
  const asked = profile.wanted;
  profile.wanted = null;
  profile.inFlight = true;
  try {
    let query = '/profile.json?beam=' + asked.beam;
    if (asked.pair !== null && asked.pair !== undefined) query += '&pair=' + asked.pair;
    const answer = await fetch(query, {cache: 'no-store'});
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

// Beam `beam` of pair `pair` (null: the newest).
export function askProfile(beam, pair) {
  const key = beam + '/' + pair;
  if (key === profile.shownKey) return;
  profile.wanted = {beam, pair, key};
  if (!profile.inFlight && profile.timer === null) sendProfileSoon();
}

export function startProfile() {
  chart = makeChart('profile-chart', {
    series: fanSeries(['fan A (first packet)', 'fan B (second packet)'], {pointRadius: 0}),
    x: {type: 'linear', title: 'range sample'},
    y: {min: 0, max: 255, title: 'intensity'},
    options: {parsing: false},
  });
}
