// examples/map-device.js against the simulator: it lists the devices, maps the one chosen onto
// vJoy through its curve, and Ctrl-C (SIGINT) ends mapping, mapper and itself; a start that
// fails ends it, and two of them never cross.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const { BIN, PLAIN_BUILD, startSimulator, waitFor } = require('./sim-helpers');

const top = path.join(__dirname, '..', '..');
const EXAMPLE = path.join(top, 'examples', 'map-device.js');
// Written for the plain build, the example would only run it again.
const plain = { skip: !PLAIN_BUILD && 'the example runs the plain build (build/bin)' };

// Starts the example in a process group of its own, collecting its output.
function start(args, env) {
  const child = spawn(process.execPath, [EXAMPLE, ...args], { env: { ...process.env, ...env }, detached: true,
    stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => (run.stdout += chunk));
  child.stderr.on('data', (chunk) => (run.stderr += chunk));
  run.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  run.ended.then((end) => (run.end = end));
  return run;
}

function groupGone(pid) {
  try {
    process.kill(-pid, 0);
    return false;
  } catch (e) {
    return e.code === 'ESRCH';
  }
}

test('map-device lists the devices, maps the chosen one through its curve, and SIGINT ends it cleanly', plain, async (t) => {
  const sim = await startSimulator(path.join(top, 'tools', 'scenarios', 'demo.json'));
  const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-map-device-pipes-'));
  t.after(async () => {
    await sim.stop();
    fs.rmSync(pipes, { recursive: true, force: true });
  });
  const env = { VORN_SIM: sim.dir, VORN_PIPE_DIR: pipes };
  sim.ctl({ cmd: 'vjoy', op: 'install' });
  execFileSync(path.join(BIN, 'vJoyConfig'), ['1', '-f', '-a', 'X', 'Y', '-b', '8'], { env: { ...process.env, ...env } });

  const list = start([], env);
  assert.equal((await list.ended).code, 0, list.stderr);
  const stick = sim.pathOf('stick');
  const entry = list.stdout.split('\n').findIndex((l) => l.trim() === stick);
  assert.ok(entry > 0, list.stdout);
  const number = list.stdout.split('\n')[entry - 1].match(/^(\d+): Vorn Stick \(1a2b:0101, /);
  assert.ok(number, list.stdout);

  const kept = path.join(pipes, 'kept.xml');
  const map = start([number[1], '--curvature', '0', '--deadzone', '0', '--save', kept], env);
  t.after(() => {
    if (!groupGone(map.child.pid)) process.kill(-map.child.pid, 'SIGKILL');
  });
  await waitFor('mapping to start', () => map.stdout.includes('mapping; Ctrl-C ends it'), 20000);
  assert.match(map.stdout, /^mapper: \[INFO\] Start mapping!$/m);
  assert.match(fs.readFileSync(kept, 'utf8'), /curve_type="S"/);

  const position = () => sim.ctl({ cmd: 'vjoy', op: 'position', id: 1 }).position;
  // A straight S curve: the stick's full travel is vJoy's, its middle vJoy's middle.
  for (const [value, want] of [[0, 0], [65535, 32767], [32767, 16383]]) {
    sim.ctl({ cmd: 'axis', device: 'stick', index: 0, value });
    await waitFor(`vJoy axis X at ${want}`, () => { const p = position(); return p && p.wAxisX === want; }, 10000);
  }
  sim.ctl({ cmd: 'button', device: 'stick', index: 2, pressed: true });
  await waitFor('vJoy button 3 held', () => (position().lButtons & 4) !== 0, 10000);
  sim.ctl({ cmd: 'button', device: 'stick', index: 2, pressed: false });
  await waitFor('vJoy button 3 let go', () => (position().lButtons & 4) === 0, 10000);

  // Ctrl-C reaches the whole foreground group: the example and everything it started.
  process.kill(-map.child.pid, 'SIGINT');
  const { code, signal } = await map.ended;
  assert.equal(signal, null, map.stdout);
  assert.equal(code, 0, `${map.stdout}\n${map.stderr}`);
  assert.match(map.stdout, /^mapping ended \(mapper: 0\)$/m);
  await waitFor('mapper to be gone', () => sim.ctl({ cmd: 'vjoy', op: 'state' }).devices['1'].owner === 0, 5000);
  assert.ok(groupGone(map.child.pid), 'a process of the example is still running');
});

// A simulator with the demo's devices, vJoy devices 1 and 2 set up (unless vjoy is false), and
// a pipe folder of the test's own.
async function world(t, { vjoy = true } = {}) {
  const sim = await startSimulator(path.join(top, 'tools', 'scenarios', 'demo.json'));
  const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-map-device-pipes-'));
  const runs = [];
  t.after(async () => {
    for (const run of runs) if (!groupGone(run.child.pid)) process.kill(-run.child.pid, 'SIGKILL');
    await sim.stop();
    fs.rmSync(pipes, { recursive: true, force: true });
  });
  const env = { VORN_SIM: sim.dir, VORN_PIPE_DIR: pipes };
  if (vjoy) {
    sim.ctl({ cmd: 'vjoy', op: 'install' });
    for (const id of ['1', '2'])
      execFileSync(path.join(BIN, 'vJoyConfig'), [id, '-f', '-a', 'X', 'Y', '-b', '8'], { env: { ...process.env, ...env } });
  }
  const map = (name, vjoyId) => {
    const run = start([sim.pathOf(name), '--vjoy', String(vjoyId), '--curvature', '0', '--deadzone', '0'], env);
    run.name = name;
    run.vjoy = vjoyId;
    runs.push(run);
    return run;
  };
  // The device's X moved to its full travel (or 0) shows on that vJoy device's X.
  const follows = async (run, value) => {
    const vjoyId = run.vjoy;
    sim.ctl({ cmd: 'axis', device: run.name, index: 0, value });
    const want = value === 65535 ? 32767 : 0;
    await waitFor(`vJoy ${vjoyId} X at ${want}`, () => {
      const p = sim.ctl({ cmd: 'vjoy', op: 'position', id: vjoyId }).position;
      return p && p.wAxisX === want;
    }, 10000);
  };
  return { sim, map, follows };
}

async function endsAtSigint(run) {
  process.kill(-run.child.pid, 'SIGINT');
  const { code } = await run.ended;
  assert.equal(code, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /^mapping ended \(mapper: 0\)$/m);
}

// Ends by itself: its exit code.
async function endsAlone(run) {
  await waitFor(`map-device of the ${run.name} to end`, () => run.end, 20000);
  return run.end.code;
}

// The one that cannot map says that another mapping runs and ends with mapper's status, 1.
async function endsAsSecond(run) {
  const code = await endsAlone(run);
  assert.equal(code, 1, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stderr, /^mapper: pipe \S+\/VornMapIn already has a server$/m);
  assert.match(run.stderr, /another mapping runs/);
  assert.doesNotMatch(run.stdout, /Ctrl-C ends it|\[INFO\] Start mapping!/);
}

test('map-device whose start fails says so and ends with a non-zero status', plain, async (t) => {
  const { map } = await world(t, { vjoy: false });
  const run = map('stick', 1);
  const code = await endsAlone(run);
  assert.equal(code, 1, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stderr, /^map-device: mapping did not start: .+/m);
  assert.doesNotMatch(run.stdout, /Ctrl-C ends it/);
  assert.match(run.stdout, /^mapping ended \(mapper: 0\)$/m);
});

test('a second map-device started once the first maps ends, and the first maps on untouched', plain, async (t) => {
  const { map, follows } = await world(t);
  const first = map('stick', 1);
  await waitFor('the first to map', () => first.stdout.includes('mapping; Ctrl-C ends it'), 20000);
  const second = map('throttle', 2);
  await endsAsSecond(second);
  await follows(first, 65535);
  await follows(first, 0);
  await endsAtSigint(first);
});

test('two map-device started together never cross: one maps its own device, the other ends', plain, async (t) => {
  const { map, follows } = await world(t);
  // Both load the add-on and wait for a mapper before either one's mapper serves.
  const runs = [map('stick', 1), map('throttle', 2)];
  await waitFor('one to map', () => runs.some((r) => r.stdout.includes('mapping; Ctrl-C ends it')), 20000);
  const winner = runs.find((r) => r.stdout.includes('mapping; Ctrl-C ends it'));
  const other = runs.find((r) => r !== winner);
  await endsAsSecond(other);
  assert.doesNotMatch(winner.stdout, /mapping ended/);
  // Its own device onto its own vJoy device, through the mapper it started.
  await follows(winner, 65535);
  await follows(winner, 0);
  await endsAtSigint(winner);
});
