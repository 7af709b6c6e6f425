// The mapping configuration in JavaScript form, the DCS event lists and default bindings,
// the vJoy configuration and the mapping control with mapper's log lines.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { ADDON, DEVSIM, runNode } = require('./sim-helpers');

const top = path.join(__dirname, '..', '..');
const COMPLETE = path.join(top, 'mapconfig', 'tests', 'data', 'complete.xml');
const EVENTS = path.join(top, 'dcs', 'tests', 'data', 'binding', 'events.xml');
const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-map-'));
process.env.VORN_SIM = sim;
const addon = require(ADDON);

test.after(() => fs.rmSync(sim, { recursive: true, force: true }));

const count = { name: 'TypeError', message: 'Wrong number of arguments' };
const type = { name: 'TypeError', message: '参数类型错误' };

test('argument checks of the mapping functions', () => {
  for (const fn of ['StartMapping', 'ReadEvents', 'DefaultSettingUp', 'ReadMapConfig', 'CB_Read']) {
    assert.throws(() => addon[fn](), count, fn);
  }
  for (const fn of ['StartMapping', 'ReadEvents', 'DefaultSettingUp', 'ReadMapConfig']) {
    assert.throws(() => addon[fn](5), type, fn);
  }
  assert.throws(() => addon.ResetDefaultEvents({}), count);
  assert.throws(() => addon.ResetDefaultEvents('x', sim), type);
  assert.throws(() => addon.ResetDefaultEvents({}, 5), type);
  assert.throws(() => addon.WriteMapConfig('x.xml'), count);
  assert.throws(() => addon.WriteMapConfig('x.xml', 5), type);
  assert.throws(() => addon.WriteMapConfig(5, {}), type);
});

test('a read configuration written back and read again is unchanged in JavaScript; what it lacks is gone from the file', () => {
  const first = addon.ReadMapConfig(COMPLETE);
  assert.equal(first.Error, true);
  assert.deepEqual(Object.keys(first), ['Error', 'CharGenrate', 'PluseDuration', 'MouseSensitivity', 'KeyboardLayout',
    'FlightPlatform', 'AircraftName', 'V_Device', 'V_AxisMap', 'V_AxisEvent', 'V_ButtonEvent', 'V_CapEvent']);
  assert.deepEqual(Object.keys(first.V_Device[0]), ['path', 'vid', 'pid', 'vendor_name', 'product_name']);
  assert.equal(first.V_AxisMap[0].rotate, -30);
  assert.equal(first.V_AxisMap[1].is_reversed, true);
  assert.ok(!('event_name' in first.V_AxisMap[0]));
  const event = first.V_AxisEvent[0];
  assert.deepEqual(Object.keys(event), ['InA', 'logic', 'V_IfA', 'V_IfB', 'V_IfC', 'V_OutA', 'V_OutB', 'V_OutC',
    'V_OutK', 'V_OutM']);
  assert.deepEqual(Object.keys(event.InA), ['DeviceId', 'index', 'range']);
  assert.deepEqual(Object.keys(first.V_ButtonEvent[0].InB), ['DeviceId', 'index']);
  assert.ok(first.V_AxisMap.some((m) => m.curve_type === 'J'));

  const out = path.join(sim, 'round.xml');
  assert.equal(addon.WriteMapConfig(out, first), 0);
  const second = addon.ReadMapConfig(out);
  assert.deepEqual(second, first);
  const text = fs.readFileSync(out, 'utf8');
  assert.ok(!/<Led /.test(text), 'LED outputs are not carried');
  assert.ok(!/final_time="[1-9]/.test(text), 'output times are not carried');
  assert.ok(!/event_name="Pitch"/.test(text), 'axis-map names are not carried');
  assert.ok(fs.readFileSync(COMPLETE, 'utf8').includes('<Led '));
});

test('values from JavaScript convert by their field types', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const out = path.join(sim, 'values.xml');
  const axis = { ...base.V_AxisMap[0], DeviceId: -1, is_reversed: 'false', curve_type: 'S', rotate_group: 0 };
  delete axis.rotate;
  const cfg = { ...base, V_Device: [base.V_Device[0], , base.V_Device[1]], V_AxisMap: [axis],
    V_AxisEvent: [], V_ButtonEvent: [], V_CapEvent: [] };
  cfg.V_Device.length = 3;  // a hole between two devices
  // -1 is kept as 4294967295; the save lets that id through, the load then refuses it.
  assert.equal(addon.WriteMapConfig(out, cfg), 0);
  assert.match(fs.readFileSync(out, 'utf8'), /<Axis device_id="4294967295"/);
  axis.DeviceId = 1;
  assert.equal(addon.WriteMapConfig(out, cfg), 0);
  const back = addon.ReadMapConfig(out);
  assert.equal(back.Error, true, back.ErrorMessage);
  assert.equal(back.V_Device.length, 2);
  assert.equal(back.V_AxisMap[0].rotate, -2147483648);
  assert.equal(back.V_AxisMap[0].is_reversed, true);

  const noLayout = { ...base };
  delete noLayout.KeyboardLayout;
  assert.equal(addon.WriteMapConfig(out, noLayout), 0);
  assert.equal(addon.ReadMapConfig(out).KeyboardLayout, 'undefined');
  assert.equal(addon.WriteMapConfig(out, { ...base, KeyboardLayout: '' }),
               'Infromation->GlobalArg->keyboard_layout不能为空!');
  assert.equal(addon.WriteMapConfig(out, { ...base, V_Device: [] }), 'Infromation->Devices->Device数量不能为0!');
  assert.throws(() => addon.WriteMapConfig(out, { ...base, V_AxisMap: undefined }), TypeError);
});

test('condition ranges, output times and LED outputs of events', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const out = path.join(sim, 'events.xml');
  const event = structuredClone(base.V_AxisEvent[0]);
  event.V_IfA = [{ DeviceId: 0, index: 1, range: [{ Min: 0, Max: 100 }, { Min: 200, Max: 300 }] }];
  event.V_IfB = [{ DeviceId: 0, index: 2, state: 1 }];
  event.V_OutK = [{ event_name: 'k', comment: '', order: 0, delay: 0, v_name: 'A', v_usb_code: -1, way: 'press' }];
  event.V_OutL = [{ anything: 1 }];
  assert.equal(addon.WriteMapConfig(out, { ...base, V_AxisEvent: [event] }), 0);
  const back = addon.ReadMapConfig(out).V_AxisEvent[0];
  assert.deepEqual(back.V_IfA[0].range, [{ Min: 0, Max: 100 }, { Min: 200, Max: 300 }]);
  assert.equal(back.V_IfB[0].state, true);
  assert.equal(back.V_OutK[0].v_usb_code, 4294967295);
  assert.ok(!('V_OutL' in back));
  assert.equal(addon.WriteMapConfig(out, { ...base, V_AxisEvent: [{ ...event, V_IfA: [{ DeviceId: 0, index: 1, range: [] }] }] }),
               'Mapping->Events->Event->If->Axis->range数量不能为0!');
});

test('ReadMapConfig of a missing file reports the library message only', () => {
  const r = addon.ReadMapConfig(path.join(sim, 'none.xml'));
  assert.equal(r.Error, false);
  assert.deepEqual(Object.keys(r), ['Error', 'ErrorMessage']);
  assert.ok(r.ErrorMessage.length > 0);
});

test('ReadEvents groups the events by category in byte order', () => {
  const r = addon.ReadEvents(EVENTS);
  assert.deepEqual(Object.keys(r.Axis), ['Engine', 'Flight']);
  assert.deepEqual(r.Axis.Flight.sort(), ['Pitch', 'Roll', 'Rudder']);
  assert.deepEqual(r.Axis.Engine, ['Thrust']);
  assert.deepEqual(Object.keys(r.Key), ['View', 'Weapons']);
  assert.equal(r.Key.View.length, 7);
  assert.deepEqual(addon.ReadEvents(path.join(sim, 'none.xml')), { Axis: {}, Key: {} });
});

test('ReadEvents of a folder or of a list nested too deeply returns no events', () => {
  const deep = path.join(sim, 'deep.xml');
  fs.writeFileSync(deep, '<Root><Key>' + '<n>'.repeat(60000) + '</n>'.repeat(60000) + '</Key><Axis/></Root>');
  for (const file of [sim, deep]) assert.deepEqual(addon.ReadEvents(file), { Axis: {}, Key: {} }, file);
});

test('ResetDefaultEvents copies each default file and reports a missing one', () => {
  const GUID = '01234567-89AB-CDEF-0123-456789ABCDEF';
  const source = path.join(sim, 'default.diff.lua');
  fs.writeFileSync(source, 'local diff = {}\n');
  const dir = path.join(sim, 'input') + '/';
  fs.mkdirSync(dir);
  assert.deepEqual(addon.ResetDefaultEvents({ [GUID]: { Name: 'Stick', File: source } }, dir), { Error: true });
  assert.equal(fs.readFileSync(dir + `Stick {${GUID}}.diff.lua`, 'utf8'), 'local diff = {}\n');
  assert.deepEqual(addon.ResetDefaultEvents({}, dir), { Error: true });
  const r = addon.ResetDefaultEvents({ [GUID]: { Name: 'Stick', File: path.join(sim, 'none.lua') } }, dir);
  assert.equal(r.Error, false);
  assert.ok(r.ErrorMessage.includes('默认配置文件打开失败'), r.ErrorMessage);
});

test('DefaultSettingUp runs the simulated vJoy tool, and reports a missing command file', () => {
  execFileSync(DEVSIM, ['ctl', '--dir', sim, JSON.stringify({ cmd: 'vjoy', op: 'install' })]);
  const file = path.join(sim, 'vJoyCfg.bat');
  fs.writeFileSync(file, 'vJoyConfig 1 -f -a X Y -b 8\r\n');
  assert.deepEqual(addon.DefaultSettingUp(file), { Error: true });
  const r = addon.DefaultSettingUp(path.join(sim, 'none.bat'));
  assert.deepEqual(r, { Error: false, ErrorMessage: 'vJoyCfg.bat打开失败！' });
});

test('StartMapping and EndMapping reach mapper, whose log lines come through CB_Read', async () => {
  const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-pipe-'));
  const script = `
    const { spawn } = require('child_process');
    const addon = require(process.env.VORN_ADDON);
    const lines = [];
    const guard = setTimeout(() => { console.log(JSON.stringify(lines)); process.exit(3); }, 8000);
    const assert = require('assert');
    assert.equal(addon.CB_Read((line) => {
      lines.push(line);
      if (line.Buffer === 'Start mapping!') assert.deepEqual(addon.EndMapping(), { Error: 0 });
      if (line.Buffer === 'Off-line') { clearTimeout(guard); console.log(JSON.stringify(lines)); }
    }), 0);
    assert.deepEqual(addon.StartMapping('missing-file.xml'), { Error: 0 });
    spawn(${JSON.stringify(path.join(top, 'build', 'bin', 'mapper'))}, [], { stdio: 'inherit' });
  `;
  try {
    const { code, stdout } = await runNode(script, { env: { VORN_PIPE_DIR: pipes } });
    assert.equal(code, 0, stdout);
    const lines = JSON.parse(stdout.trim().split('\n').pop());
    assert.equal(lines[0].LogLevel, 0);
    assert.ok(lines[0].Buffer.includes('missing-file.xml'), lines[0].Buffer);
    assert.deepEqual(lines.slice(1), [{ LogLevel: 2, Buffer: 'Start mapping!' }, { LogLevel: 1, Buffer: 'Off-line' }]);
  } finally {
    fs.rmSync(pipes, { recursive: true, force: true });
  }
});
