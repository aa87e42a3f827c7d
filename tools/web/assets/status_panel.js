// The side panel's figures: the link's health live, or the recorded run's
// file. It hears the status poller.

import {readableTime, setText} from './page.js';
import {behindLive, pairRate} from './player.js';
import {onStatus} from './status.js';

function showLinkState(status) {
  const state = document.getElementById('link-state');
  if (status === null) {
    state.textContent = 'fanview-web does not answer.';
  } else if (status.silent && status.secondsSinceLastPair === null) {
    state.textContent = 'No data from the sensor yet: nothing has arrived on its group.';
  } else if (status.silent) {
    state.textContent = 'No data from the sensor for ' + Math.floor(status.secondsSinceLastPair) + ' s.';
  } else if (behindLive() !== null) {
    // The link is well, but the picture is the history's, not the newest.
    state.textContent = 'Receiving; the picture shown is not live but ' + behindLive().toFixed(1) +
                        ' s behind (End goes live).';
  } else {
    state.textContent = 'Receiving.';
  }
  state.className = status === null || status.silent ? 'silent' : behindLive() !== null ? 'behind' : '';
  const bar = document.getElementById('sensor-state');
  setText('sensor-state', state.textContent);
  bar.className = state.className;
}

// "An unknown sender is on the group: 127.0.0.4 (120 datagrams, the last
// 0.3 s ago)", or empty: datagrams of senders no --sensor names.
export function unknownSendersText(status) {
  const senders = status && status.unknownSources ? Object.entries(status.unknownSources) : [];
  if (senders.length === 0) return '';
  const named = senders.map(([address, count]) => (address === 'others' ? 'more senders' : address) + ' (' +
      count.datagrams + ' datagrams, the last ' + count.secondsSinceLast.toFixed(1) + ' s ago)');
  return (senders.length === 1 ? 'An unknown sender is' : 'Unknown senders are') + ' on the group, shown nowhere: ' +
         named.join(', ') + '.';
}

function showUnknownSenders(status) {
  const text = unknownSendersText(status);
  const panel = document.getElementById('unknown-senders');
  panel.hidden = text === '';
  setText('unknown-senders', text);
  setText('sensor-unknown', text);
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
  const capture = status !== null && status.mode === 'capture';
  document.body.classList.toggle('capture', capture);
  if (capture) {
    if (status.capture) showCaptureState(status.capture);
    return;
  }
  showLinkState(status);
  showUnknownSenders(status);
  if (status === null) {
    setText('frame-rate', '–');  // no rate from a program that does not answer
    return;
  }
  showHistorySpan(status);
  const g = status.geometry;
  setText('data-set-number', status.dataSetNumber === null ? '–' : String(status.dataSetNumber));
  // Null until the arrivals span a second, and while the sensor is silent.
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

export function startStatusPanel() {
  onStatus(showStatus);
}
