// The CPU use of a Node process that only loads the add-on, whose map link waits for a
// mapper: with an empty pipe folder, and with the pipe file that a mapper leaves when it is
// killed. Each build named is measured in turns, round after round:
//   node bench/addon_idle.js [--seconds S] [--rounds N] [BIN_DIR...]
// (BIN_DIR defaults to VORN_BIN, else build/bin; each needs mapper and VornHID_JSAPI.node).
// With two builds it prints the ratios of the first one's CPU to the others'.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

function parseArgs(argv) {
  const out = { seconds: 5, rounds: 3, bins: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--seconds') out.seconds = Number(argv[++i]);
    else if (argv[i] === '--rounds') out.rounds = Number(argv[++i]);
    else out.bins.push(path.resolve(argv[i]));
  }
  if (!out.bins.length) out.bins.push(path.resolve(process.env.VORN_BIN || path.join(__dirname, '..', 'build', 'bin')));
  if (!(out.seconds > 0) || !(out.rounds >= 1)) throw new Error('--seconds and --rounds take positive numbers');
  return out;
}

// Every child still running when the process ends, however it ends, is killed.
const children = new Set();
function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}
process.on('exit', () => { for (const child of children) child.kill('SIGKILL'); });
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', resolve);
  });
}

function environment(pipeDir) {
  const env = { ...process.env, VORN_PIPE_DIR: pipeDir };
  delete env.VORN_SIM;
  return env;
}

// A mapper killed once its pipe is there leaves the pipe's file behind.
async function leaveStaleFile(bin, pipeDir) {
  const file = path.join(pipeDir, 'VornMapIn');
  const mapper = track(spawn(path.join(bin, 'mapper'), [], { env: environment(pipeDir), stdio: 'ignore' }));
  const end = Date.now() + 10000;
  while (!fs.existsSync(file)) {
    if (Date.now() > end || mapper.exitCode !== null) throw new Error('mapper made no pipe');
    await sleep(2);
  }
  mapper.kill('SIGKILL');
  await exited(mapper);
  if (!fs.existsSync(file)) throw new Error('the killed mapper left no pipe file');
}

// CPU milliseconds per second of a process that loads the add-on and waits.
async function idleCpu(bin, pipeDir, seconds) {
  const script = `
    require(${JSON.stringify(path.join(bin, 'VornHID_JSAPI.node'))});
    setTimeout(() => {
      const start = process.cpuUsage();
      setTimeout(() => {
        const u = process.cpuUsage(start);
        process.stdout.write(String((u.user + u.system) / 1000));
        process.exit(0);
      }, ${seconds * 1000});
    }, 200);`;
  const child = track(spawn(process.execPath, ['-e', script], { env: environment(pipeDir), stdio: ['ignore', 'pipe', 'inherit'] }));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await exited(child);
  const ms = Number(out);
  if (child.exitCode !== 0 || !Number.isFinite(ms)) throw new Error(`the add-on process failed (${child.exitCode}): ${out}`);
  return ms / seconds;
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { min: v[0], median, max: v[v.length - 1] };
}
const show = ({ min, median, max }, digits = 2) => `min ${min.toFixed(digits)}  median ${median.toFixed(digits)}  max ${max.toFixed(digits)}`;

async function main() {
  const { seconds, rounds, bins } = parseArgs(process.argv.slice(2));
  for (const bin of bins)
    for (const p of ['mapper', 'VornHID_JSAPI.node'])
      if (!fs.existsSync(path.join(bin, p))) throw new Error(`missing ${path.join(bin, p)}`);
  const cases = ['empty folder', 'stale pipe file'];
  const results = bins.map(() => cases.map(() => []));  // [bin][case] → ms of CPU per second
  for (let round = 0; round < rounds; round++) {
    for (const [b, bin] of bins.entries()) {
      for (const [c, name] of cases.entries()) {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-idle-'));
        try {
          fs.chmodSync(dir, 0o700);
          if (name === 'stale pipe file') await leaveStaleFile(bin, dir);
          results[b][c].push(await idleCpu(bin, dir, seconds));
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
      }
    }
  }
  console.log(`add-on loaded, idle for ${seconds} s, ${rounds} rounds: CPU ms per second`);
  for (const [b, bin] of bins.entries()) {
    console.log(`build ${b + 1}: ${bin}`);
    for (const [c, name] of cases.entries()) console.log(`  ${name.padEnd(16)} ${show(stats(results[b][c]))}`);
  }
  for (let b = 1; b < bins.length; b++)
    for (const [c, name] of cases.entries()) {
      const ratios = results[0][c].map((v, r) => v / results[b][c][r]);
      console.log(`ratio build 1 / build ${b + 1}, ${name.padEnd(16)} ${show(stats(ratios), 1)}`);
    }
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
