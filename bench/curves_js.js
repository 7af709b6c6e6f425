// Nanoseconds per ContinuousModelOperatoion called from JavaScript, for a polynomial model
// and a grid model, beside an empty add-on call (a name that no model has) so that the
// crossing into the add-on can be told from the evaluation itself. Wall and CPU time per call
// are printed; the latter is steadier on a busy machine.
// Build the add-on, then: node bench/curves_js.js [CALLS] [BIN_FOLDER]
'use strict';
const path = require('path');

const calls = Number(process.argv[2] || 1000000);
const bin = path.resolve(process.argv[3] || path.join(__dirname, '..', 'build', 'bin'));
const addon = require(path.join(bin, 'VornHID_JSAPI.node'));

function polynomialData() {
  const x = [...Array(50).keys()].map((i) => i * 0.1);
  return { x, cv: [{ c: 0, v: x.map((t) => Math.sin(t)) }] };
}

function gridData() {
  const x = [...Array(50).keys()];
  return { x, cv: [...Array(10).keys()].map((k) => ({ c: k, v: x.map((i) => k * Math.sin(i * 0.1)) })) };
}

addon.ContinuousModelInit('poly3', polynomialData(), { degreeOfcurve: 3, vmin: -100, vmax: 100 });
addon.ContinuousModelInit('poly9', polynomialData(), { degreeOfcurve: 9, vmin: -100, vmax: 100 });
addon.ContinuousModelInit('grid', gridData(), { degreeOfcurve: 1, vmin: -100, vmax: 100 });

// Sweeps x over the model's range so that no branch is always taken.
function run(name, from, to, c) {
  const step = (to - from) / 200;
  let sink = 0;
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  for (let i = 0, k = 0; i < calls; i++, k = k === 200 ? 0 : k + 1) {
    const r = addon.ContinuousModelOperatoion(name, from + step * k, c);
    if (!r.error) sink += r.data;
  }
  const ns = Number(process.hrtime.bigint() - t0) / calls;
  const cpu = process.cpuUsage(cpu0);
  return { ns, cpuNs: ((cpu.user + cpu.system) * 1000) / calls, sink };
}

const cases = [
  ['unknown name (call, result object)', 'none', 0, 4.9, 0],
  ['polynomial, degree 3', 'poly3', 0, 4.9, 0],
  ['polynomial, degree 9', 'poly9', 0, 4.9, 0],
  ['grid, 50 samples x 10 curves', 'grid', 0, 49, 4.5],
];
for (const [, name, from, to, c] of cases) run(name, from, to, c);  // warm-up
console.log(`ContinuousModelOperatoion, ${calls} calls each`);
for (const [what, name, from, to, c] of cases) {
  const { ns, cpuNs } = run(name, from, to, c);
  console.log(`${what.padEnd(38)} ${ns.toFixed(0).padStart(6)} ns per call (CPU ${cpuNs.toFixed(0)} ns)`);
}
