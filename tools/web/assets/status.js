// The page's one reader of /status: every kStatusPeriodMs, and at once when
// a part of the page asks (refreshStatus). Listeners hear each answer, or
// null when fanview-web does not answer (or answers with a refusal).

import {listeners, sensorPath} from './page.js';

const kStatusPeriodMs = 500;

const heard = listeners();
let asking = null;  // the promise of the request under way: one at a time

export function onStatus(listener) {
  heard.add(listener);
}

async function askStatus() {
  let status = null;
  try {
    const answer = await fetch(sensorPath('/status'), {cache: 'no-store'});
    if (answer.ok) status = await answer.json();
  } catch (failure) {
    // null: the status panel says that the program does not answer.
  }
  heard.tell(status);
}

// Resolves once the listeners have heard the answer of the request under
// way, or of a new one when none was.
export function refreshStatus() {
  if (asking === null) asking = askStatus().finally(() => { asking = null; });
  return asking;
}

export async function pollStatus() {
  await refreshStatus();
  setTimeout(pollStatus, kStatusPeriodMs);
}
