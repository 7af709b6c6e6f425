// Milliseconds of one SetLcdState call whose byte list is a long value (the call fails at
// once for want of a device, so the time is the conversion's), for each build folder named,
// each in a Node process of its own, and the ratios of the others' times to the first's.
// node bench/addon_bytelist.js [BIN_DIR...]   (default: build-bench/bin)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const values = {
  'string of 16 MiB, joined': "'1'.repeat(2 ** 24)",
  'string of 16 MiB, flat': "(() => { const s = '1'.repeat(2 ** 24); s.charCodeAt(0); return s; })()",
  'Float64Array of 2^24': 'new Float64Array(2 ** 24)',
  'array of 2^20': 'Array.from({ length: 2 ** 20 }, (_, i) => i)',
  'array with one element at 2^32 - 2': '(() => { const a = []; a[2 ** 32 - 2] = 1; return a; })()',
};

function measure(bin) {
  const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bytelist-'));
  const script = `
    const addon = require(${JSON.stringify(path.join(bin, 'VornHID_JSAPI.node'))});
    const out = {};
    for (const [name, make] of Object.entries(${JSON.stringify(values)})) {
      const value = eval(make);
      const start = process.hrtime.bigint();
      addon.SetLcdState('FFFFFFFFFFFFFFFFFFFFFFFF', 0, value);
      out[name] = Number(process.hrtime.bigint() - start) / 1e6;
    }
    process.stdout.write(JSON.stringify(out));`;
  try {
    return JSON.parse(execFileSync(process.execPath, ['-e', script], { env: { ...process.env, VORN_SIM: sim } }));
  } finally {
    fs.rmSync(sim, { recursive: true, force: true });
  }
}

const bins = process.argv.slice(2).map((b) => path.resolve(b));
if (!bins.length) bins.push(path.join(__dirname, '..', 'build-bench', 'bin'));
const results = bins.map(measure);
for (const name of Object.keys(values)) {
  const times = results.map((r) => r[name]);
  const ratios = times.slice(1).map((t) => `${(t / times[0]).toFixed(0)}x`);
  console.log(`${name.padEnd(36)} ${times.map((t) => `${t.toFixed(3)} ms`).join('  ')}${ratios.length ? '  ' + ratios.join(' ') : ''}`);
}
