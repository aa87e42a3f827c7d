// What fanview-web sends the page to draw with, read as it says
// (docs/browser.md): a pair as received (/pair.bin), the fan tables of a
// geometry (/fan-tables.bin, fetched once per geometry and kept), the
// palettes (/palettes.json, once) and the window's rule. All numbers
// little-endian; the transport's gzip is undone by the browser.

const kHeaderBytes = 19;  // the datagram's header; the block follows it

// "B-S-HHHHHHHH": beams, samples and the half angle's float32 bits.
export function parseGeometry(key) {
  if (key === null) return null;
  const [beams, samples, bits] = key.split('-');
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, parseInt(bits, 16));
  return {key, beamCount: Number(beams), sampleCount: Number(samples), halfAngleDeg: view.getFloat32(0)};
}

function magic(view, offset) {
  return String.fromCharCode(...new Uint8Array(view.buffer, view.byteOffset + offset, 4));
}

// "FVP1", the JSON's length, the JSON, then both datagrams.
export function parsePair(buffer) {
  const view = new DataView(buffer);
  if (buffer.byteLength < 8 || magic(view, 0) !== 'FVP1') throw new Error('not a pair from fanview-web');
  const jsonBytes = view.getUint32(4, true);
  const facts = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 8, jsonBytes)));
  const firstAt = 8 + jsonBytes;
  const first = new Uint8Array(buffer, firstAt, facts.firstBytes);
  const second = new Uint8Array(buffer, firstAt + facts.firstBytes, facts.secondBytes);
  return {
    ...facts,
    geometry: parseGeometry(facts.geometry),
    first,
    second,
    firstBlock: first.subarray(kHeaderBytes),
    secondBlock: second.subarray(kHeaderBytes),
  };
}

// The detail the page keeps of a pair: its number, times and the first
// packet's header fields, as the picture's headers gave them.
export function detailOf(pair) {
  const header = new DataView(pair.first.buffer, pair.first.byteOffset, pair.first.byteLength);
  const halfAngle = header.getFloat32(6, true);
  return {
    pair: pair.pair,
    dataSetNumber: header.getUint8(0),
    seconds: pair.seconds,
    time: new Date(Math.floor(pair.firstTimeNs / 1e6)).toISOString(),
    beamCount: header.getUint16(2, true),
    sampleCount: header.getUint16(4, true),
    halfAngleDeg: Number.isFinite(halfAngle) ? halfAngle : NaN,
  };
}

// "FVT1", rows, cols, the map's points and fractions, the weights per
// fraction, then the marker's square.
export function parseTables(buffer) {
  const view = new DataView(buffer);
  if (buffer.byteLength < 12 || magic(view, 0) !== 'FVT1') throw new Error('not fan tables from fanview-web');
  const rows = view.getUint32(4, true);
  const cols = view.getUint32(8, true);
  const pixels = rows * cols;
  let at = 12;
  // Copied out: the arrays' offsets in the answer need not be aligned. Typed
  // arrays read the machine's order, little-endian wherever browsers run.
  const take = (Type, count) => {
    const bytes = buffer.slice(at, at + count * Type.BYTES_PER_ELEMENT);
    at += bytes.byteLength;
    return new Type(bytes);
  };
  const tables = {rows, cols};
  tables.mapPoints = take(Int16Array, pixels * 2);
  tables.mapFractions = take(Uint16Array, pixels);
  tables.weights = take(Int16Array, 1024 * 4);
  tables.originRow = view.getInt32(at, true);
  tables.originCol = view.getInt32(at + 4, true);
  tables.maskRows = view.getUint32(at + 8, true);
  tables.maskCols = view.getUint32(at + 12, true);
  at += 16;
  tables.mask = take(Uint8Array, tables.maskRows * tables.maskCols);
  return tables;
}

// Each geometry's tables are asked for once and kept (they never change).
const tablesKept = new Map();

export function loadTables(key) {
  if (!tablesKept.has(key)) {
    const loading = fetch('/fan-tables.bin?geometry=' + key).then(async (answer) => {
      if (!answer.ok) throw new Error('fan tables for ' + key + ': ' + (await answer.text()).trim());
      return parseTables(await answer.arrayBuffer());
    });
    loading.catch(() => tablesKept.delete(key));  // asked again next time
    tablesKept.set(key, loading);
  }
  return tablesKept.get(key);
}

// {default, palettes: {name: 256 x [r, g, b]}}, asked for once; again while
// the server is busy or does not answer, for a while.
const kPaletteTries = 20;
const kPaletteRetryMs = 500;

export async function loadPalettes() {
  for (let tries = 1; ; ++tries) {
    try {
      const answer = await fetch('/palettes.json');
      if (answer.ok) return await answer.json();
      if (answer.status !== 503 || tries === kPaletteTries) {
        throw new Error('palettes: ' + (await answer.text()).trim());
      }
    } catch (failure) {
      if (!(failure instanceof TypeError) || tries === kPaletteTries) throw failure;
    }
    await new Promise((done) => setTimeout(done, kPaletteRetryMs));
  }
}

// The window's entry of resampled value v: (v - low) * 255 / (high - low)
// rounded, halves up, in 0 .. 255.
export function windowed(v, low, high) {
  if (v <= low) return 0;
  return Math.min(255, Math.floor((2 * (v - low) * 255 + (high - low)) / (2 * (high - low))));
}

// The palette through the window: entry v is the colour value v shows.
export function colourTable(palette, low, high) {
  return Array.from({length: 256}, (unused, v) => palette[windowed(v, low, high)]);
}
