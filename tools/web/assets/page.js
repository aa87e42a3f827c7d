// What every part of the page uses: its texts, its script errors, lists
// of listeners that hear one kind of news, and the sensor it shows.

// The sensor this page shows, sensor=NAME in its link, or null: the
// server's only one (or, with several, the overview of them all).
const shownSensor = new URLSearchParams(window.location.search).get('sensor');

export function sensorName() {
  return shownSensor;
}

// A path of the server's about this page's sensor: with sensor=NAME when
// the page names one. Every request about a sensor goes through here.
export function sensorPath(path) {
  if (shownSensor === null) return path;
  return path + (path.includes('?') ? '&' : '?') + 'sensor=' + encodeURIComponent(shownSensor);
}

// Script errors are shown on the page, where a person and the tests see them.
export function noteScriptError(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('script-errors').appendChild(item);
}

export function catchScriptErrors() {
  window.addEventListener('error', (event) => noteScriptError('Script error: ' + event.message));
  window.addEventListener('unhandledrejection', (event) => noteScriptError('Script error: ' + event.reason));
}

// Written only when it changes: an observer of the element sees real changes.
export function setText(id, text) {
  const element = document.getElementById(id);
  if (element.textContent !== text) element.textContent = text;
}

// 2026-12-16T01:02:03.456Z as 2026-12-16 01:02:03.456
export function readableTime(iso) {
  return iso.replace('T', ' ').replace('Z', '');
}

// A signed decimal; no sign on a value that rounds to 0.
export function signed(value, digits) {
  const text = Math.abs(value).toFixed(digits);
  return (Number(text) === 0 ? '' : value > 0 ? '+' : '−') + text;
}

// Those who hear one kind of news, in the order they asked. One that throws
// is shown as a script error and the others still hear.
export function listeners() {
  const list = [];
  return {
    add(listener) {
      list.push(listener);
    },
    tell(news) {
      for (const listener of list) {
        try {
          listener(news);
        } catch (failure) {
          noteScriptError('Script error: ' + (failure && failure.message ? failure.message : failure));
        }
      }
    },
  };
}
