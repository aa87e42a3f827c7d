// The time line under the mosaic: the player's buttons, keys and slider,
// the readout of the pair shown, its marks, and the downloads (the picture,
// a clip, a kept stretch). It shows what the player says and asks the player
// for everything else.

import * as player from './player.js';
import {readableTime, setText} from './page.js';

const state = player.state;

function pairImageName(detail) {
  return 'pair-' + String(detail.pair).padStart(6, '0') + '-set-' +
         String(detail.dataSetNumber).padStart(3, '0') + '.png';
}

// The picture's readout and the link that saves it.
function showPair(detail) {
  setText('shown-pair', String(detail.pair));
  setText('shown-set', String(detail.dataSetNumber));
  setText('shown-time', readableTime(detail.time));
  setText('shown-seconds', detail.seconds.toFixed(3));
  setText('shown-geometry', detail.beamCount + ' × ' + detail.sampleCount + ', ±' + detail.halfAngleDeg + '°');
  if (!state.dragging) document.getElementById('position').value = String(detail.pair);
  const save = document.getElementById('save-picture');
  save.href = '/snapshot.png?pair=' + detail.pair;
  save.download = pairImageName(detail);
}

function showRange() {
  const slider = document.getElementById('position');
  const newest = player.newestPair();
  slider.min = String(state.first);
  slider.max = String(Math.max(state.first, newest));
  setText('shown-range', state.count > 0 ? 'of ' + state.first + '–' + newest : '');
}

function showMarks() {
  const a = state.markA;
  const b = state.markB;
  let marks = 'no marks';
  if (a || b) {
    marks = (a ? 'A ' + a.pair : 'A –') + ', ' + (b ? 'B ' + b.pair : 'B –');
    if (a && b) marks += ' (' + (Math.abs(b.pair - a.pair) + 1) + ' pairs, ' +
                         Math.abs(b.seconds - a.seconds).toFixed(2) + ' s)';
  }
  setText('marks', marks);
  document.getElementById('export-clip').disabled = !(a && b);
  setText('keep', a && b ? 'Keep A–B' : state.capture ? 'Keep all' : 'Keep the history');
}

function showControls() {
  const live = state.mode === 'live';
  const running = live || state.playing;
  const play = document.getElementById('play-pause');
  play.textContent = running ? 'Pause' : 'Play';
  play.title = (running ? 'Pause' : 'Play') + ' (space)';
  const goLive = document.getElementById('go-live');
  goLive.classList.toggle('live', live);
  goLive.hidden = state.capture;
  showRange();
  showMarks();
  setText('timeline-message', state.message);
}

// --- Downloads ---------------------------------------------------------------

function showDownloadMessage(text) {
  setText('download-message', text);
}

// A download through fetch, so that a refusal shows its message.
async function download(path, what, name) {
  showDownloadMessage(what + '…');
  try {
    const answer = await fetch(path, {cache: 'no-store'});
    if (!answer.ok) {
      showDownloadMessage(what + ' refused (' + answer.status + '): ' + (await answer.text()).trim());
      return;
    }
    const named = /filename="([^"]+)"/.exec(answer.headers.get('Content-Disposition') || '');
    const url = URL.createObjectURL(await answer.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = named ? named[1] : name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    showDownloadMessage(what + ' done: ' + link.download);
  } catch (failure) {
    showDownloadMessage(what + ' failed: fanview-web does not answer.');
  }
}

function exportClip() {
  const span = player.markedSpan();
  if (span === null) return;
  const [from, to] = span;
  download('/clip.avi?from=' + from + '&to=' + to, 'Export clip', 'fanview-pairs-' + from + '-' + to + '.avi');
}

function keep() {
  const span = player.markedSpan();
  if (span === null) {
    download('/keep.pcap', 'Keep', 'fanview-pairs.pcap');
    return;
  }
  const [from, to] = span;
  download('/keep.pcap?from=' + from + '&to=' + to, 'Keep', 'fanview-pairs-' + from + '-' + to + '.pcap');
}

// --- Keys and the slider -----------------------------------------------------

// Keys as in video players, wherever the focus is but in a list or a field
// that takes typing.
function onKey(event) {
  const target = event.target;
  const typing = target.tagName === 'SELECT' || target.tagName === 'TEXTAREA' ||
                 (target.tagName === 'INPUT' && target.type !== 'range' && target.type !== 'checkbox');
  if (event.altKey || event.ctrlKey || event.metaKey || typing) return;
  const actions = {
    ' ': player.togglePlay,
    ArrowLeft: () => player.step(-1),
    ArrowRight: () => player.step(1),
    Home: player.goToFirst,
    End: player.goLive,
  };
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  if (!event.repeat || event.key !== ' ') action();
}

function sliderValue() {
  return Number(document.getElementById('position').value);
}

export function startTimeline() {
  const on = (id, type, handler) => document.getElementById(id).addEventListener(type, handler);
  on('play-pause', 'click', player.togglePlay);
  on('step-back', 'click', () => player.step(-1));
  on('step-forward', 'click', () => player.step(1));
  on('go-live', 'click', player.goLive);
  on('mark-a', 'click', () => player.setMark('markA'));
  on('mark-b', 'click', () => player.setMark('markB'));
  on('export-clip', 'click', exportClip);
  on('keep', 'click', keep);
  on('position', 'input', () => player.dragTo(sliderValue()));
  on('position', 'change', () => player.dropAt(sliderValue()));
  on('speed', 'change', (event) => player.setSpeed(Number(event.target.value)));
  on('loop', 'change', (event) => player.setLoop(event.target.checked));
  window.addEventListener('keydown', onKey, true);
  player.onPair(showPair);
  player.onChange(showControls);
  player.setLoop(document.getElementById('loop').checked);
}
