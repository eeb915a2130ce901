// The page in headless Chromium against `quno serve --simulate`: readings reach the chart
// and the CSV export, the attached instrument is listed and picked, a region makes a round
// trip through the page, and a burn shows its stages and ends with the instrument's new
// version.
//   QUNO=build/native/tools/quno QUNO_MAKE_TEST_IMAGE=build/native/tools/make-test-image/make-test-image \
//   [CHROMIUM=/usr/bin/chromium] [SCREENSHOT_DIR=dir] node --test test/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const QUNO = process.env.QUNO;
const MAKE_TEST_IMAGE = process.env.QUNO_MAKE_TEST_IMAGE;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR || '';
// Waits for what the page shows are bounded only by this: the test waits for the page, not
// for a time.
const PATIENCE = 60000;

let server;
let url;
let browser;
let page;
const questions = [];
let refuseQuestions = false;

// Starts quno serve on a free loopback port, with the simulator's options `simulator`;
// resolves with the address it prints.
function startServer(listen = '127.0.0.1:0', simulator = []) {
  const child = spawn(QUNO, ['--json', '--simulate', ...simulator, 'serve', '--listen', listen], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`quno serve ended early (exit ${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, url: JSON.parse(line).url }));
  });
}

// A firmware image the simulated instrument takes (its identity record at 0x7DC0), from the
// build's image maker.
function firmwareImage(size, [major, minor]) {
  return execFileSync(MAKE_TEST_IMAGE, ['--size', String(size), '--fill', 'random', '--seed', String(size),
    '--version', `${major}.${minor}`, '--output', '-'], { maxBuffer: 1 << 24 });
}

async function downloadOf(click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return readFile(await download.path());
}

before(async () => {
  assert.ok(QUNO, 'QUNO names the quno tool to serve the page');
  assert.ok(MAKE_TEST_IMAGE, 'QUNO_MAKE_TEST_IMAGE names the image maker');
  ({ child: server, url } = await startServer());
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  page = await browser.newPage({ viewport: { width: 1280, height: 1000 }, acceptDownloads: true });
  page.setDefaultTimeout(PATIENCE);
  // Every question the page asks is kept; it is answered yes unless a test says no.
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    if (refuseQuestions) dialog.dismiss();
    else dialog.accept();
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(url);
  await page.locator('#connection[data-state=connected]').waitFor();
  assert.deepEqual(errors, []);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
});

test('readings reach the chart, the figures and the CSV export, on one time line across runs', async () => {
  await page.fill('#rate', '50');
  await page.click('#readout-start');
  await page.waitForFunction(() => Number(document.querySelector('#chart').dataset.points) >= 25);
  assert.equal(await page.textContent('#value'), '12.34');
  assert.equal(await page.textContent('#status-mode'), '3');
  assert.equal(await page.textContent('#status-bytes'), '1 0 0 0');
  assert.match(await page.textContent('#readout-state'), /running at 50 per second/);
  await page.click('#readout-stop');
  await page.locator('#readout-state', { hasText: 'stopped' }).waitFor();
  const firstRun = Number(await page.textContent('#reading-count'));

  // A second run at another rate goes on after the first, not from 0 again.
  await page.fill('#rate', '20');
  await page.click('#readout-start');
  await page.waitForFunction((n) => Number(document.querySelector('#reading-count').textContent) >= n + 10, firstRun);
  await page.click('#readout-stop');
  await page.locator('#readout-state', { hasText: 'stopped' }).waitFor();
  const count = Number(await page.textContent('#reading-count'));
  const lines = (await downloadOf(() => page.click('#export-csv'))).toString().trim().split('\n');
  assert.equal(lines[0], 't_ms,time_utc,value,mode,status2,status3,status4,status5');
  assert.equal(lines.length - 1, count);
  const rows = lines.slice(1).map((line) => {
    const [t, when, ...rest] = line.split(',');
    assert.deepEqual(rest, ['12.34', '3', '1', '0', '0', '0']);
    assert.match(when, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    return [Number(t), Date.parse(when)];
  });
  assert.equal(rows[0][0], 0);
  assert.ok(rows.every(([t], i) => i === 0 || t >= rows[i - 1][0]), 'the times never go back, across both runs');
  assert.ok(rows.every(([t, when]) => when - rows[0][1] === t), 'the times are the wall clock from the first reading');
  assert.ok(rows[firstRun][0] > rows[firstRun - 1][0], 'the second run begins after the first');
});

test('the attached instrument is listed, and driven once picked', async () => {
  const row = page.locator('#instrument-list tr[data-port]');
  await row.first().waitFor();
  assert.equal(await row.count(), 1);
  // The simulated instrument: serial QSIM0001 at USB location 1-1, COM 3; held by the server.
  const cells = await row.locator('td').allTextContents();
  assert.match(cells[0], /^\/dev\//);
  // Driven before any pick, as the first one found, and named so.
  assert.deepEqual(cells.slice(1, 6), ['QSIM0001', '1-1', '3', 'driven here', 'Keep']);
  assert.equal(await page.textContent('#driven'), `driving serial QSIM0001, at 1-1, ${cells[0]}, the first one found`);

  await row.locator('button', { hasText: 'Keep' }).click();
  await page.locator('#instruments-result[data-state=done]', { hasText: `Driving serial QSIM0001, at 1-1, ${cells[0]}` }).waitFor();
  await page.locator('#driven', { hasText: new RegExp(`^driving serial QSIM0001, at 1-1, ${cells[0]}$`) }).waitFor();
  await page.locator('#instrument-list tr[data-driven] td', { hasText: 'driven here' }).waitFor();
  await row.locator('button').waitFor({ state: 'detached' });  // the picked one offers no pick
  await page.locator('#connection[data-state=connected]').waitFor();
  await page.locator('#instrument', { hasText: 'instrument firmware 3.1' }).waitFor();
});

test('a flash region makes a round trip through the page', async () => {
  const data = randomBytes(3000);
  await page.selectOption('#space', 'flash');
  await page.selectOption('#region', '1');
  assert.equal(await page.textContent('#region-size'), '32768 bytes');
  await page.setInputFiles('#write-file', { name: 'pattern.bin', mimeType: 'application/octet-stream', buffer: data });
  await page.click('#memory-write');
  await page.locator('#memory-result[data-state=done]', { hasText: 'verified' }).waitFor();
  assert.equal(await page.textContent('#memory-progress .step'), 'reading back');

  await page.fill('#read-count', String(data.length));
  await page.click('#memory-read');
  await page.locator('#memory-result[data-state=done]', { hasText: 'read 3000 bytes' }).waitFor();
  await page.locator('#memory-download:not([hidden])').waitFor();
  const read = await downloadOf(() => page.click('#memory-download'));
  assert.ok(read.equals(data), 'the bytes read back are the bytes written');
  const firstRow = (await page.textContent('#hex')).split('\n')[0];
  assert.equal(firstRow.slice(0, 57), `00000000  ${[...data.subarray(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
});

test('a region of the wrong size is refused with a message beside the action', async () => {
  await page.selectOption('#space', 'memmap');
  await page.selectOption('#region', '3');
  await page.setInputFiles('#write-file', { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(4097) });
  await page.click('#memory-write');
  await page.locator('#memory-result[data-state=failed]', { hasText: 'larger than memmap region 3 (4096 bytes)' }).waitFor();
  assert.equal(await page.isHidden('#message'), true);
});

test('readings are said to pause while a transfer runs', async () => {
  await page.fill('#rate', '50');
  await page.click('#readout-start');
  await page.locator('#readout-state', { hasText: 'running at 50' }).waitFor();
  await page.selectOption('#space', 'flash');
  await page.selectOption('#region', '3');
  await page.fill('#read-count', '');
  await page.click('#memory-read');
  await page.locator('#readout-state', { hasText: 'readings pause while the flash-read runs' }).waitFor();
  await page.locator('#memory-progress .count', { hasText: /KiB of 1\.9 MiB, \d+ %/ }).waitFor();
  await page.locator('#memory-result[data-state=done]', { hasText: 'read 1998848 bytes' }).waitFor();
  await page.locator('#readout-state', { hasText: /^running at 50 per second$/ }).waitFor();
  await page.click('#readout-stop');
  await page.locator('#readout-state', { hasText: 'stopped' }).waitFor();
});

test('a calibration stores its result, shown as it was stored', async () => {
  await page.click('#lcm-start');
  await page.locator('#lcm-result[data-state=done]', { hasText: 'calibrating' }).waitFor();
  assert.equal(await page.isHidden('#lcm-progress'), true, 'no empty bar, no raw label');
  await page.click('#lcm-stop');
  const stored = page.locator('#lcm-result[data-state=done]', { hasText: 'stored in flash region 2' });
  await stored.waitFor();
  const shown = (await stored.textContent()).match(/: ([0-9a-f]{48})$/);
  assert.ok(shown, await stored.textContent());

  await page.selectOption('#space', 'flash');
  await page.selectOption('#region', '2');
  await page.fill('#read-count', '24');
  await page.click('#memory-read');
  await page.locator('#memory-result[data-state=done]', { hasText: 'read 24 bytes from flash region 2' }).waitFor();
  await page.locator('#memory-download[download="flash-region2.bin"]').waitFor();
  const read = await downloadOf(() => page.click('#memory-download'));
  assert.equal(read.toString('hex'), shown[1]);
});

test('the calibration region is marked, and replaced only after a question naming it', async () => {
  await page.selectOption('#space', 'flash');
  assert.equal(await page.textContent('#region option[value="2"]'), '2 (LCM calibration)');
  await page.selectOption('#region', '2');
  await page.fill('#read-count', '24');
  await page.click('#memory-read');
  await page.locator('#memory-result[data-state=done]', { hasText: 'read 24 bytes from flash region 2' }).waitFor();
  await page.locator('#memory-download[download="flash-region2.bin"]').waitFor();
  const kept = await downloadOf(() => page.click('#memory-download'));

  await page.setInputFiles('#write-file', { name: 'over.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(24, 7) });
  questions.length = 0;
  refuseQuestions = true;
  await page.click('#memory-write');
  await page.click('#lcm-stop');
  refuseQuestions = false;
  assert.equal(questions.length, 2);
  for (const question of questions) assert.match(question, /flash region 2.*LCM calibration/is);
  assert.match(await page.textContent('#memory-result'), /read 24 bytes/, 'nothing was written');

  await page.setInputFiles('#write-file', { name: 'same.bin', mimeType: 'application/octet-stream', buffer: kept });
  await page.click('#memory-write');
  await page.locator('#memory-result[data-state=done]', { hasText: 'wrote 24 bytes to flash region 2' }).waitFor();
  await page.selectOption('#space', 'memmap');
  assert.equal(await page.textContent('#region option[value="2"]'), '2');
});

test('a burn shows its stages and ends with the new version', async () => {
  const image = firmwareImage(0x7de0, [4, 2]);
  const sha256 = createHash('sha256').update(image).digest('hex');
  await page.setInputFiles('#image-file', { name: 'image.bin', mimeType: 'application/octet-stream', buffer: image });
  await page.click('#image-load');
  await page.locator('#image-version', { hasText: '4.2' }).waitFor();
  assert.equal(await page.textContent('#image-size'), `${0x7de0} bytes, 1007 blocks of 32`);
  assert.equal(await page.textContent('#image-procedure'), 'boot loader');
  assert.equal(await page.isHidden('#image-warning'), true);
  const named = `firmware 4.2 (image.bin, sha256 ${sha256.slice(0, 12)}…)`;
  const instrument = (await page.textContent('#driven')).replace(/^driving /, '').replace(/, the first one found$/, '');
  assert.match(instrument, /^serial QSIM0001, at 1-1, \/dev\//);
  assert.equal(await page.textContent('#image-ready'), `A burn writes ${named} into ${instrument}.`);

  await page.locator('#instrument', { hasText: 'instrument firmware 3.1' }).waitFor();
  await page.fill('#rate', '10');
  await page.click('#readout-start');
  await page.locator('#readout-state', { hasText: 'running at 10' }).waitFor();

  questions.length = 0;
  await page.click('#burn');
  await page.locator('#burn-result[data-state=done]').waitFor();
  assert.equal(questions.length, 1);
  assert.ok(questions[0].startsWith(`Burn ${named} into ${instrument}, which runs firmware 3.1?`), questions[0]);
  assert.match(questions[0], /Do not unplug/);
  const result = await page.textContent('#burn-result');
  assert.match(result, /^Burned and verified/);
  assert.doesNotMatch(result, /QUNO_/);
  assert.match(result, /now runs firmware 4\.2/);
  const stages = await page.locator('#burn-stages li').allTextContents();
  for (const stage of ['writing', 'verifying', 'restarted']) assert.ok(stages.includes(stage), `${stage} in ${stages}`);
  await page.locator('#connection[data-state=connected]').waitFor();
  // Nothing stale: the new version everywhere, and no burn said to run.
  await page.locator('#instrument', { hasText: 'instrument firmware 4.2' }).waitFor();
  assert.equal(await page.textContent('#image-instrument'), 'firmware 4.2');
  await page.locator('#readout-state', { hasText: /^stopped$/ }).waitFor();
});

test('a large image says it rewrites flash region 3', async () => {
  await page.setInputFiles('#image-file', { name: 'large.bin', mimeType: 'application/octet-stream', buffer: firmwareImage(0x8025, [5, 0]) });
  await page.click('#image-load');
  await page.locator('#image-version', { hasText: '5.0' }).waitFor();
  // The last part block is filled up and burned.
  assert.equal(await page.textContent('#image-size'), `${0x8025} bytes, 1026 blocks of 32`);
  assert.equal(await page.textContent('#image-procedure'), 'large image');
  assert.match(await page.textContent('#image-warning'), /flash region 3/);
});

test('an image the instrument does not take is told in words beside the load, and leaves none ready', async () => {
  await page.locator('#image-ready', { hasText: /^A burn writes firmware 5\.0 \(large\.bin/ }).waitFor();
  await page.setInputFiles('#image-file', { name: 'bad.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0x7de0) });
  await page.click('#image-load');
  const result = page.locator('#burn-result[data-state=failed]');
  await result.waitFor();
  assert.match(await result.textContent(), /^bad\.bin: not a firmware image for this instrument/);
  assert.doesNotMatch(await result.textContent(), /QUNO_/);
  assert.equal(await page.textContent('#image-ready'), 'No image is ready to burn.');
  assert.equal(await page.isHidden('#image-facts'), true);
  assert.equal(await page.isDisabled('#burn'), true);
});

test('at 400 px wide the page does not scroll sideways and breaks no word', async () => {
  await page.setViewportSize({ width: 400, height: 900 });
  await page.selectOption('#space', 'flash');
  await page.selectOption('#region', '0');
  await page.fill('#read-count', '512');
  await page.click('#memory-read');
  await page.locator('#memory-result[data-state=done]', { hasText: 'read 512 bytes' }).waitFor();
  await page.locator('#hex:not(:empty)').waitFor();
  const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth }));
  assert.ok(widths.page <= widths.view, `the page is ${widths.page} px wide in a ${widths.view} px view`);
  // No word is broken across lines: a serial number, a port, a heading or a button's label
  // wraps whole, at a space, or its table scrolls.
  const broken = await page.evaluate(() => {
    const words = [];
    for (const element of document.querySelectorAll('header, #instruments table, .figures, .controls')) {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const word of node.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(node, word.index);
          range.setEnd(node, word.index + word[0].length);
          const lines = new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top)));
          if (lines.size > 1) words.push(word[0]);
        }
      }
    }
    return words;
  });
  assert.deepEqual(broken, [], 'words broken across lines');
  assert.ok(await page.locator('#instrument-list td', { hasText: 'QSIM0001' }).count() > 0, 'the table was filled');
  if (SCREENSHOT_DIR) {
    await mkdir(SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOT_DIR, 'serve-page-400.png'), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 1000 });
});

test('the page as a person sees it', async () => {
  await page.click('#clear-series');
  await page.fill('#rate', '20');
  await page.click('#readout-start');
  await page.waitForFunction(() => Number(document.querySelector('#chart').dataset.points) >= 40);
  await page.click('#readout-stop');
  if (SCREENSHOT_DIR) {
    await mkdir(SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOT_DIR, 'serve-page.png'), fullPage: true });
  }
  assert.equal(await page.isVisible('#chart canvas'), true);
});

test('the state is not yet known until the server is heard from, and a loss is told with its reason', async () => {
  const { child, url: dropUrl } = await startServer('127.0.0.1:0', ['--sim-drop-off-after', '30']);
  const other = await browser.newPage();
  try {
    // The page's event stream is held back until the page was seen before the first event.
    let streamAsked;
    const asked = new Promise((resolve) => { streamAsked = resolve; });
    let releaseStream;
    const released = new Promise((resolve) => { releaseStream = resolve; });
    await other.route('**/api/events?*', async (route) => {
      streamAsked();
      await released;
      await route.continue();
    });
    await other.goto(dropUrl);
    await asked;
    assert.equal(await other.textContent('#connection'), 'not yet known');
    assert.equal(await other.getAttribute('#connection', 'data-state'), 'unknown');
    releaseStream();
    await other.locator('#connection[data-state=connected]').waitFor();

    await other.fill('#rate', '100');
    await other.click('#readout-start');
    await other.locator('#readout-state', { hasText: /^running at 100 per second; readings fail: the instrument was lost/ }).waitFor();
    await other.locator('#connection[data-state=lost]').waitFor();
  } finally {
    await other.close();
    child.kill('SIGTERM');
  }
});

test('a server gone, then started again with a new token, is told of and followed', async () => {
  await page.fill('#rate', '10');
  await page.click('#readout-start');
  await page.locator('#readout-state', { hasText: 'running at 10' }).waitFor();
  await page.locator('#value', { hasText: '12.34' }).waitFor();
  const port = new URL(url).port;
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.kill('SIGTERM');
  await ended;
  await page.locator('#connection[data-state="no server"]').waitFor();
  await page.locator('#message', { hasText: 'not running' }).waitFor();
  assert.equal(await page.isDisabled('#readout-stop'), true);
  assert.doesNotMatch(await page.textContent('#readout-state'), /running/);
  assert.equal(await page.textContent('#value'), '–');

  // Another server on the same port, with its own token: the page says what to do.
  ({ child: server } = await startServer('127.0.0.1:' + port));
  await page.locator('#message', { hasText: 'started again' }).waitFor();
});
