// The time line under the mosaic: the player's buttons, keys and slider,
// the readout of the pair shown, its marks (drawn on the slider), how far
// behind live it is, the help, and the downloads (the picture, a clip, a
// kept stretch). It shows what the player says and asks the player for
// everything else.
//
// Sections: the readout; marks; controls; downloads; keys and the slider.

import * as player from './player.js';
import {readableTime, sensorPath, setText} from './page.js';

const state = player.state;

// How often the texts that count seconds (behind live, the keep offer) are
// written again between the player's news.
const kClockTextMs = 200;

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
  showRange();  // whether this pair is in the range named
  if (!state.dragging) document.getElementById('position').value = String(detail.pair);
  const save = document.getElementById('save-picture');
  save.href = sensorPath('/snapshot.png?pair=' + detail.pair);
  save.download = pairImageName(detail);
}

// "of FIRST–LAST" while the pair shown is in the range; a pair that has
// left the live history is not named as part of it.
function showRange() {
  const slider = document.getElementById('position');
  const newest = player.newestPair();
  slider.min = String(state.first);
  slider.max = String(Math.max(state.first, newest));
  let range = '';
  if (state.count > 0) {
    const left = state.shown !== null && player.hasLeft(state.shown.pair);
    range = (left ? 'has left ' + player.historyName() + ', which holds ' : 'of ') + state.first + '–' + newest;
  }
  setText('shown-range', range);
}

// Paused, or playing behind the live edge: how far behind, and the same in
// the link's box (status_panel.js).
function showBehindLive() {
  const behind = player.behindLive();
  let text = '';
  if (behind !== null) {
    const how = state.playing ? 'Playing at ' + state.speed + '×' : 'Paused';
    text = how + ', ' + behind.toFixed(1) + ' s behind live';
  } else if (state.mode === 'live') {
    text = 'Live';
  }
  setText('behind-live', text);
}

// --- Marks -------------------------------------------------------------------

// Where pair `number` lies along the slider, as a CSS length: the thumb's
// centre runs from half a thumb in from each end (--thumb in index.html).
function alongSlider(number) {
  const low = state.first;
  const high = Math.max(low + 1, player.newestPair());
  const part = Math.max(0, Math.min(1, (number - low) / (high - low)));
  return 'calc(var(--thumb) / 2 + ' + part + ' * (100% - var(--thumb)))';
}

// Marks A and B as flags on the slider, the stretch between them shaded.
function drawMarks() {
  const flags = [['flag-a', state.markA], ['flag-b', state.markB]];
  for (const [id, mark] of flags) {
    const flag = document.getElementById(id);
    flag.hidden = mark === null || state.count === 0;
    if (!flag.hidden) flag.style.left = alongSlider(mark.pair);
  }
  const span = player.markedSpan();
  const shade = document.getElementById('marked-stretch');
  shade.hidden = span === null || state.count === 0;
  if (shade.hidden) return;
  const from = span.from === null ? state.first : span.from;
  const to = span.to === null ? player.newestPair() : span.to;
  shade.style.left = alongSlider(from);
  shade.style.width = 'calc(' + alongSlider(to) + ' - ' + alongSlider(from) + ')';
}

// The marks in words, and what Keep and Export will take.
function showMarks() {
  const a = state.markA;
  const b = state.markB;
  const span = player.markedSpan();
  let marks = 'no marks';
  if (a && b) {
    marks = 'A ' + a.pair + ', B ' + b.pair + ' (' + (span.to - span.from + 1) + ' pairs, ' +
            Math.abs(b.seconds - a.seconds).toFixed(2) + ' s)';
  } else if (a) {
    marks = 'A ' + a.pair + ', B –: Keep and Export take A to the ' + (state.capture ? 'last pair' : 'newest pair');
  } else if (b) {
    marks = 'A –, B ' + b.pair + ': Keep and Export take the ' + (state.capture ? 'first' : 'oldest') +
            ' pair held to B';
  }
  setText('marks', marks);
  const clip = document.getElementById('export-clip');
  clip.disabled = span === null;
  clip.title = span === null ? 'Set mark A or B first' : 'The pairs ' + span.what + ' as a video';
  setText('export-clip', 'Export clip' + (span === null ? '' : ' ' + span.what));
  setText('keep', span !== null ? 'Keep ' + span.what : state.capture ? 'Keep all' : 'Keep the history');
  drawMarks();
}

// Before the marked stretch starts to leave the live history, the page
// offers to keep it: within half the history, at most kOfferSeconds.
const kOfferSeconds = 10;

function showKeepOffer() {
  const mark = player.firstMarkToLeave();
  const left = mark === null ? null : player.secondsLeft(mark);
  const offer = document.getElementById('keep-offer');
  const open = left !== null && left > 0 && left <= Math.min(kOfferSeconds, state.historySeconds / 2) &&
               stretchPath('/keep') !== keptPath;
  offer.hidden = !open;
  if (open) {
    setText('keep-offer-text', 'The marked stretch starts to leave ' + player.historyName() + ' in ' +
            Math.ceil(left) + ' s.');
  }
}

// --- Controls ----------------------------------------------------------------

// What the time line says besides the pair: why a fetch failed, where a
// move at the history's edge went, that the paused pair or a mark left.
function messages() {
  const shown = state.shown;
  const texts = [state.message, state.notice];
  if (shown !== null && !state.playing && state.mode !== 'live' && player.hasLeft(shown.pair)) {
    texts.push('Pair ' + shown.pair + ' has left ' + player.historyName() + '.');
  }
  texts.push(state.marksGone);
  return texts.filter((text) => text !== '').join(' ');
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
  const speed = document.getElementById('speed');
  if (Number(speed.value) !== state.speed) speed.value = String(state.speed);
  document.getElementById('loop').checked = state.loop;
  showRange();
  showMarks();
  showTimes();
  setText('timeline-message', messages());
}

// The texts that count seconds.
function showTimes() {
  player.dropGoneMarks();
  showBehindLive();
  showKeepOffer();
}

// --- Downloads ---------------------------------------------------------------

function showDownloadMessage(text) {
  setText('download-message', text);
}

// A download through fetch, so that a refusal shows its message. True
// once the file is handed to the browser.
async function download(path, what, name) {
  showDownloadMessage(what + '…');
  try {
    const answer = await fetch(path, {cache: 'no-store'});
    if (!answer.ok) {
      showDownloadMessage(what + ' refused (' + answer.status + '): ' + (await answer.text()).trim());
      return false;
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
    return true;
  } catch (failure) {
    showDownloadMessage(what + ' failed: fanview-web does not answer.');
    return false;
  }
}

// `path` asking for the marked stretch (all pairs without marks); the
// server names the file.
function stretchPath(path) {
  const span = player.markedSpan();
  if (span === null) return sensorPath(path);
  const ends = [];
  if (span.from !== null) ends.push('from=' + span.from);
  if (span.to !== null) ends.push('to=' + span.to);
  return sensorPath(path + '?' + ends.join('&'));
}

function exportClip() {
  if (player.markedSpan() === null) return;
  download(stretchPath('/clip.avi'), 'Export clip', 'fanview-pairs.avi');
}

// The stretch last kept, in either form: the offer to keep it is not made again.
let keptPath = null;

// As a capture (pcap) or as raw arrays (HDF5), as chosen beside Keep.
async function keep() {
  const format = document.getElementById('keep-format').value;
  if (await download(stretchPath('/keep.' + format), 'Keep', 'fanview-pairs.' + format)) {
    keptPath = stretchPath('/keep');
  }
  showKeepOffer();
}

// --- Keys, the help and the slider ------------------------------------------

// Keys as in video players, wherever the focus is (the speed list and the
// buttons too) but in a field that takes typing. The help lists them: keep
// the two together.
const keys = {
  ' ': player.togglePlay,
  ArrowLeft: () => player.step(-1),
  ArrowRight: () => player.step(1),
  Home: player.goToFirst,
  End: player.goLive,
  a: () => player.setMark('markA'),
  b: () => player.setMark('markB'),
  l: () => player.setLoop(!state.loop),
  '-': () => player.stepSpeed(-1),
  '+': () => player.stepSpeed(1),
  '=': () => player.stepSpeed(1),  // + without Shift
  '?': toggleHelp,
};

const kNotTyped = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file']);

function takesTyping(target) {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === 'TEXTAREA' ||
         (target.tagName === 'INPUT' && !kNotTyped.has(target.type));
}

// The player's action for a key event, or null where the key is not the
// player's: with Ctrl, Alt or Meta, in a typing field, or under the open
// help (where only ? and Esc, the dialog's own, count).
function actionOf(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || takesTyping(event.target)) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (document.getElementById('help').open && key !== '?') return null;
  return keys[key] || null;
}

// Taken before the focused element sees it: a list's arrows, a button's
// space, a checkbox's space never act as well.
function onKeyDown(event) {
  const action = actionOf(event);
  if (action === null) return;
  event.preventDefault();
  event.stopPropagation();
  if (!event.repeat || event.key !== ' ') action();
}

// A focused button acts on space's release: not once the player took it.
function onKeyUp(event) {
  if (actionOf(event) !== null) event.preventDefault();
}

function toggleHelp() {
  const help = document.getElementById('help');
  if (help.open) help.close();
  else help.showModal();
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
  on('keep-now', 'click', keep);
  on('help-button', 'click', toggleHelp);
  on('help-close', 'click', toggleHelp);
  on('position', 'input', () => player.dragTo(sliderValue()));
  on('position', 'change', () => player.dropAt(sliderValue()));
  on('speed', 'change', (event) => player.setSpeed(Number(event.target.value)));
  on('loop', 'change', (event) => player.setLoop(event.target.checked));
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', onKeyUp, true);
  player.onPair(showPair);
  player.onChange(showControls);
  player.setLoop(document.getElementById('loop').checked);
  setInterval(showTimes, kClockTextMs);
}
