// What keeps the event loop alive, the exit hook, and exceptions thrown by event functions:
// each case in a Node process of its own against one simulator.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startSimulator, runNode, sleep } = require('./sim-helpers');

let sim;
test.before(async () => { sim = await startSimulator(); });
test.after(async () => { await sim.stop(); });

const env = () => ({ VORN_SIM: sim.dir });
// The child prints one line per device-map event: the number of devices.
const OPEN_AND_COUNT = `
  const addon = require(process.env.VORN_ADDON);
  addon.OpenDevices();
  addon.CB_DeviceChange((m) => console.log('devices ' + Object.keys(m).length));`;

test('a script that opens the devices receives events until it closes them, then exits', async () => {
  let unplugged;
  const r = await runNode(`${OPEN_AND_COUNT}
    addon.CB_PartChange((m) => {
      const n = Object.keys(m).length;
      console.log('parts ' + n);
      if (n === 3 && process.seenAll) { console.log('closing'); addon.CloseDevices(); }
      if (n === 4) process.seenAll = true;
    });`, {
    env: env(),
    onLine(line) {
      // No timer keeps the child alive: only the open devices do, until the unplug makes it close them.
      if (line === 'parts 4' && !unplugged) unplugged = sleep(300).then(() => sim.ctl({ cmd: 'unplug', device: 'grip' }));
    },
  });
  await unplugged;  // the plug after the unplug, however soon the child ended
  sim.ctl({ cmd: 'plug', device: 'grip' });
  assert.equal(r.code, 0, r.stderr);
  assert.ok(unplugged, r.stdout);
  assert.match(r.stdout, /parts 4\n(.|\n)*parts 3\nclosing\n/);
});

test('the exit hook closes the devices on process.exit() and on a natural exit', async (t) => {
  const witness = path.join(sim.dir, 'exit-witness.txt');
  t.after(() => fs.rmSync(witness, { force: true }));
  const run = async (script) => {
    fs.rmSync(witness, { force: true });
    const r = await runNode(`const hooks = require(process.env.VORN_HOOKS);\n${script}`,
                            { env: { ...env(), VORN_EXIT_WITNESS: witness } });
    return { ...r, witness: fs.existsSync(witness) ? fs.readFileSync(witness, 'utf8').trim() : '' };
  };
  // Without the add-on nothing closes them: the witness sees them open.
  const control = await run(`hooks.OpenDevicesDirectly(); process.exit(0);`);
  assert.match(control.witness, /^open devices: [1-9]/, control.stderr);

  const exited = await run(`${OPEN_AND_COUNT.replace('console.log', '(m) && console.log')}
    setTimeout(() => process.exit(3), 300);`);
  assert.equal(exited.code, 3, exited.stderr);
  assert.equal(exited.witness, 'open devices: 0');

  // Opened past the add-on, so nothing of the add-on keeps the loop alive: a natural exit.
  const natural = await run(`require(process.env.VORN_ADDON); hooks.OpenDevicesDirectly();`);
  assert.equal(natural.code, 0, natural.stderr);
  assert.equal(natural.witness, 'open devices: 0');
});

test('an exception thrown by an event function reaches uncaughtException; later events still come', async () => {
  let unplugged;
  const r = await runNode(`${OPEN_AND_COUNT}
    let n = 0;
    process.on('uncaughtException', (e) => console.log('caught ' + e.message));
    addon.CB_PartChange(() => { if (++n === 1) throw new Error('first'); console.log('part change ' + n); if (n === 2) addon.CloseDevices(); });
    setTimeout(() => addon.Request_CB_Data('x'), 200);`, {
    env: env(),
    onLine(line) {
      if (line === 'caught first') unplugged = sleep(100).then(() => sim.ctl({ cmd: 'unplug', device: 'panel' }));
    },
  });
  await unplugged;
  sim.ctl({ cmd: 'plug', device: 'panel' });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /caught first\n(.|\n)*part change 2\n/);
});

test('an exception nobody handles ends the process, and the devices are closed', async (t) => {
  const witness = path.join(sim.dir, 'exit-witness-2.txt');
  t.after(() => fs.rmSync(witness, { force: true }));
  const r = await runNode(`require(process.env.VORN_HOOKS);
    const addon = require(process.env.VORN_ADDON);
    addon.OpenDevices();
    addon.CB_DeviceChange(() => { throw new Error('nobody catches this'); });`,
  { env: { ...env(), VORN_EXIT_WITNESS: witness } });
  assert.equal(r.code, 1);
  assert.match(r.stderr, /nobody catches this/);
  assert.equal(fs.readFileSync(witness, 'utf8').trim(), 'open devices: 0');
});

test('with the devices closed, a delivery already waiting keeps the script running until it is made', async () => {
  for (const [what, script, expected] of [
    ['CB_PartChange', `addon.CB_PartChange((m) => console.log(JSON.stringify(m)));`, /^\{\}$/],
    ['CB_DeviceChange', `addon.CB_DeviceChange((m) => console.log(JSON.stringify(m)));`, /^\{\}$/],
    ['CLS_CB_DeviceChange', `addon.CLS_CB_DeviceChange((m) => console.log(JSON.stringify(m)));`, /^\{\}$/],
    ['Monitor_CB_MonitorChange', `addon.Monitor_CB_MonitorChange((l) => console.log(JSON.stringify(l)));`, /^\[.*\]$/],
    ['a wake-up before CloseDevices',
     `addon.OpenDevices(); addon.CB_PartChange((m) => console.log('parts ' + typeof m)); addon.CloseDevices();`,
     /^parts object$/],
  ]) {
    // runNode fails on a child that does not end by itself.
    const r = await runNode(`const addon = require(process.env.VORN_ADDON); ${script}`, { env: env() });
    assert.equal(r.code, 0, `${what}: ${r.stderr}`);
    assert.match(r.stdout.trim(), expected, what);
  }
});

test('a worker cannot load the add-on; the process and the add-on of the main thread go on', async () => {
  const r = await runNode(`
    const { Worker } = require('worker_threads');
    const inWorker = () => new Promise((resolve) => {
      const worker = new Worker(\`const { parentPort } = require('worker_threads');
        try { require(process.env.VORN_ADDON); parentPort.postMessage('loaded'); }
        catch (e) { parentPort.postMessage(e.constructor.name + ': ' + e.message); }\`, { eval: true });
      worker.once('message', (m) => console.log('worker ' + m));
      worker.once('exit', resolve);
    });
    (async () => {
      await inWorker();
      const addon = require(process.env.VORN_ADDON);
      await inWorker();
      addon.CB_PartChange((m) => console.log('main ' + JSON.stringify(m)));
      setTimeout(() => {}, 300);
    })();`, { env: env() });
  assert.equal(r.code, 0, r.stderr);
  const refused = 'worker Error: VornHID_JSAPI runs on the main thread only: it cannot be loaded in a worker';
  assert.deepEqual(r.stdout.trim().split('\n'), [refused, refused, 'main {}']);
});
