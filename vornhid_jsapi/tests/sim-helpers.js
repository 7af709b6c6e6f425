// Shared by the add-on's JavaScript tests: where the built programs are (VORN_BUILD_DIR, the
// build folder, absolute or from the top of the tree; build by default), a device simulator
// per test file, bounded waits and child Node processes. The tests' own limits (waits, child
// time-outs) stretch by VORN_TEST_TIME_SCALE, a factor (1 when unset), as those of the C++
// suites do; a limit only ends a wait for what never comes.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const top = path.join(__dirname, '..', '..');
const BIN = path.join(path.resolve(top, process.env.VORN_BUILD_DIR || 'build'), 'bin');
// The examples of docs/ and scripts/demo.sh run what build/bin holds.
const PLAIN_BUILD = BIN === path.join(top, 'build', 'bin');
const ADDON = path.join(BIN, 'VornHID_JSAPI.node');
const HOOKS = path.join(BIN, 'VornAddonTestHooks.node');
const DEVSIM = path.join(BIN, 'vorn-devsim');
const SCENARIO = path.join(__dirname, 'data', 'events.json');

const TIME_SCALE = (() => {
  const text = process.env.VORN_TEST_TIME_SCALE;
  if (text === undefined || text === '') return 1;
  const factor = Number(text);
  if (!(factor > 0 && Number.isFinite(factor))) throw new Error(`VORN_TEST_TIME_SCALE is no positive number: "${text}"`);
  return factor;
})();

// A limit of the tests, in ms, stretched by VORN_TEST_TIME_SCALE.
function limit(ms) {
  return Math.ceil(ms * TIME_SCALE);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(what, predicate, timeoutMs = 20000) {  // a ceiling for loaded sanitizer runs
  const until = Date.now() + limit(timeoutMs);
  for (;;) {
    if (predicate()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Holds the event-loop thread until predicate() holds, so that library events pile up before
// the loop turns.
function blockLoopUntil(what, predicate, timeoutMs = 20000) {
  const until = Date.now() + limit(timeoutMs);
  const cell = new Int32Array(new SharedArrayBuffer(4));
  while (!predicate()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    Atomics.wait(cell, 0, 0, 2);
  }
}

// A simulator serving a fresh folder; ctl() carries out one control command.
async function startSimulator(scenario = SCENARIO) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-'));
  const child = spawn(DEVSIM, ['--dir', dir, '--scenario', scenario], { stdio: 'inherit' });
  await waitFor('the simulator socket', () => fs.existsSync(path.join(dir, 'devsim.sock')));
  return {
    dir,
    ctl(command) {
      const out = execFileSync(DEVSIM, ['ctl', '--dir', dir, JSON.stringify(command)]);
      return JSON.parse(out.toString());
    },
    pathOf(name) {
      return this.ctl({ cmd: 'list' }).devices.find((d) => d.name === name).path;
    },
    async stop() {
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await gone;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Runs a Node script in a child process; resolves with its exit code and output. Lines the
// child prints are also handed to onLine as they come, with the child (to signal it).
function runNode(script, { env = {}, timeoutMs = 30000, onLine } = {}) {  // a ceiling for loaded sanitizer runs
  timeoutMs = limit(timeoutMs);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script], {
      env: { ...process.env, ...env, VORN_ADDON: ADDON, VORN_HOOKS: HOOKS },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '', stderr = '', pending = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`child did not end within ${timeoutMs} ms; output:\n${stdout}\n${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        if (onLine) onLine(line, child);
      }
    });
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// Runs a program at the top of the checkout in a process group of its own; resolves with its
// exit, its output and whether a process of the group outlived it (leftOver).
function runInGroup(program, args, { env = {}, timeoutMs = 60000 } = {}) {
  timeoutMs = limit(timeoutMs);
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, {
      cwd: top, detached: true, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '', stderr = '';
    const timer = setTimeout(() => {
      process.kill(-child.pid, 'SIGKILL');
      reject(new Error(`${program} did not end within ${timeoutMs} ms:\n${stdout}\n${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      let leftOver = true;
      try {
        process.kill(-child.pid, 0);
      } catch (e) {
        leftOver = e.code !== 'ESRCH';
      }
      resolve({ code, signal, stdout, stderr, leftOver });
    });
  });
}

module.exports = { BIN, PLAIN_BUILD, ADDON, HOOKS, DEVSIM, SCENARIO, limit, sleep, waitFor, blockLoopUntil, startSimulator, runNode, runInGroup };
