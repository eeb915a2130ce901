// Builds the page quno serve serves into dist/: index.html, app.js (the page's script with
// the chart library bundled in) and app.css. The output is committed, so that building the
// tool needs no Node.js; `npm run check` tells whether dist/ is what the sources build.
import { build } from 'esbuild';
import { readFile, writeFile, mkdir, mkdtemp, readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';

const here = new URL('.', import.meta.url).pathname;

// The chart library's copyright notice, kept at the head of the bundle.
async function chartNotice() {
  const source = await readFile(join(here, 'node_modules/uplot/dist/uPlot.esm.js'), 'utf8');
  const notice = source.match(/^\/\*\*[\s\S]*?\*\//);
  if (!notice) throw new Error('the chart library has no copyright notice at its head');
  return notice[0].replace(/^\/\*\*/, '/*!');
}

async function buildInto(out) {
  await mkdir(out, { recursive: true });
  await build({
    banner: { js: await chartNotice() },
    entryPoints: [join(here, 'src/app.js')],
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['es2020'],
    legalComments: 'eof',
    outfile: join(out, 'app.js'),
    logLevel: 'warning',
  });
  const css = [
    await readFile(join(here, 'node_modules/uplot/dist/uPlot.min.css'), 'utf8'),
    await readFile(join(here, 'src/style.css'), 'utf8'),
  ];
  await writeFile(join(out, 'app.css'), css.join('\n'));
  await writeFile(join(out, 'index.html'), await readFile(join(here, 'src/index.html')));
  await writeFile(join(out, 'favicon.svg'), await readFile(join(here, 'src/favicon.svg')));
}

async function check() {
  const scratch = await mkdtemp(join(tmpdir(), 'quno-page-'));
  try {
    await buildInto(scratch);
    const built = (await readdir(scratch)).sort();
    const kept = (await readdir(join(here, 'dist'))).sort();
    const stale = [];
    if (built.join() !== kept.join()) stale.push(`files: ${kept.join(' ')} kept, ${built.join(' ')} built`);
    for (const name of built.filter((n) => kept.includes(n))) {
      const [a, b] = await Promise.all([readFile(join(scratch, name)), readFile(join(here, 'dist', name))]);
      if (!a.equals(b)) stale.push(name);
    }
    if (stale.length) {
      console.error(`web/dist is not what web/src builds (${stale.join(', ')}): run npm run build in web/ and commit dist/`);
      process.exit(1);
    }
    console.log('web/dist is up to date');
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

if (process.argv.includes('--check')) await check();
else await buildInto(join(here, 'dist'));
