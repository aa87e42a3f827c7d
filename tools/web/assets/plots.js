// Every chart on the page, made one way with Chart.js (the classic script
// /chart.min.js defines Chart before the modules run): no animation, filling
// its box (<div class="chart">, which the page's style sizes with the panel
// and the window), titled axes, a legend of one line.

export const kBlue = '#1f77b4';
export const kRed = '#d62728';
// Fan B's line is dashed and drawn over fan A's: where the two coincide,
// both colours still show.
const kFanBDash = [5, 4];

const axis = ({title, ...rest}) => ({...rest, title: {display: true, text: title}});

// The legend stays on one line: small boxes, little padding, in the order
// the datasets were given (not their drawing order).
const kLegend = {labels: {boxWidth: 18, boxHeight: 2, padding: 8, sort: (a, b) => a.datasetIndex - b.datasetIndex}};

// A chart on <canvas id=`id`>. series: its datasets without their data; x and
// y: each axis's options with `title` its text; options and plugins: the rest.
export function makeChart(id, {type = 'line', series, x, y, options = {}, plugins = []}) {
  const {plugins: pluginOptions = {}, ...rest} = options;
  return new Chart(document.getElementById(id), {
    type,
    data: {datasets: series.map((dataset) => ({...dataset, data: []}))},
    options: {
      animation: false,
      maintainAspectRatio: false,
      layout: {padding: {top: 2, right: 6}},
      ...rest,
      plugins: {...pluginOptions, legend: {...kLegend, ...pluginOptions.legend}},
      scales: {x: axis(x), y: axis(y)},
    },
    plugins,
  });
}

// The first and second packet's lines: fan A blue and solid, fan B red and
// dashed on top, on every plot. `fanLabel` keeps each line's own name.
export function fanSeries(labels, style) {
  return labels.map((label, i) => ({
    label, fanLabel: label, borderColor: [kBlue, kRed][i], backgroundColor: [kBlue, kRed][i], borderWidth: 1,
    order: -i, borderDash: i === 1 ? kFanBDash : [], ...style,
  }));
}

function sameLine(a, b) {
  return a.length > 0 && a.length === b.length && a.every((p, i) => Object.is(p.y, b[i].y) && p.x === b[i].x);
}

// New data for each dataset, drawn at once. On a plot of both fans, fan B's
// name says so when its line lies exactly on fan A's.
export function showData(chart, lists) {
  lists.forEach((data, i) => { chart.data.datasets[i].data = data; });
  const [a, b] = chart.data.datasets;
  if (b && b.fanLabel !== undefined) b.label = b.fanLabel + (sameLine(a.data, b.data) ? ', on fan A\'s line' : '');
  chart.update('none');
}

// A line across the plot at x value `at` (null: none): an element over the
// chart (<div class="chart-cursor"> beside its canvas), moved without
// drawing the chart again.
export function placeCursor(chart, at) {
  const line = chart.canvas.parentElement.querySelector('.chart-cursor');
  const x = at === null || at === undefined ? NaN : chart.scales.x.getPixelForValue(at);
  const area = chart.chartArea;
  if (!area || !(x >= area.left && x <= area.right)) {
    line.style.display = 'none';
    return;
  }
  line.style.display = 'block';
  line.style.left = x + 'px';
  line.style.top = area.top + 'px';
  line.style.height = (area.bottom - area.top) + 'px';
}
