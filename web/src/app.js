// The page of `quno serve`: follows the server's event stream (connection, readings,
// operations) and asks the API for readouts, memory transfers, calibration and burns.
import uPlot from 'uplot';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

// Readings kept for the chart and the CSV export: ten minutes at 100 per second.
const KEEP_READINGS = 60000;
// The chart draws the newest readings only, so that it stays quick however long it runs.
const CHART_READINGS = 3000;
// The hex view shows the start of a read; the download has all of it.
const HEX_BYTES = 16384;

const state = {
  connection: 'unknown',  // until the server's first event
  operation: null,
  operationStarted: 0,  // performance.now() when the running operation's step began
  regions: null,
  image: null,
  readout: { running: false },
  readoutRunning: false,
  downloadUrl: null,
  instrumentFirmware: null,  // [major, minor] as the instrument answered last
  driven: null,  // the driven instrument's identity; null while none is
  picked: false,  // whether it was picked, or is the first one found
};

// --- the API -------------------------------------------------------------------------------

class ApiError extends Error {
  constructor(message, status, data) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

async function api(method, path, body, contentType = 'application/json') {
  const headers = { 'X-Quno-Token': token };
  let payload;
  if (body !== undefined) {
    headers['Content-Type'] = contentType;
    payload = contentType === 'application/json' ? JSON.stringify(body) : body;
  }
  const response = await fetch(path, { method, headers, body: payload, cache: 'no-store' });
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (!response.ok) {
    const message = data && data.error ? data.error : `the server answered HTTP ${response.status}`;
    throw new ApiError(message, response.status, data);
  }
  return data;
}

// The banner at the top is for what concerns the whole page (no token, no server); an
// action's refusal is shown beside the action, in the panel's result line.
function showMessage(text) {
  const message = $('message');
  message.textContent = text;
  message.hidden = !text;
}

function showResult(id, text, outcome) {
  const result = $(id);
  result.textContent = text;
  result.dataset.state = outcome;
}

// A refusal in words: the server's message, with the first letter raised.
function sentence(text) {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

// Runs an API call from a button of the panel whose result line is `resultId`: a refusal
// (busy, bad input, no instrument) is shown there.
async function attempt(resultId, action) {
  try {
    return await action();
  } catch (error) {
    showResult(resultId, sentence(error.message), 'failed');
    return undefined;
  }
}

// --- connection and busy state ------------------------------------------------------------

function setConnection(connection) {
  const was = state.connection;
  state.connection = connection;
  const badge = $('connection');
  badge.dataset.state = connection;
  badge.textContent = connection;
  if (connection !== 'connected') {
    // What the page showed of the instrument is not known to hold any more.
    $('value').textContent = '–';
    $('value').dataset.stale = '';
    $('status-mode').textContent = '–';
    $('status-bytes').textContent = '–';
  }
  if (connection === 'connected' && was !== 'connected') askIdentity();
  // An instrument that came or went changes the list (which the server cannot give while it
  // is lost in a burn's restart: the burn's end asks again).
  if (connection !== was && connection !== 'no server') listInstruments();
  if (connection !== 'connected') showInstrument(null);
  if (connection === 'no server') setReadout({ running: false, reason: 'the server is not reachable' });
  updateButtons();
}

function showInstrument(firmware) {
  state.instrumentFirmware = firmware;
  $('instrument').textContent = firmware ? `instrument firmware ${firmware.join('.')}` : '';
}

async function askIdentity() {
  try {
    const answer = await api('GET', '/api/identity');
    if (state.connection === 'connected') showInstrument(answer.firmware);
  } catch {
    // Busy with an operation, or lost again: the header stays empty until the next answer.
  }
}

// --- the attached instruments and the one driven ------------------------------------------

function identityText(instrument) {
  const parts = [];
  if (instrument.serial) parts.push(`serial ${instrument.serial}`);
  if (instrument.location) parts.push(`at ${instrument.location}`);
  parts.push(instrument.port);
  return parts.join(', ');
}

function showDriven(instrument, picked) {
  state.driven = instrument;
  state.picked = picked;
  let text = 'no instrument connected';
  if (instrument) text = `driving ${identityText(instrument)}${picked ? '' : ', the first one found'}`;
  $('driven').textContent = text;
}

function cell(text) {
  const item = document.createElement('td');
  item.textContent = text;
  return item;
}

function showInstruments(instruments) {
  $('instrument-list').replaceChildren(...instruments.map((instrument) => {
    const row = document.createElement('tr');
    row.dataset.port = instrument.port;
    if (instrument.driven) row.dataset.driven = '';
    const inUse = instrument.driven ? 'driven here'
      : instrument.held_by === 'another program' ? 'held by another program'
        : instrument.in_use ? 'in use' : 'free';
    row.append(cell(instrument.port), cell(instrument.serial || '–'), cell(instrument.location || '–'),
      cell(instrument.com < 0 ? '–' : String(instrument.com)), cell(inUse));
    const action = document.createElement('td');
    // The first one found, though driven, may be picked: then it alone is driven, also
    // after a loss.
    if (!instrument.driven || !state.picked) {
      const button = document.createElement('button');
      button.textContent = instrument.driven ? 'Keep' : 'Drive';
      if (instrument.driven) button.title = 'Drive this one alone from now on, also after it was lost';
      button.className = 'needs-idle';
      button.addEventListener('click', () => pickInstrument(instrument));
      action.append(button);
    }
    row.append(action);
    return row;
  }));
  if (!instruments.length) {
    const row = document.createElement('tr');
    const none = cell('No instrument is attached.');
    none.colSpan = 6;
    row.append(none);
    $('instrument-list').replaceChildren(row);
  }
  updateButtons();
}

let listing = 0;  // counts the asks, so that only the latest answer is shown

async function listInstruments() {
  const ask = ++listing;
  try {
    const answer = await api('GET', '/api/instruments');
    if (ask !== listing) return;
    showDriven(answer.instrument, answer.picked);
    showInstruments(answer.instruments);
  } catch (error) {
    if (ask === listing && error.status !== 409) showResult('instruments-result', sentence(error.message), 'failed');
  }
}

async function pickInstrument(instrument) {
  showResult('instruments-result', '', '');
  const answer = await attempt('instruments-result', () => api('POST', '/api/instrument', { port: instrument.port }));
  if (answer) {
    instrumentChanged(answer.instrument);
    showResult('instruments-result', `Driving ${identityText(answer.instrument)}`, 'done');
  }
}

// What the page showed belongs to the instrument before: its readings, its image.
function instrumentChanged(instrument) {
  const same = state.driven && instrument && state.driven.port === instrument.port;
  showDriven(instrument, true);
  if (same) {
    listInstruments();  // no longer the first one found: picked
    return;
  }
  clearSeries();
  showImage(null);
  showInstrument(null);
  listInstruments();
}

function updateButtons() {
  const idle = !state.operation || state.operation.state !== 'running';
  for (const button of document.querySelectorAll('.needs-idle')) button.disabled = !idle || state.connection === 'no server';
  const usable = state.connection === 'connected' && idle;
  for (const button of document.querySelectorAll('.needs-instrument')) button.disabled = !usable;
  if (usable) {
    $('memory-write').disabled = $('write-file').files.length === 0;
    $('image-load').disabled = $('image-file').files.length === 0;
    $('burn').disabled = !state.image;
  }
  $('busy').textContent = idle ? '' : `busy: ${state.operation.kind}`;
  $('readout-start').disabled = state.connection !== 'connected';
  $('readout-stop').disabled = !state.readoutRunning || state.connection === 'no server';
  showReadoutState();
}

// --- readings and the chart ------------------------------------------------------------------

// Times are ms from the page's first reading (by the readings' own clock, ms since 1970), so
// that every run of the readout, at whatever rate, goes on one time line.
const series = { t: [], wall: [], value: [], status: [] };
let timeOrigin = null;
let readingsSeen = 0;
let chartDirty = false;

const chart = new uPlot(
  {
    width: 800,
    height: 280,
    scales: { x: { time: false } },
    axes: [{ label: 'seconds' }, { label: 'value' }],
    series: [{ label: 's', value: (u, v) => (v == null ? '–' : v.toFixed(2)) }, { label: 'value', stroke: '#1f6feb', width: 1.5 }],
    legend: { show: false },
  },
  [[], []],
  $('chart'),
);

function fitChart() {
  chart.setSize({ width: Math.max(200, $('chart').clientWidth), height: 280 });
}
window.addEventListener('resize', fitChart);

function drawChart() {
  chartDirty = false;
  const from = Math.max(0, series.t.length - CHART_READINGS);
  chart.setData([series.t.slice(from).map((t) => t / 1000), series.value.slice(from)]);
  $('chart').dataset.points = String(chart.data[0].length);
}

function addReading(reading) {
  if (timeOrigin === null) timeOrigin = reading.wall_ms;
  const t = reading.wall_ms - timeOrigin;
  // Never backwards, should the machine's clock be set back.
  series.t.push(series.t.length && t < series.t[series.t.length - 1] ? series.t[series.t.length - 1] : t);
  series.wall.push(reading.wall_ms);
  series.value.push(reading.value);
  series.status.push(reading.status);
  ++readingsSeen;
  if (series.t.length > KEEP_READINGS) {
    const drop = series.t.length - KEEP_READINGS + KEEP_READINGS / 10;
    for (const list of [series.t, series.wall, series.value, series.status]) list.splice(0, drop);
  }
  $('value').textContent = reading.value.toFixed(2);
  delete $('value').dataset.stale;
  $('status-mode').textContent = String(reading.status[0]);
  $('status-bytes').textContent = reading.status.slice(1).join(' ');
  $('reading-count').textContent = String(readingsSeen);
  $('export-csv').disabled = false;
  if (!chartDirty) {
    chartDirty = true;
    requestAnimationFrame(drawChart);
  }
}

function clearSeries() {
  for (const list of [series.t, series.wall, series.value, series.status]) list.length = 0;
  timeOrigin = null;
  readingsSeen = 0;
  $('reading-count').textContent = '0';
  $('export-csv').disabled = true;
  drawChart();
}

function setReadout(readout) {
  state.readout = readout;
  state.readoutRunning = readout.running;
  updateButtons();
}

function isTransfer(kind) {
  return kind.startsWith('flash-') || kind.startsWith('memmap-') || kind === 'lcm-stop';
}

function showReadoutState() {
  const readout = state.readout;
  let text = readout.running ? `running at ${readout.rate} per second` : 'stopped';
  const operation = state.operation;
  if (readout.running && operation && operation.state === 'running' && isTransfer(operation.kind))
    text += `; readings pause while the ${operation.kind} runs`;
  else if (readout.running && readout.failing) text += `; readings fail: ${readout.reason || 'the instrument does not answer'}`;
  if (!readout.running && readout.reason) text += `: ${readout.reason}`;
  $('readout-state').textContent = text;
}

function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function exportCsv() {
  const lines = ['t_ms,time_utc,value,mode,status2,status3,status4,status5'];
  for (let i = 0; i < series.t.length; ++i)
    lines.push([series.t[i], new Date(series.wall[i]).toISOString(), series.value[i], ...series.status[i]].join(','));
  download('quno-readings.csv', new Blob([lines.join('\n') + '\n'], { type: 'text/csv' }));
}

// --- memory ------------------------------------------------------------------------------------

function hexView(bytes) {
  const shown = Math.min(bytes.length, HEX_BYTES);
  const lines = [];
  for (let offset = 0; offset < shown; offset += 16) {
    const row = bytes.subarray(offset, Math.min(offset + 16, shown));
    const hex = Array.from(row, (b) => b.toString(16).padStart(2, '0')).join(' ');
    const text = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    lines.push(`${offset.toString(16).padStart(8, '0')}  ${hex.padEnd(47)}  ${text}`);
  }
  if (bytes.length > shown) lines.push(`… the first ${shown} of ${bytes.length} bytes; the download holds them all`);
  return lines.join('\n');
}

// Flash region 2 holds the LCM calibration: the menu says so, and writes there ask first.
const CALIBRATION_REGION = 2;
const CALIBRATION_QUESTION =
  "Flash region 2 holds the instrument's LCM calibration. Replace it? The calibration stored there is lost.";

function isCalibrationRegion() {
  return $('space').value === 'flash' && Number($('region').value) === CALIBRATION_REGION;
}

function showRegionSize() {
  $('region-2').textContent = $('space').value === 'flash' ? '2 (LCM calibration)' : '2';
  if (!state.regions) return;
  const size = state.regions[$('space').value][Number($('region').value)];
  $('region-size').textContent = `${size} bytes`;
  $('read-count').max = String(size);
}

async function showReadData(result) {
  const response = await fetch(`/api/operation/data?token=${encodeURIComponent(token)}`, { cache: 'no-store' });
  if (!response.ok) return;  // a later operation already began
  const blob = await response.blob();
  const bytes = new Uint8Array(await blob.arrayBuffer());
  $('hex').textContent = hexView(bytes);
  if (state.downloadUrl) URL.revokeObjectURL(state.downloadUrl);
  state.downloadUrl = URL.createObjectURL(blob);
  const link = $('memory-download');
  link.href = state.downloadUrl;
  link.download = `${result.space}-region${result.region}.bin`;
  link.textContent = `Download ${link.download}`;
  link.hidden = false;
}

function readRegion() {
  const body = { space: $('space').value, region: Number($('region').value) };
  const count = $('read-count').value.trim();
  if (count) body.count = Number(count);
  return attempt('memory-result', () => api('POST', '/api/memory/read', body));
}

async function writeRegion() {
  const file = $('write-file').files[0];
  if (!file) return undefined;
  let query = `space=${encodeURIComponent($('space').value)}&region=${encodeURIComponent($('region').value)}`;
  if (isCalibrationRegion()) {
    if (!window.confirm(CALIBRATION_QUESTION)) return undefined;
    query += '&confirm=calibration';
  }
  const bytes = await file.arrayBuffer();
  return attempt('memory-result', () => api('POST', `/api/memory/write?${query}`, bytes, 'application/octet-stream'));
}

// --- firmware ---------------------------------------------------------------------------------

// "firmware 4.2 (image.bin, sha256 1a2b3c4d5e6f…)", as the server names an image.
function imageText(image) {
  const name = image.name ? `${image.name}, ` : '';
  return `firmware ${image.version.join('.')} (${name}sha256 ${image.sha256.slice(0, 12)}…)`;
}

function showImage(image) {
  state.image = image && image.size ? image : null;
  $('image-facts').hidden = !state.image;
  // The image was checked against the instrument it was loaded for, and burns into no other.
  $('image-ready').textContent = state.image
    ? `A burn writes ${imageText(state.image)} into ${identityText(state.image.instrument)}.`
    : 'No image is ready to burn.';
  $('image-ready').title = state.image ? `sha256 ${state.image.sha256}` : '';
  const warning = $('image-warning');
  warning.hidden = true;
  if (state.image) {
    $('image-version').textContent = image.version.join('.');
    $('image-size').textContent = `${image.size} bytes, ${image.blocks} blocks of 32`;
    $('image-procedure').textContent = image.procedure;
    $('image-instrument').textContent = `firmware ${(state.instrumentFirmware || image.instrument_firmware).join('.')}`;
    const notes = [];
    if (image.rewrites_flash_region3)
      notes.push('This image is larger than the boot loader holds: its upper part goes through serial flash region 3, which the burn rewrites.');
    if (image.unburned_tail)
      notes.push(`The last ${image.unburned_tail} bytes fill no whole block and will not be burned.`);
    warning.textContent = notes.join(' ');
    warning.hidden = notes.length === 0;
  }
  updateButtons();
}

async function loadImage() {
  const file = $('image-file').files[0];
  if (!file) return;
  // What the page showed of an earlier burn belongs to the image before.
  showResult('burn-result', '', '');
  showStages([]);
  $('burn-progress').hidden = true;
  try {
    const path = `/api/firmware/load?name=${encodeURIComponent(file.name)}`;
    showImage(await api('POST', path, await file.arrayBuffer(), 'application/octet-stream'));
  } catch (error) {
    const load = error.data && error.data.load;
    showImage(null);
    showResult('burn-result', load && load.message ? `${file.name}: ${load.message}` : sentence(error.message), 'failed');
  }
}

function burnQuestion() {
  const image = state.image;
  const running = state.instrumentFirmware || image.instrument_firmware;
  const lines = [`Burn ${imageText(image)} into ${identityText(image.instrument)}, which runs firmware ${running.join('.')}?`];
  if (image.rewrites_flash_region3) lines.push('The burn also rewrites flash region 3.');
  if (image.unburned_tail) lines.push(`The image's last ${image.unburned_tail} bytes will not be burned.`);
  lines.push('Do not unplug the instrument or stop quno serve until the burn is over: the instrument restarts at its end.');
  return lines.join('\n');
}

function showStages(stages) {
  const list = $('burn-stages');
  list.replaceChildren(...stages.map((name) => {
    const item = document.createElement('li');
    item.textContent = name;
    return item;
  }));
}

// --- operations --------------------------------------------------------------------------------

function panelOf(kind) {
  if (kind.startsWith('flash-') || kind.startsWith('memmap-')) return { progress: 'memory-progress', result: 'memory-result' };
  if (kind.startsWith('lcm-')) return { progress: 'lcm-progress', result: 'lcm-result' };
  return { progress: 'burn-progress', result: 'burn-result' };
}

const STEP_NAMES = {
  read: 'reading', erase: 'erasing', write: 'writing', 'read-back': 'reading back',
  preparing: 'preparing the flash', writing: 'writing', verifying: 'verifying',
  verified: 'verified', restarted: 'restarted',
};

function stepName(step) {
  return STEP_NAMES[step] || step;
}

function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${bytes} bytes`;
}

// "12.0 KiB of 32.0 KiB, 37 %, about 4 s left" (a burn counts in per cent only).
function progressText(operation) {
  const { done = 0, total = 0 } = operation;
  if (!total) return '';
  const share = Math.floor((100 * done) / total);
  let text = operation.kind === 'firmware-burn' ? `${share} %` : `${sizeText(done)} of ${sizeText(total)}, ${share} %`;
  const elapsed = (performance.now() - state.operationStarted) / 1000;
  if (operation.state === 'running' && done > 0 && done < total && elapsed > 1) {
    const left = Math.ceil((elapsed * (total - done)) / done);
    text += `, about ${left} s left`;
  }
  return text;
}

function showProgress(id, operation) {
  const box = $(id);
  // Steps without a measure (the start of a calibration) show no bar.
  box.hidden = !operation.total;
  if (box.hidden) return;
  const bar = box.querySelector('progress');
  bar.max = operation.total;
  bar.value = operation.done || 0;
  box.querySelector('.step').textContent = stepName(operation.step || operation.kind);
  box.querySelector('.count').textContent = progressText(operation);
}

function describeDone(operation) {
  const result = operation.result || {};
  switch (operation.kind) {
    case 'flash-read':
    case 'memmap-read':
      return `read ${result.count} bytes from ${result.space} region ${result.region}`;
    case 'flash-write':
    case 'memmap-write':
      return `wrote ${result.count} bytes to ${result.space} region ${result.region}, read back and verified`;
    case 'lcm-start':
      return 'calibrating: stop it to store the result';
    case 'lcm-stop':
      return `calibration stored in flash region 2: ${result.calibration}`;
    case 'firmware-burn': {
      let text = sentence(result.outcome.message);
      if (result.firmware_after) text += `; the instrument now runs firmware ${result.firmware_after.join('.')}`;
      if (result.warning) text += `; ${result.warning}`;
      return text;
    }
    default:
      return `${operation.kind} done`;
  }
}

function onOperation(operation) {
  const previous = state.operation;
  if (operation && (!previous || previous.id !== operation.id || previous.step !== operation.step))
    state.operationStarted = performance.now();
  state.operation = operation;
  updateButtons();
  if (!operation || operation.kind === 'firmware-load' || operation.kind === 'instrument-pick') return;
  const panel = panelOf(operation.kind);
  if (operation.kind === 'firmware-burn') {
    if (!previous || previous.id !== operation.id) showStages([]);
    const shown = Array.from($('burn-stages').children, (item) => item.textContent);
    if (operation.result && operation.result.stages) showStages(operation.result.stages);
    else if (operation.step && shown[shown.length - 1] !== operation.step) showStages([...shown, operation.step]);
  }
  const result = $(panel.result);
  result.dataset.state = operation.state;
  if (operation.state === 'running') {
    if (!previous || previous.id !== operation.id) result.textContent = '';
    showProgress(panel.progress, operation);
    return;
  }
  if (operation.step) showProgress(panel.progress, operation);
  if (operation.state === 'done') {
    result.textContent = describeDone(operation);
    if (operation.kind.endsWith('-read')) showReadData(operation.result);
    if (operation.kind === 'firmware-burn') listInstruments();
    if (operation.kind === 'firmware-burn' && operation.result.firmware_after) {
      // What the restarted instrument runs now, wherever the page shows it.
      showInstrument(operation.result.firmware_after);
      if (state.image) showImage(state.image);
    }
  } else {
    const outcome = operation.result && operation.result.outcome;
    result.textContent = sentence(outcome ? outcome.message : operation.error);
  }
}

// --- events ----------------------------------------------------------------------------------

function applyStatus(status) {
  state.regions = status.regions;
  showDriven(status.instrument, status.picked);
  showRegionSize();
  setConnection(status.connection);
  setReadout(status.readout);
  showImage(status.firmware);
  if (status.operation) onOperation(status.operation);
  listInstruments();
}

// The event stream, opened again after it failed: at once, then after 1, 2, 4 ... 30 s.
const RETRY_FIRST_MS = 1000;
const RETRY_MOST_MS = 30000;
let retryMs = 0;

// Why the stream could not be had, as the status route tells it.
async function whyNoStream() {
  try {
    const response = await fetch('/api/status', { headers: { 'X-Quno-Token': token }, cache: 'no-store' });
    if (response.status === 401)
      return 'quno serve answers, but not to this page\'s token: it was started again. Open the address it printed now.';
    if (response.ok) return 'quno serve answers, but has no room for another event stream: close another page of it.';
    return `quno serve answered HTTP ${response.status}.`;
  } catch {
    return 'quno serve is not running, or not reachable at this address.';
  }
}

function follow() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  const parse = (handler) => (event) => handler(JSON.parse(event.data));
  events.addEventListener('status', parse((status) => {
    retryMs = 0;
    showMessage('');
    applyStatus(status);
  }));
  events.addEventListener('connection', parse((data) => setConnection(data.state)));
  events.addEventListener('reading', parse(addReading));
  events.addEventListener('instrument', parse((data) => instrumentChanged(data.instrument)));
  events.addEventListener('readout', parse(setReadout));
  events.addEventListener('operation', parse(onOperation));
  events.addEventListener('firmware', parse((data) => showImage(data.firmware)));
  events.addEventListener('error', async () => {
    if (events.readyState === EventSource.OPEN) return;
    // The browser gives up on a refused stream by itself; the page tries again.
    events.close();
    setConnection('no server');
    const why = await whyNoStream();
    retryMs = retryMs ? Math.min(retryMs * 2, RETRY_MOST_MS) : RETRY_FIRST_MS;
    showMessage(`${why} Trying again in ${Math.round(retryMs / 1000)} s.`);
    setTimeout(follow, retryMs);
  });
}

// --- wiring ------------------------------------------------------------------------------------

$('instruments-refresh').addEventListener('click', () => {
  showResult('instruments-result', '', '');
  listInstruments();
});
$('readout-start').addEventListener('click', () => attempt('readings-result', async () => {
  showResult('readings-result', '', '');
  setReadout(await api('POST', '/api/readout/start', { rate: Number($('rate').value) }));
}));
$('readout-stop').addEventListener('click', () => attempt('readings-result', async () => setReadout(await api('POST', '/api/readout/stop'))));
$('export-csv').addEventListener('click', exportCsv);
$('clear-series').addEventListener('click', clearSeries);
$('space').addEventListener('change', showRegionSize);
$('region').addEventListener('change', showRegionSize);
$('memory-read').addEventListener('click', readRegion);
$('memory-write').addEventListener('click', writeRegion);
$('write-file').addEventListener('change', updateButtons);
$('lcm-start').addEventListener('click', () => attempt('lcm-result', () => api('POST', '/api/lcm/start')));
$('lcm-stop').addEventListener('click', () => {
  const question = 'Stop the calibration and store its result in flash region 2? This replaces the LCM calibration stored there.';
  if (!window.confirm(question)) return;
  attempt('lcm-result', () => api('POST', '/api/lcm/stop', { confirm: 'calibration' }));
});
$('image-file').addEventListener('change', updateButtons);
$('image-load').addEventListener('click', loadImage);
$('burn').addEventListener('click', () => {
  if (!state.image || !window.confirm(burnQuestion())) return;
  showResult('burn-result', '', '');
  // The burn names the image it means: another one loaded meanwhile (by another page) is
  // refused, not burned.
  attempt('burn-result', () => api('POST', '/api/firmware/burn', { sha256: state.image.sha256 }));
});

if (!token) showMessage('This page needs the address quno serve printed, with its token.');
fitChart();
updateButtons();
follow();
