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
  connection: 'searching',
  operation: null,
  regions: null,
  image: null,
  readoutRunning: false,
  downloadUrl: null,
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

function showMessage(text) {
  const message = $('message');
  message.textContent = text;
  message.hidden = !text;
}

// Runs an API call from a button: a refusal (busy, bad input, no instrument) is shown.
async function attempt(action) {
  showMessage('');
  try {
    return await action();
  } catch (error) {
    showMessage(error.message);
    return undefined;
  }
}

// --- connection and busy state ------------------------------------------------------------

function setConnection(connection) {
  state.connection = connection;
  const badge = $('connection');
  badge.dataset.state = connection;
  badge.textContent = connection;
  updateButtons();
}

function updateButtons() {
  const idle = !state.operation || state.operation.state !== 'running';
  const usable = state.connection === 'connected' && idle;
  for (const button of document.querySelectorAll('.needs-instrument')) button.disabled = !usable;
  if (usable) {
    $('memory-write').disabled = $('write-file').files.length === 0;
    $('image-load').disabled = $('image-file').files.length === 0;
    $('burn').disabled = !state.image;
  }
  $('busy').textContent = idle ? '' : `busy: ${state.operation.kind}`;
  $('readout-start').disabled = state.connection !== 'connected';
  $('readout-stop').disabled = !state.readoutRunning;
}

// --- readings and the chart ------------------------------------------------------------------

const series = { t: [], value: [], status: [] };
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
  chart.setSize({ width: Math.max(320, $('chart').clientWidth), height: 280 });
}
window.addEventListener('resize', fitChart);

function drawChart() {
  chartDirty = false;
  const from = Math.max(0, series.t.length - CHART_READINGS);
  chart.setData([series.t.slice(from).map((t) => t / 1000), series.value.slice(from)]);
  $('chart').dataset.points = String(chart.data[0].length);
}

function addReading(reading) {
  series.t.push(reading.t);
  series.value.push(reading.value);
  series.status.push(reading.status);
  if (series.t.length > KEEP_READINGS) {
    const drop = series.t.length - KEEP_READINGS + KEEP_READINGS / 10;
    for (const list of [series.t, series.value, series.status]) list.splice(0, drop);
  }
  $('value').textContent = reading.value.toFixed(2);
  $('status-mode').textContent = String(reading.status[0]);
  $('status-bytes').textContent = reading.status.slice(1).join(' ');
  $('reading-count').textContent = String(series.t.length);
  $('export-csv').disabled = false;
  if (!chartDirty) {
    chartDirty = true;
    requestAnimationFrame(drawChart);
  }
}

function clearSeries() {
  for (const list of [series.t, series.value, series.status]) list.length = 0;
  $('reading-count').textContent = '0';
  $('export-csv').disabled = true;
  drawChart();
}

function setReadout(readout) {
  state.readoutRunning = readout.running;
  let text = readout.running ? `running at ${readout.rate} per second` : 'stopped';
  if (readout.running && readout.failing) text += ', the instrument does not answer';
  if (!readout.running && readout.reason) text += `: ${readout.reason}`;
  $('readout-state').textContent = text;
  updateButtons();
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
  const lines = ['t_ms,value,mode,status2,status3,status4,status5'];
  for (let i = 0; i < series.t.length; ++i)
    lines.push([series.t[i].toFixed(3), series.value[i], ...series.status[i]].join(','));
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
  return attempt(() => api('POST', '/api/memory/read', body));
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
  return attempt(() => api('POST', `/api/memory/write?${query}`, bytes, 'application/octet-stream'));
}

// --- firmware ---------------------------------------------------------------------------------

function showImage(image) {
  state.image = image && image.size ? image : null;
  $('image-facts').hidden = !state.image;
  const warning = $('image-warning');
  warning.hidden = true;
  if (state.image) {
    $('image-version').textContent = image.version.join('.');
    $('image-size').textContent = `${image.size} bytes, ${image.blocks} blocks of 32`;
    $('image-procedure').textContent = image.procedure;
    $('image-instrument').textContent = `firmware ${image.instrument_firmware.join('.')}`;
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
  showMessage('');
  $('burn-result').textContent = '';
  try {
    showImage(await api('POST', '/api/firmware/load', await file.arrayBuffer(), 'application/octet-stream'));
  } catch (error) {
    const load = error.data && error.data.load;
    showImage(null);
    showMessage(load && load.name ? `${load.name}: ${load.message}` : error.message);
  }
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

function showProgress(id, operation) {
  const box = $(id);
  box.hidden = false;
  const bar = box.querySelector('progress');
  bar.max = operation.total || 1;
  bar.value = operation.done || 0;
  box.querySelector('.step').textContent = operation.step || operation.kind;
  box.querySelector('.count').textContent = operation.total ? `${operation.done} / ${operation.total}` : '';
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
      let text = `${result.outcome.name}: ${result.outcome.message}`;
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
  state.operation = operation;
  updateButtons();
  if (!operation || operation.kind === 'firmware-load') return;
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
  } else {
    const outcome = operation.result && operation.result.outcome;
    result.textContent = outcome ? `${outcome.name}: ${outcome.message}` : operation.error;
  }
}

// --- events ----------------------------------------------------------------------------------

function applyStatus(status) {
  state.regions = status.regions;
  showRegionSize();
  setConnection(status.connection);
  setReadout(status.readout);
  showImage(status.firmware);
  if (status.operation) onOperation(status.operation);
}

function follow() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  const parse = (handler) => (event) => handler(JSON.parse(event.data));
  events.addEventListener('status', parse(applyStatus));
  events.addEventListener('connection', parse((data) => setConnection(data.state)));
  events.addEventListener('reading', parse(addReading));
  events.addEventListener('readout', parse(setReadout));
  events.addEventListener('operation', parse(onOperation));
  events.addEventListener('error', () => {
    if (events.readyState !== EventSource.OPEN) setConnection('no server');
  });
}

// --- wiring ------------------------------------------------------------------------------------

$('readout-start').addEventListener('click', () => attempt(async () => {
  setReadout(await api('POST', '/api/readout/start', { rate: Number($('rate').value) }));
}));
$('readout-stop').addEventListener('click', () => attempt(async () => setReadout(await api('POST', '/api/readout/stop'))));
$('export-csv').addEventListener('click', exportCsv);
$('clear-series').addEventListener('click', clearSeries);
$('space').addEventListener('change', showRegionSize);
$('region').addEventListener('change', showRegionSize);
$('memory-read').addEventListener('click', readRegion);
$('memory-write').addEventListener('click', writeRegion);
$('write-file').addEventListener('change', updateButtons);
$('lcm-start').addEventListener('click', () => attempt(() => api('POST', '/api/lcm/start')));
$('lcm-stop').addEventListener('click', () => {
  const question = 'Stop the calibration and store its result in flash region 2? This replaces the LCM calibration stored there.';
  if (!window.confirm(question)) return;
  attempt(() => api('POST', '/api/lcm/stop', { confirm: 'calibration' }));
});
$('image-file').addEventListener('change', updateButtons);
$('image-load').addEventListener('click', loadImage);
$('burn').addEventListener('click', () => {
  if (!window.confirm('Burn this image into the instrument? It restarts afterwards.')) return;
  $('burn-result').textContent = '';
  attempt(() => api('POST', '/api/firmware/burn'));
});

if (!token) showMessage('This page needs the address quno serve printed, with its token.');
fitChart();
updateButtons();
follow();
