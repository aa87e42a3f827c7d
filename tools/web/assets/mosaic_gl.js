// Draws the mosaic itself with WebGL2 on <canvas id="mosaic">: both blocks,
// the fan tables and the colour table as integer textures, and shaders
// doing the server's arithmetic, so that a picture at 1:1 is
// /snapshot.png's pixel for pixel (docs/browser.md; the wire: wire.js).
//
// Two passes. The values pass, once per pair: per mosaic pixel the fan and
// its canvas pixel (fan B turned a quarter turn clockwise), the four
// neighbours at the map's point (one outside the block counts 0), value =
// (sum of neighbour x weight + 16384) >> 15, or kWhite on the marker's
// square, or kCamera in the camera panel, into a kept R16UI texture. The
// colour pass, on every drawing: the colour table (the palette through the
// window) at that value, white, or the camera panel. A palette or window
// change runs the colour pass alone.
//
// Without WebGL2 (startRenderer gives null) the canvas takes a 2D context
// and shows the server's JPEG pictures instead (drawPicture).

const kMosaicRows = 800;
const kMosaicCols = 1200;
const kFanRows = 400;    // canvas pixel (i, j): fan B at (j, 399 - i), fan A at (400 + i, 400 + j)
const kPanelCols = 800;  // the camera panel: rows 0-399, columns 400-1199
const kBlockWidthBits = 12;
const kBlockWidth = 1 << kBlockWidthBits;  // a block is addressed linearly: beam * samples + sample

const kWhite = 256;   // a value pass's pixel on a marker's square
const kCamera = 257;  // and in the camera panel

const kVertexShader = `#version 300 es
layout(location = 0) in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

const kValuesShader = `#version 300 es
precision highp float;
precision highp int;
precision highp usampler2D;
precision highp isampler2D;
uniform usampler2D blockA, blockB;   // R8UI, linear: beam * samples + sample
uniform isampler2D points;           // RG16I, canvas cols x rows: (x, y) = (sample, beam)
uniform usampler2D fractions;        // R16UI: fy * 32 + fx
uniform isampler2D weights;          // RGBA16I, 1024 x 1: top left, top right, bottom left, bottom right
uniform usampler2D mask;             // R8UI: the marker's square, non-zero white
uniform ivec2 blockSize;             // samples, beams
uniform bool fansRead;               // false: both fans show the colour of 0
uniform ivec2 maskOrigin, maskSize;  // origin (row, col) from the marker; size (rows, cols)
uniform ivec3 markerA, markerB;      // row, col, drawn
out uint value;

int neighbour(usampler2D block, int x, int y) {
  if (x < 0 || y < 0 || x >= blockSize.x || y >= blockSize.y) return 0;
  int at = y * blockSize.x + x;
  return int(texelFetch(block, ivec2(at & ${kBlockWidth - 1}, at >> ${kBlockWidthBits}), 0).r);
}

bool inSquare(ivec3 marker, int i, int j) {
  if (marker.z == 0) return false;
  int r = i - marker.x - maskOrigin.x;
  int c = j - marker.y - maskOrigin.y;
  if (r < 0 || c < 0 || r >= maskSize.x || c >= maskSize.y) return false;
  return texelFetch(mask, ivec2(c, r), 0).r != 0u;
}

int resampled(usampler2D block, int i, int j) {
  ivec2 p = texelFetch(points, ivec2(j, i), 0).xy;
  int f = int(texelFetch(fractions, ivec2(j, i), 0).r);
  ivec4 w = texelFetch(weights, ivec2(f, 0), 0);
  int sum = neighbour(block, p.x, p.y) * w.x + neighbour(block, p.x + 1, p.y) * w.y +
            neighbour(block, p.x, p.y + 1) * w.z + neighbour(block, p.x + 1, p.y + 1) * w.w;
  return clamp((sum + 16384) >> 15, 0, 255);
}

void main() {
  int row = ${kMosaicRows - 1} - int(gl_FragCoord.y);  // the framebuffer's origin is at the bottom
  int col = int(gl_FragCoord.x);
  bool fanB = col < ${kFanRows};
  if (!fanB && row < ${kFanRows}) {
    value = ${kCamera}u;
    return;
  }
  int i = fanB ? ${kFanRows - 1} - col : row - ${kFanRows};
  int j = fanB ? row : col - ${kFanRows};
  if (inSquare(fanB ? markerB : markerA, i, j)) {
    value = ${kWhite}u;
    return;
  }
  value = uint(fansRead ? (fanB ? resampled(blockB, i, j) : resampled(blockA, i, j)) : 0);
}`;

const kColourShader = `#version 300 es
precision highp float;
precision highp int;
precision highp usampler2D;
uniform usampler2D values;           // R16UI, the values pass's, bottom row first as drawn
uniform sampler2D colours;           // RGBA8, 256 x 1: the palette through the window
uniform sampler2D camera;            // RGBA8, 800 x 400
out vec4 colour;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uint value = texelFetch(values, at, 0).r;
  if (value == ${kCamera}u) {
    colour = texelFetch(camera, ivec2(at.x - ${kFanRows}, ${kMosaicRows - 1} - at.y), 0);
  } else if (value == ${kWhite}u) {
    colour = vec4(1.0);
  } else {
    colour = texelFetch(colours, ivec2(int(value), 0), 0);
  }
}`;

function compile(gl, kind, source) {
  const shader = gl.createShader(kind);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
}

function makeTexture(gl, unit) {
  const texture = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  for (const parameter of [gl.TEXTURE_MIN_FILTER, gl.TEXTURE_MAG_FILTER]) {
    gl.texParameteri(gl.TEXTURE_2D, parameter, gl.NEAREST);
  }
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  return {texture, unit};
}

// A program whose samplers read the textures of their names.
function makeProgram(gl, fragmentShader, textures) {
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, kVertexShader));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragmentShader));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  gl.useProgram(program);
  for (const [name, {unit}] of Object.entries(textures)) {
    const location = gl.getUniformLocation(program, name);
    if (location !== null) gl.uniform1i(location, unit);
  }
  return program;
}

function upload(gl, {texture, unit}, format, width, height, data) {
  const formats = {
    r8ui: [gl.R8UI, gl.RED_INTEGER, gl.UNSIGNED_BYTE],
    r16ui: [gl.R16UI, gl.RED_INTEGER, gl.UNSIGNED_SHORT],
    rg16i: [gl.RG16I, gl.RG_INTEGER, gl.SHORT],
    rgba16i: [gl.RGBA16I, gl.RGBA_INTEGER, gl.SHORT],
    rgba8: [gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE],
  };
  const [inside, outside, type] = formats[format];
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, inside, width, height, 0, outside, type, data);
}

// A block (beams x samples bytes) padded to whole rows of kBlockWidth.
function uploadBlock(gl, texture, bytes) {
  const rows = Math.max(1, Math.ceil(bytes.length / kBlockWidth));
  const padded = new Uint8Array(rows * kBlockWidth);
  padded.set(bytes);
  upload(gl, texture, 'r8ui', kBlockWidth, rows, padded);
}

// The renderer of `canvas`, or null without WebGL2.
export function startRenderer(canvas) {
  canvas.width = kMosaicCols;
  canvas.height = kMosaicRows;
  const gl = canvas.getContext('webgl2', {alpha: false, antialias: false, depth: false,
                                          preserveDrawingBuffer: true, premultipliedAlpha: false});
  if (!gl) return null;
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);  // the camera's pixels as sent

  const names = ['blockA', 'blockB', 'points', 'fractions', 'weights', 'mask', 'values', 'colours', 'camera'];
  const textures = {};
  names.forEach((name, unit) => { textures[name] = makeTexture(gl, unit); });
  // The values pass draws into the values texture.
  upload(gl, textures.values, 'r16ui', kMosaicCols, kMosaicRows, null);
  const valuesTarget = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, valuesTarget);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, textures.values.texture, 0);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);

  const corners = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, corners);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

  const colourProgram = makeProgram(gl, kColourShader, textures);
  const valuesProgram = makeProgram(gl, kValuesShader, textures);  // in use: the uniforms below are its
  const uniform = (name) => gl.getUniformLocation(valuesProgram, name);
  const renderer = {gl, valuesProgram, colourProgram, valuesTarget, textures, uniform, tables: null,
                    maskKnown: false, valuesOwed: true, cameraBlack: false};
  // Nothing yet: no block, no tables, a black camera panel.
  uploadBlock(gl, textures.blockA, new Uint8Array(0));
  uploadBlock(gl, textures.blockB, new Uint8Array(0));
  upload(gl, textures.points, 'rg16i', 1, 1, new Int16Array(2));
  upload(gl, textures.fractions, 'r16ui', 1, 1, new Uint16Array(1));
  upload(gl, textures.weights, 'rgba16i', 1, 1, new Int16Array(4));
  upload(gl, textures.mask, 'r8ui', 1, 1, new Uint8Array(1));
  setCamera(renderer, null);
  return renderer;
}

// The tables of the geometry in force (wire.js's parseTables), uploaded
// once per geometry; null: none (all fans show the colour of 0; the last
// marker square is kept, it is the same for every geometry).
export function setTables(renderer, tables) {
  if (renderer.tables === tables) return;
  renderer.tables = tables;
  renderer.valuesOwed = true;
  if (tables === null) return;
  renderer.maskKnown = true;
  const {gl, textures} = renderer;
  upload(gl, textures.points, 'rg16i', tables.cols, tables.rows, tables.mapPoints);
  upload(gl, textures.fractions, 'r16ui', tables.cols, tables.rows, tables.mapFractions);
  upload(gl, textures.weights, 'rgba16i', tables.weights.length / 4, 1, tables.weights);
  upload(gl, textures.mask, 'r8ui', Math.max(1, tables.maskCols), Math.max(1, tables.maskRows),
         tables.maskRows * tables.maskCols > 0 ? tables.mask : new Uint8Array(1));
  gl.uniform2i(renderer.uniform('maskOrigin'), tables.originRow, tables.originCol);
  gl.uniform2i(renderer.uniform('maskSize'), tables.maskRows, tables.maskCols);
}

// A pair (wire.js's parsePair): both blocks and its markers.
// The squares are drawn whether or not the blocks are read, as the server
// draws them; with no tables yet there is no square to draw.
export function setPair(renderer, pair) {
  const {gl, textures, uniform} = renderer;
  const geometry = pair.geometry;
  const read = pair.blocksRead && geometry !== null && renderer.tables !== null;
  renderer.valuesOwed = true;
  const marker = (m) => [m.row, m.col, m.drawn && renderer.maskKnown ? 1 : 0];
  gl.uniform3i(uniform('markerA'), ...marker(pair.markerA));
  gl.uniform3i(uniform('markerB'), ...marker(pair.markerB));
  gl.uniform1i(uniform('fansRead'), read ? 1 : 0);
  if (!read) return;
  const bytes = geometry.beamCount * geometry.sampleCount;
  uploadBlock(gl, textures.blockA, pair.firstBlock.subarray(0, bytes));
  uploadBlock(gl, textures.blockB, pair.secondBlock.subarray(0, bytes));
  gl.uniform2i(uniform('blockSize'), geometry.sampleCount, geometry.beamCount);
}

// colours: 256 x [r, g, b], entry v the colour of resampled value v.
export function setColours(renderer, colours) {
  const rgba = new Uint8Array(256 * 4);
  colours.forEach(([r, g, b], v) => rgba.set([r, g, b, 255], v * 4));
  upload(renderer.gl, renderer.textures.colours, 'rgba8', 256, 1, rgba);
}

// The camera panel: a decoded image 800 x 400, or null for black.
export function setCamera(renderer, image) {
  const {gl, textures} = renderer;
  if (image === null) {
    // Without a camera every pair asks for black: made and uploaded once.
    if (renderer.cameraBlack) return;
    renderer.cameraBlack = true;
    const black = new Uint8Array(kPanelCols * kFanRows * 4);
    for (let at = 3; at < black.length; at += 4) black[at] = 255;
    upload(gl, textures.camera, 'rgba8', kPanelCols, kFanRows, black);
    return;
  }
  renderer.cameraBlack = false;
  gl.activeTexture(gl.TEXTURE0 + textures.camera.unit);
  gl.bindTexture(gl.TEXTURE_2D, textures.camera.texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, image);
}

// The mosaic from what the textures hold now: the values pass when a pair
// or tables came since, then the colour pass.
export function draw(renderer) {
  const gl = renderer.gl;
  gl.viewport(0, 0, kMosaicCols, kMosaicRows);
  if (renderer.valuesOwed) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, renderer.valuesTarget);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    renderer.valuesOwed = false;
  }
  gl.useProgram(renderer.colourProgram);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  gl.useProgram(renderer.valuesProgram);
}

// Without WebGL2: a decoded server picture on the canvas's 2D context.
export function drawPicture(canvas, image) {
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0, kMosaicCols, kMosaicRows);
}
