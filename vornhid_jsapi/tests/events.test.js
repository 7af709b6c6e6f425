// The VornHID event channels against the real library on the device simulator.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ADDON, HOOKS, startSimulator, sleep, waitFor, blockLoopUntil } = require('./sim-helpers');

let sim, hooks, addon;
const paths = {};
const seen = { parts: [], devices: [], order: [] };  // order: [kind, map] of both, 'p' or 'd'
const onParts = (m) => { seen.parts.push(m); seen.order.push(['p', m]); };
const onDevices = (m) => { seen.devices.push(m); seen.order.push(['d', m]); };
const lastParts = () => seen.parts[seen.parts.length - 1] || {};
const lastDevices = () => seen.devices[seen.devices.length - 1] || {};
const PARTS = { stick: 2, throttle: 2, panel: 1, grip: 1 };
const allPartsKnown = () => Object.entries(PARTS).every(([name, n]) =>
  lastParts()[paths[name]] && Object.keys(lastParts()[paths[name]]).length === n);

test.before(async () => {
  sim = await startSimulator();
  process.env.VORN_SIM = sim.dir;
  for (const name of ['stick', 'throttle', 'panel', 'grip', 'pedals']) paths[name] = sim.pathOf(name);
  hooks = require(HOOKS);
  addon = require(ADDON);
  addon.OpenDevices();
  addon.CB_DeviceChange(onDevices);
  addon.CB_PartChange(onParts);
  await waitFor('every part', allPartsKnown);
});

test.after(async () => {
  hooks.ClearManualClock();
  addon.CloseDevices();
  await sim.stop();
});

test('part and device maps reach JavaScript with their keys in order', async () => {
  const parts = lastParts();
  assert.deepEqual(Object.keys(parts), Object.values(paths).filter((p) => p !== paths.pedals).sort());
  assert.deepEqual(Object.keys(parts[paths.stick]), ['48641', '48656']);
  const part = parts[paths.stick]['48641'];
  assert.deepEqual(Object.keys(part), ['handle', 'type', 'serial_number', 'device_mode', 'firmware_complete',
    'use_count', 'hardware_version', 'firmware_version', 'axis_data', 'axis_raw_data']);
  assert.equal(part.handle, paths.stick);
  assert.equal(part.type, 0xBE01);
  assert.equal(part.serial_number, '112233445566778899AABBCC');
  assert.equal(part.firmware_complete, true);
  assert.equal(part.hardware_version, '1.0A');
  assert.equal(part.firmware_version, '2.03');
  assert.equal(part.axis_data.length, 5);
  assert.equal(part.axis_raw_data.length, 7);

  const devices = lastDevices();
  assert.deepEqual(Object.keys(devices), Object.values(paths).sort());
  const stick = devices[paths.stick];
  assert.deepEqual(Object.keys(stick), ['handle', 'online_time', 'str_guid_instance', 'path', 'port_and_hub',
    'pid', 'vid', 'product_name', 'vendor_name', 'axis_number', 'button_number', 'cap_number', 'hide_status',
    'axis_calibration_status', 'axis_calibration_rightful', 'axis_calibration_respond']);
  assert.ok(stick.handle !== 0);
  assert.equal(stick.path, paths.stick);
  assert.equal(stick.vid, 0x1A2B);
  assert.equal(stick.pid, 0x0101);
  assert.equal(stick.vendor_name, 'Brantel');
  assert.equal(stick.product_name, 'Vorn Stick');
  assert.equal(stick.port_and_hub, 'Port_#0002.Hub_#0001');
  assert.equal(stick.button_number, 29);
  assert.match(stick.str_guid_instance, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
  assert.equal(stick.axis_calibration_respond.length, 8);
  assert.equal(devices[paths.pedals].handle, 0);  // a game controller only
  assert.equal(devices[paths.pedals].vid, 0x0F0E);
});

test('maps keyed by device path define every path as an own property, inherited names too', () => {
  const names = ['__proto__', 'constructor', 'toString'];
  for (const [what, object, field] of [['parts', hooks.PartMapToJs(names), (v) => v['48641'].serial_number],
                                       ['devices', hooks.DeviceMapToJs(names), (v) => v.path]]) {
    assert.equal(Object.getPrototypeOf(object), Object.prototype, what);
    assert.deepEqual(Object.keys(object), names, what);
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(object, name);
      assert.ok(d.writable && d.enumerable && d.configurable, `${what} ${name}`);
      assert.equal(field(d.value), name, `${what} ${name}`);
    }
  }
});

test('an unplug gives the part change, then the device change; a plug brings both back', async () => {
  const from = seen.order.length;
  sim.ctl({ cmd: 'unplug', device: 'grip' });
  await waitFor('the device map without the grip', () => !(paths.grip in lastDevices()));
  // Other changes may come between (answers of the devices); the grip leaves the parts first.
  const since = seen.order.slice(from);
  const without = (kind) => since.findIndex(([k, m]) => k === kind && !(paths.grip in m));
  assert.ok(without('p') >= 0 && without('p') < without('d'), since.map(([k]) => k).join(''));
  assert.equal(paths.grip in lastParts(), false);
  sim.ctl({ cmd: 'plug', device: 'grip' });
  await waitFor('the grip again', () => allPartsKnown() && paths.grip in lastDevices());
});

test('two part maps before the loop turns give one call with the second', async () => {
  const calls = [];
  let inFirstRun;  // the calls made by the loop turn that made the first
  addon.CB_PartChange((m) => {  // the current map, pending
    if (calls.push(m) === 1) setImmediate(() => { inFirstRun = calls.length; });
  });
  sim.ctl({ cmd: 'unplug', device: 'panel' });
  // A second map while the loop stands: VornHID drops a device's record only once it has
  // handed over the part map without it.
  blockLoopUntil('VornHID to drop the panel', () => !hooks.HidDevicePaths().includes(paths.panel));
  await waitFor('the part change', () => inFirstRun !== undefined);
  assert.equal(inFirstRun, 1);
  assert.equal(paths.panel in calls[0], false);
  assert.equal(paths.stick in calls[0], true);
  const received = calls.length;
  addon.CB_PartChange(onParts);
  sim.ctl({ cmd: 'plug', device: 'panel' });
  await waitFor('the panel again', allPartsKnown);
  assert.equal(calls.length, received);  // only the function registered last receives part changes
});

test('raw reports are decoded by part type, de-duplicated and sent again on request', async () => {
  const reports = [];
  addon.CB_Data((r) => reports.push(r));
  const send = (device, hex) => sim.ctl({ cmd: 'report', device, bytes: hex });
  // The next report, alone. A device's reports reach the add-on in the order sent, so one that
  // comes shows that those sent before it gave nothing more; a pause before sending it lets the
  // loop turn, so that a wrong delivery of those would not merge into it.
  const pause = () => sleep(100);
  let taken = 0;
  const next = async (what) => {
    await waitFor(what, () => reports.length > taken);
    assert.equal(reports.length, taken + 1, what);
    return reports[taken++];
  };

  send('stick', '010500001003341' + '2FFFF0080');
  const stick = await next('the stick report');
  assert.deepEqual(Object.keys(stick), ['handle', 'Data']);
  assert.equal(stick.handle, paths.stick);
  assert.deepEqual(Object.keys(stick.Data), ['48641', '48656']);
  assert.equal(stick.Data['48641'], stick.Data['48656']);  // one object under both keys
  const fields = stick.Data['48641'];
  assert.deepEqual(Object.keys(fields), [...Array(29).keys()].map((n) => `button${n}`).concat(['hat', 'axis_x', 'axis_y', 'axis_rz']));
  assert.equal(fields.button0, true);
  assert.equal(fields.button1, false);
  assert.equal(fields.button2, true);
  assert.equal(fields.button28, true);
  assert.deepEqual([fields.hat, fields.axis_x, fields.axis_y, fields.axis_rz], [3, 0x1234, 0xFFFF, 0x8000]);

  send('stick', '0105000010033412FFFF0080');  // the same bytes again: nothing
  await pause();
  send('stick', '0101000010033412FFFF0080');  // button 2 let go
  const changed = await next('the changed stick report');
  assert.deepEqual([changed.Data['48641'].button0, changed.Data['48641'].button2], [true, false]);
  addon.Request_CB_Data(paths.stick);
  assert.deepEqual(await next('the stick report again'), changed);

  send('throttle', '01010002000300');  // 0xBE10 without 0xBE01
  assert.deepEqual(await next('the throttle report'),
                   { handle: paths.throttle, Data: { 48656: { axis_x: 1, axis_y: 2, axis_rz: 3 } } });

  send('panel', '01' + '0100000000000001' + '0500' + '0600');  // 0xBE03 alone
  const panel = (await next('the panel report')).Data['48643'];
  assert.equal(Object.keys(panel).length, 59);
  assert.equal(panel.button0, true);
  assert.equal(panel.button56, true);
  assert.equal(panel.button55, false);
  assert.deepEqual([panel.axis_rx, panel.axis_ry], [5, 6]);

  send('grip', '0105000010033412FFFF0080');  // 0xBE01 alone has no layout
  send('stick', '0106000010033412FFFF00');  // shorter than its layout
  await pause();
  send('stick', '0106000010033412FFFF0080');
  assert.equal((await next('the stick report after the short one')).Data['48641'].button2, true);

  // A device that comes back delivers its first report even with the bytes it had before.
  send('throttle', '01090002000300');
  await next('the throttle report');
  sim.ctl({ cmd: 'unplug', device: 'throttle' });
  await waitFor('the throttle gone', () => !(paths.throttle in lastParts()));
  sim.ctl({ cmd: 'plug', device: 'throttle' });
  await waitFor('the throttle back', allPartsKnown);
  send('throttle', '01090002000300');
  assert.equal((await next('the throttle report after the plug')).Data['48656'].axis_x, 9);
  assert.equal(reports.some((r) => r.handle === paths.grip), false);  // every report since would have shown it
});

test('DirectInput states: the maker only, changes at once, unchanged ones after more than 1000 ms', async () => {
  hooks.SetManualClock(5000000);
  const states = [];
  addon.CB_InputData((s) => states.push(s));
  const of = (name) => states.filter((s) => s.DevPath === paths[name]);
  // One thread reads the controllers in turn, so a moved axis that comes shows that every state
  // read before it was handled: how far the reading has come, without a clock of the test's.
  const move = async (name, value) => {
    sim.ctl({ cmd: 'axis', device: name, index: 0, value });
    await waitFor(`${name} axis X at ${value}`, () => of(name).some((s) => s.Data.lX === value));
  };
  await waitFor('a state of each maker controller', () => of('stick').length >= 1 && of('throttle').length >= 1);

  const first = of('stick')[0];
  assert.deepEqual(Object.keys(first), ['DevPath', 'Data']);
  assert.deepEqual(Object.keys(first.Data), ['lX', 'lY', 'lZ', 'lRx', 'lRy', 'lRz', 'rglSlider', 'rgdwPOV',
    'rgbButtons', 'lVX', 'lVY', 'lVZ', 'lVRx', 'lVRy', 'lVRz', 'rglVSlider', 'lAX', 'lAY', 'lAZ', 'lARx', 'lARy',
    'lARz', 'rglASlider', 'lFX', 'lFY', 'lFZ', 'lFRx', 'lFRy', 'lFRz', 'rglFSlider']);
  assert.equal(first.Data.rgbButtons.length, 128);
  assert.deepEqual(first.Data.rgdwPOV, [4294967295, 4294967295, 4294967295, 4294967295]);

  await move('stick', 1234);  // unchanged states read before it: dropped
  assert.equal(of('stick').length, 2);
  assert.equal(of('throttle').length, 1);

  hooks.AdvanceManualClock(1000);  // exactly 1000 ms since both were queued: still dropped
  await move('stick', 2345);
  assert.equal(of('stick').length, 3);
  assert.equal(of('throttle').length, 1);
  hooks.AdvanceManualClock(1);  // 1001 ms for the throttle, 1 ms for the stick
  await waitFor('the unchanged throttle state again', () => of('throttle').length === 2);
  assert.equal(of('stick').length, 3);
  hooks.AdvanceManualClock(1000);  // 1001 ms for the stick, 1000 ms for the throttle
  await waitFor('the unchanged stick state again', () => of('stick').length === 4);
  assert.deepEqual(of('stick')[3].Data, of('stick')[2].Data);
  assert.equal(of('throttle').length, 2);
  assert.equal(of('pedals').length, 0);  // another vendor
  hooks.ClearManualClock();
});

test('a DirectInput state becomes its object field by field', () => {
  // Every field distinct, signs and the unsigned POV range included.
  const names = ['lX', 'lY', 'lZ', 'lRx', 'lRy', 'lRz', ['rglSlider', 2], ['rgdwPOV', 4], ['rgbButtons', 128],
    'lVX', 'lVY', 'lVZ', 'lVRx', 'lVRy', 'lVRz', ['rglVSlider', 2], 'lAX', 'lAY', 'lAZ', 'lARx', 'lARy', 'lARz',
    ['rglASlider', 2], 'lFX', 'lFY', 'lFZ', 'lFRx', 'lFRy', 'lFRz', ['rglFSlider', 2]];
  const bytes = new Uint8Array(272);
  const view = new DataView(bytes.buffer);
  const expected = {};
  let offset = 0, n = 0;
  const next = (name) => {
    n++;
    if (name === 'rgdwPOV') { const v = 4294967295 - n; view.setUint32(offset, v, true); offset += 4; return v; }
    if (name === 'rgbButtons') { const v = (n * 37) % 256; view.setUint8(offset, v); offset += 1; return v; }
    const v = (n % 2 ? -1 : 1) * n * 1000003; view.setInt32(offset, v, true); offset += 4; return v;
  };
  for (const entry of names) {
    const [name, count] = Array.isArray(entry) ? entry : [entry, 0];
    expected[name] = count ? Array.from({ length: count }, () => next(name)) : next(name);
  }
  assert.equal(offset, 272);
  const object = hooks.InputDataObject('\\\\?\\hid#path', bytes);
  assert.deepEqual(Object.keys(object), ['DevPath', 'Data']);
  assert.equal(object.DevPath, '\\\\?\\hid#path');
  assert.deepEqual(Object.keys(object.Data), Object.keys(expected));
  assert.deepEqual(object.Data, expected);
  assert.ok(Array.isArray(object.Data.rgbButtons));
});

test('update progress: the latest of a burst is delivered', async () => {
  const progress = [];
  addon.CB_UpdateProgress((p) => progress.push(p));
  hooks.EmitUpdateProgress(0, 0);
  hooks.EmitUpdateProgress(0.25, 1);  // before the loop turns: only this one
  await waitFor('a progress event', () => progress.length >= 1);
  hooks.EmitUpdateProgress(0.99999, 2);
  await waitFor('the next progress event', () => progress.length >= 2);
  assert.deepEqual(progress, [{ ProgressPercent: 0.25, Remind: 1 }, { ProgressPercent: 0.99999, Remind: 2 }]);
});

test('an event function may call add-on functions, the registrars and OpenDevices included', async () => {
  let inner = 0;
  const after = [];
  addon.CB_PartChange(() => {
    if (inner++) return;
    addon.Request_CB_Data(paths.stick);
    addon.CloseDevices();
    addon.OpenDevices();
    addon.CB_DeviceChange(onDevices);
    addon.CB_PartChange((m) => after.push(m));
  });
  await waitFor('part maps after reopening inside the event', () => {
    const m = after[after.length - 1] || {};
    return Object.keys(m).length === 4 && Object.values(m).every((parts) => Object.keys(parts).length >= 1);
  });
  assert.equal(inner, 1);
  addon.CB_PartChange(onParts);
});
