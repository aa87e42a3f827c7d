// The side panel's room: each section (<details data-section="name">) folds
// to its heading, and the whole panel hides to a narrow strip with one button,
// so that the picture can have the window. Both are kept in the browser
// (localStorage) for the next visit; the picture and the charts follow the
// room they get by themselves (they watch their boxes).

const kKey = 'fanview.panel';

// {hidden: bool, folded: {section name: true}}; a browser that keeps nothing
// starts with the panel shown and every section open.
function loadRoom() {
  try {
    const kept = JSON.parse(window.localStorage.getItem(kKey));
    if (kept && typeof kept === 'object') return {hidden: kept.hidden === true, folded: kept.folded || {}};
  } catch (failure) {
    // Nothing kept, or storage refused: the defaults.
  }
  return {hidden: false, folded: {}};
}

const room = loadRoom();
let keeps = true;  // false in the overview's frames: the choice there is the frame's alone

function keepRoom() {
  if (!keeps) return;
  try {
    window.localStorage.setItem(kKey, JSON.stringify(room));
  } catch (failure) {
    // Storage refused: the choice lasts until the page is left.
  }
}

function showHidden() {
  document.body.classList.toggle('panel-hidden', room.hidden);
  const button = document.getElementById('panel-toggle');
  button.textContent = room.hidden ? '◂' : 'Hide ▸';
  button.title = room.hidden ? 'Show the panel' : 'Hide the panel: the picture takes the window';
  button.setAttribute('aria-expanded', String(!room.hidden));
}

// embedded: in a frame of the overview of several sensors, where the panel
// starts hidden (the picture needs the frame) and nothing is kept.
export function startPanel(embedded = false) {
  if (embedded) {
    keeps = false;
    room.hidden = true;
  }
  for (const section of document.querySelectorAll('details[data-section]')) {
    const name = section.dataset.section;
    if (room.folded[name]) section.open = false;
    section.addEventListener('toggle', () => {
      if (section.open) delete room.folded[name];
      else room.folded[name] = true;
      keepRoom();
    });
  }
  document.getElementById('panel-toggle').addEventListener('click', () => {
    room.hidden = !room.hidden;
    keepRoom();
    showHidden();
  });
  showHidden();
}
