// Every chart on the page, made one way with Chart.js (the classic script
// /chart.min.js defines Chart before the modules run): no animation, filling
// its box (<div class="chart">), titled axes.

export const kBlue = '#1f77b4';
export const kRed = '#d62728';

const axis = ({title, ...rest}) => ({...rest, title: {display: true, text: title}});

// A chart on <canvas id=`id`>. series: its datasets without their data; x and
// y: each axis's options with `title` its text; options and plugins: the rest.
export function makeChart(id, {type = 'line', series, x, y, options = {}, plugins = []}) {
  return new Chart(document.getElementById(id), {
    type,
    data: {datasets: series.map((dataset) => ({...dataset, data: []}))},
    options: {animation: false, maintainAspectRatio: false, ...options, scales: {x: axis(x), y: axis(y)}},
    plugins,
  });
}

// The first and second packet's lines: fan A blue, fan B red, on every plot.
export function fanSeries(labels, style) {
  return labels.map((label, i) => ({label, borderColor: [kBlue, kRed][i], borderWidth: 1, ...style}));
}

// New data for each dataset, drawn at once.
export function showData(chart, lists) {
  lists.forEach((data, i) => { chart.data.datasets[i].data = data; });
  chart.update('none');
}
