// The page and the server over a long readout: quno serve --simulate streams readings at a
// high rate to the page in headless Chromium, and every interval this prints the server's CPU
// share and resident memory, and the page's heap, chart size and worst event-loop delay.
// The last line compares the last interval with the first.
//   QUNO=build/native/tools/quno [QUNO_SIM=build/native/tools/quno-sim] node bench/soak.mjs \
//     [--seconds 600] [--rate 100] [--every 30]
// With QUNO_SIM the simulated instrument runs in quno-sim's process, and the figures are the
// server's alone; without, quno serve --simulate carries it, and its memory grows with the
// simulator's record of every frame it received.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { readdirSync, readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '600' },
    rate: { type: 'string', default: '100' },
    every: { type: 'string', default: '30' },
  },
});
const seconds = Number(values.seconds);
const rate = Number(values.rate);
const every = Math.min(Number(values.every), seconds);
const QUNO = process.env.QUNO;
if (!QUNO) throw new Error('QUNO names the quno tool to measure');

const QUNO_SIM = process.env.QUNO_SIM;
const serve = ['--json', 'serve', '--listen', '127.0.0.1:0'];
const server = QUNO_SIM
  ? spawn(QUNO_SIM, ['--', QUNO, ...serve], { stdio: ['ignore', 'pipe', 'inherit'] })
  : spawn(QUNO, ['--simulate', ...serve], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  server.once('exit', (code) => reject(new Error(`quno serve ended early (exit ${code})`)));
  createInterface({ input: server.stdout }).once('line', (line) => resolve(JSON.parse(line).url));
});
// The process of quno serve: under quno-sim, its child.
const servePid = QUNO_SIM
  ? Number(readdirSync(`/proc/${server.pid}/task`).map((task) => readFileSync(`/proc/${server.pid}/task/${task}/children`, 'utf8')).join(' ').trim().split(/\s+/)[0])
  : server.pid;

// The server's CPU time in seconds and resident memory in KiB, from /proc.
const TICKS = 100;
function serverUse() {
  const fields = readFileSync(`/proc/${servePid}/stat`, 'utf8').split(') ')[1].split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / TICKS;
  const rss = Number(readFileSync(`/proc/${servePid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  return { cpu, rss };
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--enable-precise-memory-info'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(url);
  await page.locator('#connection[data-state=connected]').waitFor();
  // The page's worst event-loop delay since the last look: a 20 ms timer's lateness.
  await page.evaluate(() => {
    window.worstDelay = 0;
    let expected = performance.now() + 20;
    setInterval(() => {
      const now = performance.now();
      window.worstDelay = Math.max(window.worstDelay, now - expected);
      expected = now + 20;
    }, 20);
  });
  await page.fill('#rate', String(rate));
  await page.click('#readout-start');

  const rows = [];
  let last = { ...serverUse(), at: performance.now() };
  const started = last.at;
  console.log(`quno serve soak: ${rate} readings per second for ${seconds} s, the instrument simulated ${QUNO_SIM ? 'by quno-sim' : 'in quno serve'}`);
  console.log('   s  server-cpu%  server-rss-KiB  readings/s  page-heap-KiB  chart-points  worst-page-delay-ms');
  let readingsBefore = 0;
  while (performance.now() - started < seconds * 1000) {
    await new Promise((resolve) => setTimeout(resolve, every * 1000));
    const now = { ...serverUse(), at: performance.now() };
    const seen = await page.evaluate(() => {
      const figures = {
        heap: performance.memory ? performance.memory.usedJSHeapSize / 1024 : 0,
        points: Number(document.querySelector('#chart').dataset.points || 0),
        delay: window.worstDelay,
      };
      window.worstDelay = 0;
      return figures;
    });
    const status = await page.evaluate(async (token) => {
      const answer = await fetch('/api/status', { headers: { 'X-Quno-Token': token } });
      return (await answer.json()).readout;
    }, new URL(url).searchParams.get('token'));
    const row = {
      s: (now.at - started) / 1000,
      cpu: (100 * (now.cpu - last.cpu)) / ((now.at - last.at) / 1000),
      rss: now.rss,
      rate: (status.readings - readingsBefore) / ((now.at - last.at) / 1000),
      heap: seen.heap,
      points: seen.points,
      delay: seen.delay,
    };
    readingsBefore = status.readings;
    rows.push(row);
    console.log(`${row.s.toFixed(0).padStart(4)}  ${row.cpu.toFixed(2).padStart(10)}  ${String(row.rss).padStart(14)}  ${row.rate.toFixed(1).padStart(10)}  ${row.heap.toFixed(0).padStart(13)}  ${String(row.points).padStart(12)}  ${row.delay.toFixed(1).padStart(19)}`);
    last = now;
  }
  const first = rows[0];
  const end = rows[rows.length - 1];
  console.log(`last/first: server cpu ${(end.cpu / first.cpu).toFixed(2)}, server rss ${(end.rss / first.rss).toFixed(2)}, page heap ${(end.heap / first.heap).toFixed(2)}; readings/s ${end.rate.toFixed(1)} of ${rate}`);
} finally {
  await browser.close();
  server.kill('SIGTERM');
}
