// Links to a view: /?sensor=NAME&pair=I&palette=NAME&low=L&high=H&zoom=Z, any
// of them.
// The page opens at what a link names (readLink, at the start) and "Copy
// link" gives the link of what is shown.

import {sensorName, setText} from './page.js';
import * as player from './player.js';
import {view} from './picture.js';
import {zoomForLink} from './zoom.js';

// What the page's own address names: {pair, zoom, colours: {palette, low,
// high}}, each null or left out where it names none; a zoom 'fit' or a
// number of CSS pixels per mosaic pixel.
export function readLink() {
  const asked = new URLSearchParams(window.location.search);
  const whole = (name) => (/^\d+$/.test(asked.get(name) || '') ? Number(asked.get(name)) : null);
  const colours = {};
  if (asked.has('palette')) colours.palette = asked.get('palette');
  for (const name of ['low', 'high']) {
    if (asked.has(name)) colours[name] = asked.get(name);
  }
  let zoom = null;
  const zoomText = asked.get('zoom');
  if (zoomText === 'fit') zoom = 'fit';
  else if (zoomText !== null && Number(zoomText) > 0) zoom = Number(zoomText);
  return {pair: whole('pair'), zoom, colours};
}

// The link of what is shown.
export function linkOfView() {
  const shown = player.state.shown;
  const parts = [];
  if (sensorName() !== null) parts.push('sensor=' + encodeURIComponent(sensorName()));
  if (shown !== null) parts.push('pair=' + shown.pair);
  parts.push('palette=' + encodeURIComponent(view.palette), 'low=' + view.low, 'high=' + view.high,
             'zoom=' + zoomForLink());
  return window.location.origin + '/?' + parts.join('&');
}

async function copyLink() {
  const link = linkOfView();
  document.getElementById('view-link').value = link;
  try {
    await navigator.clipboard.writeText(link);
    setText('view-message', 'Link copied.');
  } catch (failure) {
    setText('view-message', 'Copy the link from the field.');
  }
}

export function startLink() {
  document.getElementById('copy-link').addEventListener('click', copyLink);
}
