// The factory-test waveforms and the monitors (simulated displays of a VORN_SIM folder)
// through JavaScript.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { ADDON, DEVSIM, HOOKS, limit, runNode, waitFor } = require('./sim-helpers');

const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-mon-'));
process.env.VORN_SIM = sim;
const addon = require(ADDON);

test.after(() => {
  addon.Monitor_Close();
  fs.rmSync(sim, { recursive: true, force: true });
});

function ctl(command) {
  return JSON.parse(execFileSync(DEVSIM, ['ctl', '--dir', sim, JSON.stringify(command)]).toString());
}

const setting = (over) => ({ Mode: 0, MaxTorque: 1000, MinTorque: 0, MaxPosition: 1000, MinPosition: 0,
                             Cycle: 100, Enable: [true, true], ...over });

test('TEST_SetSetting: the enable list fills the four flags, extra entries ignored', () => {
  // Channel 1 has never been enabled in this process, so it still reads as off.
  assert.deepEqual(addon.TEST_SetSetting(setting({ Enable: [true, false] })), { Error: 0 });
  let data = addon.TEST_GetOutput(0, 25).Data;
  assert.equal(data[0].ChannelEnable, true);
  assert.equal(data[0].Torque, 1000);
  assert.equal(data[1].ChannelEnable, false);
  assert.equal(data[1].Torque, 0);

  addon.TEST_SetSetting(setting({ Enable: [0, 'on', true, true, false, true] }));
  data = addon.TEST_GetOutput(0, 25).Data;
  assert.deepEqual([data[0].ChannelEnable, data[1].ChannelEnable], [false, true]);
  assert.equal(data[1].Torque, 1000);
});

test('TEST_SetSetting: an Enable array counts by its length, another object by its own names', () => {
  const huge = [];
  huge.length = 2 ** 32 - 1;
  huge[1] = true;
  const enabled = () => addon.TEST_GetOutput(0, 25).Data.map((c) => c.ChannelEnable);
  for (const [what, Enable, expected] of [
    ['a hole first', [, true], [false, true]],
    ['a hole first, length 2^32-1', huge, [false, true]],
    ['an object', { 0: true, 1: true }, [true, true]],
    // One own name: only index 0 is read.
    ['an object without index 0', { 1: true }, [false, false]],
  ]) {
    assert.deepEqual(addon.TEST_SetSetting(setting({ Enable })), { Error: 0 });
    assert.deepEqual(enabled(), expected, what);
  }
});

test('TEST_GetOutput: the triangle over one cycle, on torque and on position', () => {
  const table = [[0, 500], [25, 1000], [50, 500], [75, 0], [100, 500], [10, 700], [60, 300]];
  for (const mode of [0, 2]) {
    addon.TEST_SetSetting(setting({ Mode: mode }));
    for (const [time, value] of table) {
      const r = addon.TEST_GetOutput(null, time);
      assert.equal(r.Error, 0);
      assert.equal(r.Data.length, 2);
      for (const c of r.Data) {
        assert.deepEqual(Object.keys(c), ['ChannelEnable', 'Torque', 'TorqueEnable', 'Position', 'PositionEnable']);
        assert.equal(c.ChannelEnable, true);
        assert.equal(c.TorqueEnable, mode === 0);
        assert.equal(c.PositionEnable, mode === 2);
        assert.equal(mode === 0 ? c.Torque : c.Position, value, `mode ${mode} time ${time}`);
      }
    }
  }
  // The time is the second argument: a lone first argument leaves it undefined.
  addon.TEST_SetSetting(setting());
  assert.notEqual(addon.TEST_GetOutput(25).Data[0].Torque, 1000);
  assert.deepEqual(addon.TEST_GetOutput(25), addon.TEST_GetOutput(0, undefined));
  assert.deepEqual(addon.TEST_GetLastError(), { ErrorMessage: '' });
});

test('TEST_SetSetting: limits keep their 32-bit two\'s-complement form', () => {
  // Equal limits give a constant waveform, so the output shows the stored limit itself.
  for (const [limit, torque] of [[-1, 4294967295], [-1073741824, 3221225472], [3221225472, 3221225472],
                                 [2 ** 32 + 512, 512]]) {
    addon.TEST_SetSetting(setting({ MaxTorque: limit, MinTorque: limit }));
    assert.equal(addon.TEST_GetOutput(0, 30).Data[0].Torque, torque, String(limit));
  }
  assert.throws(() => addon.TEST_SetSetting(setting({ Enable: undefined })), TypeError);  // the host's own error
});

const LEFT = { name: 'DISPLAY1', adapter: 'Vorn Simulated Graphics', device_key: '\\Sim\\Monitor\\0000',
               orientation: 0, left: 0, top: 0, right: 1920, bottom: 1080 };
const RIGHT = { name: 'DISPLAY2', adapter: 'Vorn Simulated Graphics', device_key: '\\Sim\\Monitor\\0001',
                orientation: 1, left: 1920, top: -200, right: 3000, bottom: 1720 };

test('the monitor channel: lists from the watcher, GetMonitor and changes made by ctl', async () => {
  ctl({ cmd: 'display-set', monitors: [LEFT, RIGHT], topology: 4 });
  const lists = [];
  assert.deepEqual(addon.Monitor_CB_MonitorChange((list) => lists.push(list)), { Error: 0 });
  assert.deepEqual(addon.Monitor_Open(), { Error: 0 });
  await waitFor('the first list', () => lists.some((l) => l.length === 2));
  const list = lists.find((l) => l.length === 2);
  assert.deepEqual(Object.keys(list[0]),
                   ['id', 'driveName', 'direction', 'mode', 'left', 'top', 'right', 'bottom', 'width', 'height']);
  assert.deepEqual(list[1], { id: '001', driveName: 'Vorn Simulated Graphics', direction: 'portrait', mode: 'extend',
                              left: 1920, top: -200, right: 3000, bottom: 1720, width: 1080, height: 1920 });
  assert.equal(list[0].direction, 'landscape');

  // A change written by another process reaches the callback.
  let seen = lists.length;
  ctl({ cmd: 'display-set', monitors: [RIGHT], topology: 8 });
  await waitFor('the changed list', () => lists.slice(seen).some((l) => l.length === 1 && l[0].mode === 'external'));

  seen = lists.length;
  ctl({ cmd: 'display-set', monitors: [] });
  await waitFor('the empty list', () => lists.slice(seen).some((l) => Array.isArray(l) && l.length === 0));

  // GetMonitor's list arrives in a later loop iteration, not during the call.
  ctl({ cmd: 'display-set', monitors: [LEFT] });
  await waitFor('the one-monitor list', () => lists.at(-1).length === 1);
  seen = lists.length;
  assert.deepEqual(addon.Monitor_GetMonitor(), { Error: 0 });
  assert.equal(lists.length, seen);
  await waitFor('the list of GetMonitor', () => lists.length > seen);
  assert.equal(lists.at(-1)[0].id, '000');

  // A new registrar receives every later list; the old one nothing more.
  const second = [];
  const before = lists.length;
  addon.Monitor_CB_MonitorChange((l) => second.push(l));
  await waitFor('the list for the new function', () => second.length > 0);
  assert.equal(lists.length, before);
  assert.deepEqual(addon.Monitor_Close(), { Error: 0 });
  assert.deepEqual(addon.Monitor_GetLastErr(), { ErrorMessage: '' });
});

test('IdentifyMonitor shows each id; SetMonitor changes nothing', async () => {
  ctl({ cmd: 'display-set', monitors: [LEFT, RIGHT], topology: 4 });
  assert.deepEqual(addon.Monitor_SetMonitor(1, 'x', {}), { Error: 0 });
  // The library's clock moves only when told here, so however slow the machine (every ctl
  // is a process of its own), the overlay's time is the one given.
  const hooks = require(HOOKS);
  hooks.SetManualClock(1000);
  try {
    assert.deepEqual(addon.Monitor_IdentifyMonitor(50), { Error: 0 });  // its argument is ignored
    const overlay = () => ctl({ cmd: 'display-get' }).overlay;
    const texts = () => overlay().texts.map((t) => t.text).sort();
    await waitFor('the ids on screen', () => texts().length === 2, 20000);
    assert.deepEqual(texts(), ['ID:000', 'ID:001']);
    // Shown for 3000 ms, not for the 50 given: drawn again once exactly that much has passed
    // (the second draw from now looked at the clock after the move), then erased.
    hooks.AdvanceManualClock(3000);
    const draws = overlay().draws;
    await waitFor('two more draws', () => overlay().draws > draws + 1, 20000);
    assert.equal(overlay().clears, 0);
    hooks.AdvanceManualClock(1);
    await waitFor('the ids erased', () => overlay().clears === 1, 20000);
    assert.deepEqual(texts(), []);
    assert.deepEqual(addon.Monitor_Close(), { Error: 0 });
    assert.equal(overlay().clears, 1);
  } finally {
    hooks.ClearManualClock();
  }
});

test('a script exits once it closes the monitors; an open watcher keeps it running', async () => {
  // Each script has done its part once the list of both monitors has come.
  const script = (close) => `const a = require(process.env.VORN_ADDON);
    a.Monitor_CB_MonitorChange((l) => {
      console.log('list', l.length);
      if (l.length === 2) setImmediate(() => { ${close ? 'a.Monitor_Close();' : ''} console.log('done'); });
    });
    a.Monitor_Open();`;
  const closed = await runNode(script(true), { env: { VORN_SIM: sim } });
  assert.equal(closed.code, 0, closed.stderr);
  assert.match(closed.stdout, /list 2\n[^]*done/);
  // Still running a while after it would have ended.
  const kept = await runNode(script(false), {
    env: { VORN_SIM: sim },
    onLine(line, child) { if (line === 'done') setTimeout(() => child.kill('SIGTERM'), limit(1000)); },
  });
  assert.equal(kept.signal, 'SIGTERM', `${kept.stdout}\n${kept.stderr}`);
});
