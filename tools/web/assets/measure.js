// fanview-web's measuring tools, drawn over the mosaic and beside it: the
// readout under the pointer (/probe), the ruler, range rings and bearing
// lines on <canvas id="overlay">, the beam profile (/profile.json) and the
// target's track (/track.json). The player (app.js) tells us which pair is
// shown through the 'fanview:pair' event and window.fanviewShown.
//
// Sections: the fans' geometry; elements; the overlay's place and the
// pointer; readout; ruler; rings and bearing lines; drawing; beam profile;
// track; status; start.
'use strict';

(() => {
  // --- The fans' geometry ------------------------------------------------
  // Mosaic pixels: x is the column (0-1199), y the row (0-799); a pixel's
  // centre is at whole x, y. display/frame_composition.hpp and
  // display/fan_canvas.hpp are the source of these numbers.
  const kMosaicWidth = 1200;
  const kMosaicHeight = 800;
  const kFanRadius = 400;         // pixels from the apex to the last sample
  const kNearBlankSamples = 220;  // the viewer blanks nearer samples
  const kFans = {
    // Fan A opens downwards from its apex, bearings positive to the right.
    A: {apexX: 800, apexY: 400, left: 400, top: 400, right: 1200, bottom: 800},
    // Fan B is fan A's canvas turned a quarter turn clockwise: it opens to
    // the left, bearings positive downwards (beam 0 towards the bottom).
    B: {apexX: 399, apexY: 400, left: 0, top: 0, right: 400, bottom: 800},
  };

  // The fan whose part of the mosaic holds point (x, y), or null (camera
  // panel, off the mosaic).
  function fanAt(x, y) {
    for (const name of ['A', 'B']) {
      const f = kFans[name];
      if (x >= f.left - 0.5 && x < f.right - 0.5 && y >= f.top - 0.5 && y < f.bottom - 0.5) return name;
    }
    return null;
  }

  // Pixels from the apex and bearing in degrees from the centre line.
  function polarOf(fan, x, y) {
    const f = kFans[fan];
    const along = fan === 'A' ? y - f.apexY : f.apexX - x;  // down the centre line
    const across = fan === 'A' ? x - f.apexX : y - f.apexY;  // towards positive bearings
    const r = Math.hypot(along, across);
    return {rangePx: r, bearingDeg: r === 0 ? 0 : Math.asin(across / r) * 180 / Math.PI};
  }

  function pointOf(fan, rangePx, bearingDeg) {
    const f = kFans[fan];
    const t = bearingDeg * Math.PI / 180;
    const along = rangePx * Math.cos(t);
    const across = rangePx * Math.sin(t);
    return fan === 'A' ? {x: f.apexX + across, y: f.apexY + along} : {x: f.apexX - along, y: f.apexY + across};
  }

  // The geometry the shown picture is drawn with (the first packet's).
  const shown = {pair: null, seconds: null, beamCount: 0, sampleCount: 0, halfAngleDeg: 0};
  const status = {metresPerSample: null, firstPair: null, mode: 'live'};

  function samplesPerPixel() {
    return shown.sampleCount / kFanRadius;
  }

  function hasBearings() {
    return shown.beamCount >= 2 && Number.isFinite(shown.halfAngleDeg);
  }

  // --- Elements ----------------------------------------------------------
  const kStyle = `
    #view { position: relative; }
    #overlay { position: absolute; cursor: crosshair; touch-action: none; }
    #measure table td { text-align: right; }
    #measure .note { color: #aaa; font-size: 0.9em; }
    #measure .chart.small { height: 9em; }
    #measure label { margin-right: 0.8em; }
    #measure .track-cursor { position: absolute; display: none; width: 0; border-left: 2px solid #2ca02c;
                             pointer-events: none; }`;

  const kSection = `
    <h2>Under the pointer</h2>
    <p id="readout-where" class="note">Point at a fan.</p>
    <table id="readout">
      <tr><th>Fan</th><td id="readout-fan">–</td></tr>
      <tr><th>Beam</th><td id="readout-beam">–</td></tr>
      <tr><th>Range sample</th><td id="readout-sample">–</td></tr>
      <tr><th>Bearing</th><td id="readout-bearing">–</td></tr>
      <tr><th>Intensity (raw)</th><td id="readout-intensity">–</td></tr>
      <tr><th>Range (m)</th><td id="readout-metres">–</td></tr>
    </table>
    <h2>Ruler</h2>
    <p id="ruler-distance">Drag between two points on one fan; Esc clears.</p>
    <p id="ruler-ends" class="note"></p>
    <h2>Rings and bearing lines</h2>
    <p>
      <label><input id="rings-on" type="checkbox" checked> range rings</label>
      <label><input id="bearings-on" type="checkbox" checked> bearing lines</label>
      <label><input id="rings-metres" type="checkbox" disabled> rings in metres</label>
    </p>
    <p id="rings-step" class="note"></p>
    <h2>Beam profile</h2>
    <p id="profile-title" class="note">The beam under the pointer, both packets.</p>
    <div class="chart small"><canvas id="profile-chart"></canvas></div>
    <h2>Target track</h2>
    <p id="track-note" class="note">Click a point to show its pair.</p>
    <div class="chart small"><canvas id="track-range-chart"></canvas><div class="track-cursor"></div></div>
    <div class="chart small"><canvas id="track-bearing-chart"></canvas><div class="track-cursor"></div></div>
    <div class="chart small"><canvas id="track-level-chart"></canvas><div class="track-cursor"></div></div>`;

  const style = document.createElement('style');
  style.textContent = kStyle;
  document.head.appendChild(style);
  const section = document.getElementById('measure');
  section.innerHTML = kSection;
  const mosaic = document.getElementById('mosaic');
  const overlay = document.getElementById('overlay');

  function setText(id, text) {
    const element = document.getElementById(id);
    if (element.textContent !== text) element.textContent = text;
  }

  // A signed decimal; no sign on a value that rounds to 0.
  function signed(value, digits) {
    const text = Math.abs(value).toFixed(digits);
    return (Number(text) === 0 ? '' : value > 0 ? '+' : '−') + text;
  }

  // --- The overlay's place and the pointer -------------------------------
  // The canvas covers the <img> box; the picture sits in it letterboxed
  // (object-fit: contain). box: the picture's place in the canvas, CSS
  // pixels, and CSS pixels per mosaic pixel.
  const box = {left: 0, top: 0, scale: 1, width: 1};

  function placeOverlay() {
    const ratio = window.devicePixelRatio || 1;
    // Fractional CSS pixels: a rounded box would leave a strip of the picture uncovered.
    const picture = mosaic.getBoundingClientRect();
    const parent = overlay.parentElement.getBoundingClientRect();
    overlay.style.left = (picture.left - parent.left) + 'px';
    overlay.style.top = (picture.top - parent.top) + 'px';
    overlay.style.width = picture.width + 'px';
    overlay.style.height = picture.height + 'px';
    overlay.width = Math.max(1, Math.round(picture.width * ratio));
    overlay.height = Math.max(1, Math.round(picture.height * ratio));
    box.width = picture.width;
    box.scale = Math.min(picture.width / kMosaicWidth, picture.height / kMosaicHeight);
    box.left = (picture.width - kMosaicWidth * box.scale) / 2;
    box.top = (picture.height - kMosaicHeight * box.scale) / 2;
    drawOverlay();
  }

  // The mosaic point under a pointer event, pixel centres at whole numbers;
  // null off the picture.
  function mosaicPoint(event) {
    const r = mosaic.getBoundingClientRect();
    const x = (event.clientX - r.left - box.left) / box.scale - 0.5;
    const y = (event.clientY - r.top - box.top) / box.scale - 0.5;
    if (x < -0.5 || y < -0.5 || x >= kMosaicWidth - 0.5 || y >= kMosaicHeight - 0.5) return null;
    return {x, y};
  }

  // --- Readout -----------------------------------------------------------
  // At most one /probe in flight; the latest pointer position wins. A move
  // cancels the refresh of a still pointer's cell that may be under way
  // (moved: true for a pointer move, false for a new picture).
  const probe = {pointer: null, wanted: null, inFlight: null};

  function askProbe(moved) {
    if (probe.pointer === null) return;
    probe.wanted = {x: Math.round(probe.pointer.x), y: Math.round(probe.pointer.y), pair: shown.pair, moved};
    if (probe.inFlight === null) sendProbe();
    else if (moved && !probe.inFlight.asked.moved) probe.inFlight.cancel.abort();
  }

  async function sendProbe() {
    const asked = probe.wanted;
    const cancel = new AbortController();
    probe.wanted = null;
    probe.inFlight = {asked, cancel};
    let query = '/probe?x=' + asked.x + '&y=' + asked.y;
    if (asked.pair !== null) query += '&pair=' + asked.pair;
    try {
      const answer = await fetch(query, {cache: 'no-store', signal: cancel.signal});
      if (answer.ok) showReadout(asked, await answer.json());
      else showReadoutRefusal(asked, answer.status, await answer.text());
    } catch (failure) {
      if (!cancel.signal.aborted) showReadoutRefusal(asked, 0, 'fanview-web does not answer');
    }
    probe.inFlight = null;
    if (probe.wanted !== null) sendProbe();
  }

  const kReadoutCells = ['fan', 'beam', 'sample', 'bearing', 'intensity', 'metres'];

  function fillReadout(where, cells) {
    setText('readout-where', where);
    for (const name of kReadoutCells) setText('readout-' + name, cells[name] === undefined ? '–' : cells[name]);
  }

  function showReadout(asked, cell) {
    if (probe.pointer === null) return;  // the pointer left while we asked
    const pair = cell.pair !== undefined ? cell.pair : asked.pair;
    const where = 'Pair ' + (pair === null ? 'newest' : pair) + ', mosaic pixel (' + asked.x + ', ' + asked.y + ')';
    if (cell.fan === null || cell.fan === undefined) {
      fillReadout(where + ': no cell', {fan: 'no cell'});
      return;
    }
    fillReadout(where, {
      fan: cell.fan,
      beam: String(cell.beam),
      sample: String(cell.sample),
      bearing: cell.bearingDeg === null ? 'none' : signed(cell.bearingDeg, 2) + '°',
      intensity: String(cell.intensity),
      metres: cell.metres === undefined ? 'no scale set' : cell.metres.toFixed(2),
    });
    askProfile(cell.beam, pair);
  }

  function showReadoutRefusal(asked, code, text) {
    if (probe.pointer === null) return;
    fillReadout('Mosaic pixel (' + asked.x + ', ' + asked.y + '): ' + (code ? code + ' ' : '') + text.trim(), {});
  }

  // --- Ruler -------------------------------------------------------------
  // Ends in mosaic pixels; a drag shorter than this many is a click.
  const kSmallestDrag = 2;
  const ruler = {start: null, end: null, dragging: false};

  function rulerEnd(point) {
    const polar = polarOf(ruler.fan, point.x, point.y);
    const samples = polar.rangePx * samplesPerPixel();
    let text = samples.toFixed(1) + ' samples';
    if (status.metresPerSample !== null) text += ' (' + (samples * status.metresPerSample).toFixed(2) + ' m)';
    return text + ' at ' + signed(polar.bearingDeg, 1) + '°';
  }

  // The distance between the ends in range samples: both ends as (range,
  // bearing) from the apex, range in samples, and the straight line between
  // them in that plane (x = r sin θ, y = r cos θ).
  function rulerSamples() {
    const a = polarOf(ruler.fan, ruler.start.x, ruler.start.y);
    const b = polarOf(ruler.fan, ruler.end.x, ruler.end.y);
    const k = samplesPerPixel();
    const ta = a.bearingDeg * Math.PI / 180;
    const tb = b.bearingDeg * Math.PI / 180;
    return Math.hypot(a.rangePx * k * Math.sin(ta) - b.rangePx * k * Math.sin(tb),
                      a.rangePx * k * Math.cos(ta) - b.rangePx * k * Math.cos(tb));
  }

  function showRuler() {
    if (ruler.start === null) {
      setText('ruler-distance', 'Drag between two points on one fan; Esc clears.');
      setText('ruler-ends', '');
    } else if (fanAt(ruler.end.x, ruler.end.y) !== ruler.fan) {
      setText('ruler-distance', 'The ruler\'s ends must lie on one fan.');
      setText('ruler-ends', '');
    } else {
      const samples = rulerSamples();
      let text = 'Fan ' + ruler.fan + ': ' + samples.toFixed(1) + ' samples';
      if (status.metresPerSample !== null) text += ', ' + (samples * status.metresPerSample).toFixed(2) + ' m';
      setText('ruler-distance', text);
      setText('ruler-ends', 'From ' + rulerEnd(ruler.start) + ' to ' + rulerEnd(ruler.end) + '.');
    }
    drawOverlay();
  }

  function onPointerDown(event) {
    const point = mosaicPoint(event);
    if (event.button !== 0 || point === null || fanAt(point.x, point.y) === null) return;
    overlay.setPointerCapture(event.pointerId);
    ruler.dragging = true;
    ruler.pressed = point;
  }

  function onPointerMove(event) {
    const point = mosaicPoint(event);
    probe.pointer = point;
    if (point === null) {
      fillReadout('Point at a fan.', {});
    } else {
      askProbe(true);
    }
    if (!ruler.dragging || point === null) return;
    const moved = Math.hypot(point.x - ruler.pressed.x, point.y - ruler.pressed.y);
    if (ruler.start !== ruler.pressed && moved < kSmallestDrag) return;
    ruler.fan = fanAt(ruler.pressed.x, ruler.pressed.y);
    ruler.start = ruler.pressed;
    ruler.end = point;
    showRuler();
  }

  function onPointerUp(event) {
    if (!ruler.dragging) return;
    ruler.dragging = false;
    if (overlay.hasPointerCapture(event.pointerId)) overlay.releasePointerCapture(event.pointerId);
  }

  function onPointerLeave() {
    if (ruler.dragging) return;
    probe.pointer = null;
    fillReadout('Point at a fan.', {});
  }

  function onKey(event) {
    if (event.key !== 'Escape' || ruler.start === null) return;
    ruler.start = null;
    ruler.end = null;
    ruler.dragging = false;
    showRuler();
  }

  // --- Rings and bearing lines -------------------------------------------
  // A round step (1, 2 or 5 times a power of ten) near span / parts.
  function roundStep(span, parts) {
    const rough = span / parts;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    for (const m of [1, 2, 5, 10]) {
      if (m * power >= rough) return m * power;
    }
    return 10 * power;
  }

  const kBearingSteps = [1, 2, 5, 10, 15, 20, 30, 45];

  // The rings' ranges in samples and their labels; the step in the unit shown.
  function rings() {
    const count = shown.sampleCount;
    if (!(count > 0)) return {list: [], text: 'No geometry yet.'};
    const metres = document.getElementById('rings-metres').checked && status.metresPerSample !== null;
    const unit = metres ? status.metresPerSample : 1;  // metres per unit shown
    const near = Math.min(kNearBlankSamples, count);
    const step = roundStep((count - near > 0 ? count - near : count) * unit, 3);
    const list = [];
    for (let k = 1; k * step <= count * unit + 1e-9; k++) {
      const samples = k * step / unit;
      if (samples >= near) list.push({samples, label: String(+(k * step).toPrecision(6))});
    }
    return {list, text: 'Rings every ' + step + (metres ? ' m' : ' samples') + ', ' + count + ' samples to the rim.'};
  }

  function bearingLines() {
    if (!hasBearings()) return {list: [], text: 'No bearings in this geometry.'};
    const half = Math.min(Math.abs(shown.halfAngleDeg), 90);
    const step = kBearingSteps.find((s) => 2 * half / s <= 8) || 45;
    const list = [];
    for (let b = -Math.floor(half / step) * step; b <= half + 1e-9; b += step) list.push(b);
    return {list, text: 'Bearing lines every ' + step + '°.'};
  }

  // --- Drawing -----------------------------------------------------------
  const kRingColour = 'rgb(255, 64, 255)';
  const kBearingColour = 'rgba(255, 255, 255, 0.8)';
  const kRulerColour = 'rgb(255, 255, 255)';

  function toCanvas(context) {
    const ratio = overlay.width / box.width;
    // Mosaic pixel centres at whole numbers: pixel x covers x - 0.5 .. x + 0.5.
    context.setTransform(ratio * box.scale, 0, 0, ratio * box.scale, ratio * (box.left + box.scale * 0.5),
                         ratio * (box.top + box.scale * 0.5));
  }

  function label(context, text, x, y) {
    context.font = (12 / box.scale) + 'px sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    context.lineWidth = 3 / box.scale;
    context.strokeStyle = 'black';
    context.strokeText(text, x, y);
    context.fillText(text, x, y);
  }

  function drawRings(context, fan, list) {
    const half = hasBearings() ? Math.min(Math.abs(shown.halfAngleDeg), 90) : 90;
    const labelBearing = -Math.min(half + 6, 84);  // beside the sector, on the negative edge
    const f = kFans[fan];
    const kPixel = 1 / box.scale;  // one CSS pixel in mosaic pixels
    for (const ring of list) {
      const r = ring.samples / samplesPerPixel();
      // A circle about the apex, only its half that the fan's part holds.
      const from = fan === 'A' ? 0 : Math.PI / 2;
      context.beginPath();
      context.arc(f.apexX, f.apexY, r, from, from + Math.PI);
      context.lineWidth = 1.5 * kPixel;
      context.strokeStyle = kRingColour;
      context.stroke();
      const at = pointOf(fan, r, labelBearing);
      context.fillStyle = kRingColour;
      label(context, ring.label, at.x, at.y);
    }
  }

  function drawBearingLines(context, fan, list) {
    const near = Math.min(kNearBlankSamples, shown.sampleCount) / samplesPerPixel();
    const kPixel = 1 / box.scale;
    for (const b of list) {
      const a = pointOf(fan, near, b);
      const z = pointOf(fan, kFanRadius, b);
      context.beginPath();
      context.moveTo(a.x, a.y);
      context.lineTo(z.x, z.y);
      context.lineWidth = kPixel;
      context.strokeStyle = kBearingColour;
      context.stroke();
      const at = pointOf(fan, near - 14 * kPixel, b);
      context.fillStyle = kBearingColour;
      label(context, (b > 0 ? '+' : '') + b + '°', at.x, at.y);
    }
  }

  function drawRuler(context) {
    if (ruler.start === null || fanAt(ruler.end.x, ruler.end.y) !== ruler.fan) return;
    const kPixel = 1 / box.scale;
    context.beginPath();
    context.moveTo(ruler.start.x, ruler.start.y);
    context.lineTo(ruler.end.x, ruler.end.y);
    context.lineWidth = 4 * kPixel;
    context.strokeStyle = 'black';
    context.stroke();
    context.lineWidth = 2 * kPixel;
    context.strokeStyle = kRulerColour;
    context.stroke();
    for (const end of [ruler.start, ruler.end]) {
      context.beginPath();
      context.arc(end.x, end.y, 3 * kPixel, 0, 2 * Math.PI);
      context.fillStyle = kRulerColour;
      context.fill();
    }
  }

  let drawOwed = false;

  // Everything on the overlay again, once per animation frame at most.
  function drawOverlay() {
    if (drawOwed) return;
    drawOwed = true;
    requestAnimationFrame(() => {
      drawOwed = false;
      const context = overlay.getContext('2d');
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, overlay.width, overlay.height);
      toCanvas(context);
      const ringList = rings();
      const lineList = bearingLines();
      setText('rings-step', ringList.text + ' ' + lineList.text);
      for (const fan of ['A', 'B']) {
        if (document.getElementById('bearings-on').checked) drawBearingLines(context, fan, lineList.list);
        if (document.getElementById('rings-on').checked) drawRings(context, fan, ringList.list);
      }
      drawRuler(context);
      overlay.dataset.drawn = String(Number(overlay.dataset.drawn || 0) + 1);
    });
  }

  // --- Beam profile ------------------------------------------------------
  // A new beam is asked for at once; the same beam of a newer pair at most
  // every kProfilePeriodMs, so that playing at 30 pairs/s leaves the page free.
  const kProfilePeriodMs = 250;
  const profile = {wanted: null, inFlight: false, shownKey: null, shownBeam: null, shownAt: 0, timer: null};

  const profileChart = new Chart(document.getElementById('profile-chart'), {
    type: 'line',
    data: {datasets: [
      {label: 'fan A (first packet)', data: [], borderColor: '#1f77b4', borderWidth: 1, pointRadius: 0},
      {label: 'fan B (second packet)', data: [], borderColor: '#d62728', borderWidth: 1, pointRadius: 0},
    ]},
    options: {
      animation: false,
      maintainAspectRatio: false,
      parsing: false,
      scales: {
        x: {type: 'linear', title: {display: true, text: 'range sample'}},
        y: {min: 0, max: 255, title: {display: true, text: 'intensity'}},
      },
    },
  });

  function askProfile(beam, pair) {
    const key = beam + '/' + pair;
    if (key === profile.shownKey) return;
    profile.wanted = {beam, pair, key};
    if (!profile.inFlight && profile.timer === null) sendProfileSoon();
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

  function showProfile(asked, answer) {
    profile.shownKey = asked.key;
    profile.shownBeam = asked.beam;
    profile.shownAt = performance.now();
    const line = (values) => (values || []).map((v, sample) => ({x: sample, y: v}));
    profileChart.data.datasets[0].data = line(answer.first);
    profileChart.data.datasets[1].data = line(answer.second);
    profileChart.options.scales.x.max = Math.max(1, (answer.first || []).length - 1);
    profileChart.update('none');
    const pair = answer.pair !== undefined ? answer.pair : asked.pair;
    setText('profile-title', 'Beam ' + asked.beam + ' of pair ' + pair + ', apex to last sample, both packets.');
  }

  // --- Track -------------------------------------------------------------
  const kTrackPeriodMs = 1000;
  const kMostTrackPoints = 300;
  const track = {records: [], next: 0, polls: 0};

  // A bearing in degrees from a beam index, with the pair's first-packet
  // geometry: +halfAngleDeg at beam 0, −halfAngleDeg at the last beam.
  function beamBearing(beam, record) {
    if (record.beamCount < 2 || !Number.isFinite(record.halfAngleDeg)) return null;
    return record.halfAngleDeg - beam * 2 * record.halfAngleDeg / (record.beamCount - 1);
  }

  // The line at the shown pair's time: an element over each plot, moved
  // with every picture without drawing the plot again.
  function placeCursor(chart) {
    const line = chart.canvas.parentElement.querySelector('.track-cursor');
    const x = shown.seconds === null ? NaN : chart.scales.x.getPixelForValue(shown.seconds);
    const area = chart.chartArea;
    if (!(x >= area.left && x <= area.right)) {
      line.style.display = 'none';
      return;
    }
    line.style.display = 'block';
    line.style.left = x + 'px';
    line.style.top = area.top + 'px';
    line.style.height = (area.bottom - area.top) + 'px';
  }

  const cursorPlugin = {id: 'fanviewCursor', afterRender: placeCursor};

  function trackChart(id, title) {
    return new Chart(document.getElementById(id), {
      type: 'line',
      data: {datasets: [
        {label: 'fan A', data: [], borderColor: '#1f77b4', borderWidth: 1, pointRadius: 1},
        {label: 'fan B', data: [], borderColor: '#d62728', borderWidth: 1, pointRadius: 1},
      ]},
      options: {
        animation: false,
        maintainAspectRatio: false,
        parsing: false,
        normalized: true,
        scales: {
          x: {type: 'linear', title: {display: true, text: 'seconds'}},
          y: {title: {display: true, text: title}},
        },
        plugins: {legend: {labels: {boxHeight: 2}}},
        onClick: (event, elements, chart) => goToTrackPoint(chart.scales.x.getValueForPixel(event.x)),
      },
      plugins: [cursorPlugin],
    });
  }

  const trackCharts = {
    range: trackChart('track-range-chart', 'range sample'),
    bearing: trackChart('track-bearing-chart', 'bearing (°)'),
    level: trackChart('track-level-chart', 'level'),
  };

  function fillTrackCharts() {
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
    for (const name of Object.keys(trackCharts)) {
      for (const i of [0, 1]) {
        trackCharts[name].data.datasets[i].data = series[name][i];
        trackCharts[name].data.datasets[i].pointRadius = radius;
      }
      trackCharts[name].update('none');
    }
  }

  // The record nearest in time to `seconds`, its pair shown when it can be.
  function goToTrackPoint(seconds) {
    const records = track.records;
    if (records.length === 0 || !Number.isFinite(seconds)) return;
    let low = 0;
    let high = records.length - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (records[middle].seconds < seconds) low = middle + 1;
      else high = middle;
    }
    if (low > 0 && seconds - records[low - 1].seconds < records[low].seconds - seconds) low -= 1;
    const pair = records[low].pair;
    if (status.firstPair !== null && pair < status.firstPair) {
      setText('track-note', 'Pair ' + pair + ' is gone from the history; its picture can no longer be shown.');
    } else if (typeof window.fanviewGoToPair === 'function') {
      setText('track-note', 'Going to pair ' + pair + '.');
      window.fanviewGoToPair(pair);
    } else {
      setText('track-note', 'The player cannot go to a pair.');
    }
  }

  // Live, the server keeps --track-minutes of records: new ones are asked
  // for every second, and now and then all, which drops what it dropped.
  const kTrackRefreshPolls = 60;

  async function pollTrack() {
    try {
      const whole = track.records.length === 0 || ++track.polls % kTrackRefreshPolls === 0;
      const answer = await fetch(whole ? '/track.json' : '/track.json?from=' + track.next, {cache: 'no-store'});
      if (answer.ok) {
        const list = await answer.json();
        if (list.length > 0 || whole) {
          track.records = whole ? list : track.records.concat(list);
          if (list.length > 0) track.next = list[list.length - 1].pair + 1;
          fillTrackCharts();
        }
      }
      // 404: nothing newer yet, or not a pair the track holds.
    } catch (failure) {
      // The status panel says when the program does not answer.
    }
    setTimeout(pollTrack, kTrackPeriodMs);
  }

  // --- Status ------------------------------------------------------------
  const kStatusPeriodMs = 2000;

  async function pollStatus() {
    try {
      const answer = await fetch('/status', {cache: 'no-store'});
      if (answer.ok) {
        const s = await answer.json();
        const scale = typeof s.metresPerSample === 'number' ? s.metresPerSample : null;
        const changed = scale !== status.metresPerSample;
        status.metresPerSample = scale;
        status.firstPair = typeof s.firstPair === 'number' ? s.firstPair : null;
        status.mode = s.mode || 'live';
        document.getElementById('rings-metres').disabled = scale === null;
        if (changed) showRuler();
      }
    } catch (failure) {
      // app.js shows that the program does not answer.
    }
    setTimeout(pollStatus, kStatusPeriodMs);
  }

  // --- Start -------------------------------------------------------------
  function onPair(detail) {
    const geometryChanged = detail.beamCount !== shown.beamCount || detail.sampleCount !== shown.sampleCount ||
        !Object.is(detail.halfAngleDeg, shown.halfAngleDeg);
    shown.pair = detail.pair;
    shown.seconds = detail.seconds;
    shown.beamCount = detail.beamCount;
    shown.sampleCount = detail.sampleCount;
    // JSON has no NaN: a half angle that is not a number comes as null.
    shown.halfAngleDeg = typeof detail.halfAngleDeg === 'number' ? detail.halfAngleDeg : NaN;
    if (geometryChanged) {
      drawOverlay();
      if (ruler.start !== null) showRuler();
    }
    askProbe(false);  // the picture changed under a still pointer
    for (const chart of Object.values(trackCharts)) placeCursor(chart);
  }

  window.addEventListener('fanview:pair', (event) => onPair(event.detail));
  if (window.fanviewShown) onPair(window.fanviewShown);

  overlay.addEventListener('pointerdown', onPointerDown);
  overlay.addEventListener('pointermove', onPointerMove);
  overlay.addEventListener('pointerup', onPointerUp);
  overlay.addEventListener('pointercancel', onPointerUp);
  overlay.addEventListener('pointerleave', onPointerLeave);
  window.addEventListener('keydown', onKey);
  for (const id of ['rings-on', 'bearings-on', 'rings-metres']) {
    document.getElementById(id).addEventListener('change', drawOverlay);
  }
  new ResizeObserver(placeOverlay).observe(mosaic);
  window.addEventListener('resize', placeOverlay);
  placeOverlay();
  pollStatus();
  pollTrack();
})();
