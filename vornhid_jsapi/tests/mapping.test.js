// The mapping configuration in JavaScript form, the DCS event lists and default bindings,
// the vJoy configuration and the mapping control with mapper's log lines.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { BIN, ADDON, HOOKS, DEVSIM, limit, runNode } = require('./sim-helpers');

const top = path.join(__dirname, '..', '..');
const COMPLETE = path.join(top, 'mapconfig', 'tests', 'data', 'complete.xml');
const EVENTS = path.join(top, 'dcs', 'tests', 'data', 'binding', 'events.xml');
const MAPPER = path.join(BIN, 'mapper');
const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-map-'));
process.env.VORN_SIM = sim;
const addon = require(ADDON);
const hooks = require(HOOKS);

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
  // -1 is kept as 4294967295, a device that is not there: the save refuses it as a load would.
  assert.equal(addon.WriteMapConfig(out, cfg), 'Mapping->Axis的device_id不存在');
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
});

test('a list left out or null is an empty list', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const out = path.join(sim, 'lists.xml');
  for (const key of ['V_AxisMap', 'V_AxisEvent', 'V_ButtonEvent', 'V_CapEvent']) {
    for (const value of [undefined, null]) {
      const cfg = { ...base, [key]: value };
      if (value === undefined) delete cfg[key];
      assert.equal(addon.WriteMapConfig(out, cfg), 0, `${key}: ${value}`);
      const back = addon.ReadMapConfig(out);
      assert.equal(back.Error, true, back.ErrorMessage);
      assert.deepEqual(back, { ...base, [key]: [] }, key);
    }
  }
  assert.equal(addon.WriteMapConfig(out, { ...base, V_Device: undefined }), 'Infromation->Devices->Device数量不能为0!');

  // Each list of an event: one left out of every event, one null, the rest as they were.
  const lists = ['V_IfA', 'V_IfB', 'V_IfC', 'V_OutA', 'V_OutB', 'V_OutC', 'V_OutK', 'V_OutM'];
  for (const key of lists) {
    const strip = (events) => events.map((e) => {
      const copy = { ...e, [key]: null };
      if (key.startsWith('V_If')) delete copy[key];
      return copy;
    });
    const cfg = { ...base, V_AxisEvent: strip(base.V_AxisEvent), V_ButtonEvent: strip(base.V_ButtonEvent),
      V_CapEvent: strip(base.V_CapEvent) };
    const written = addon.WriteMapConfig(out, cfg);
    const emptied = (events) => events.map((e) => ({ ...e, [key]: [] }));
    const expected = { ...base, V_AxisEvent: emptied(base.V_AxisEvent), V_ButtonEvent: emptied(base.V_ButtonEvent),
      V_CapEvent: emptied(base.V_CapEvent) };
    // An event left with no output at all is refused as a load would refuse it.
    const noOutput = expected.V_AxisEvent.concat(expected.V_ButtonEvent, expected.V_CapEvent)
      .some((e) => lists.slice(3).every((k) => e[k].length === 0));
    if (noOutput) {
      assert.equal(written, 'Mapping->Events->Event->Out节点中缺少触发条件或触发条件不是Axis,Button,Cap,Key或Mouse!', key);
      continue;
    }
    assert.equal(written, 0, key);
    assert.deepEqual(addon.ReadMapConfig(out), expected, key);
  }

  // A condition without its range list has no ranges, which the save refuses by name.
  const event = structuredClone(base.V_AxisEvent[0]);
  delete event.V_IfA[0].range;
  assert.equal(addon.WriteMapConfig(out, { ...base, V_AxisEvent: [event] }),
               'Mapping->Events->Event->If->Axis->range数量不能为0!');
});

test('a configuration that a load would refuse is not written: the reader\'s text, the old file kept', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const file = path.join(sim, 'refused.xml');
  const one = { ...base, V_Device: [base.V_Device[0]], V_AxisMap: [], V_AxisEvent: [], V_CapEvent: [],
    V_ButtonEvent: [{ ...base.V_ButtonEvent[0], InB: { DeviceId: 0, index: 5 } }] };
  assert.equal(addon.WriteMapConfig(file, one), 0);
  const before = fs.readFileSync(file);
  const cases = [
    ['a trigger on a device that is not there', { ...one, V_ButtonEvent: [{ ...one.V_ButtonEvent[0], InB: { DeviceId: 5, index: 5 } }] },
     'Mapping->Events->Event->In->Button的device_id不存在!'],
    ['an axis map on a device that is not there', { ...one, V_AxisMap: [{ ...base.V_AxisMap[2], DeviceId: 1 }] },
     'Mapping->Axis的device_id不存在'],
    ['an empty logic', { ...one, V_ButtonEvent: [{ ...one.V_ButtonEvent[0], logic: '' }] },
     'Mapping->Events->Event->If的logic异常!'],
    ['an empty device path', { ...one, V_Device: [{ ...one.V_Device[0], path: '' }] },
     'Infromation->Devices->Device的path异常!'],
  ];
  for (const [what, cfg, message] of cases) {
    assert.equal(addon.WriteMapConfig(file, cfg), message, what);
    assert.deepEqual(fs.readFileSync(file), before, what);
  }
});

// Another user's link in a folder like /tmp, to a file of ours: the save is refused and says why.
test('a mapping is not saved through another user\'s link in a shared folder', (t) => {
  if (process.geteuid() !== 0) return t.skip('needs root to make another user\'s files');
  const shared = path.join(sim, 'shared');
  fs.mkdirSync(shared);
  fs.chmodSync(shared, 0o1777);
  const mine = path.join(sim, 'profile');
  fs.writeFileSync(mine, 'export PATH\n');
  const link = path.join(shared, 'share.xml');
  fs.symlinkSync(mine, link);
  fs.lchownSync(link, 54321, 54321);
  const message = addon.WriteMapConfig(link, addon.ReadMapConfig(COMPLETE));
  assert.equal(typeof message, 'string');
  assert.ok(message.startsWith(link + '保存失败!'), message);
  assert.match(message, /sticky world-writable/);
  assert.equal(fs.readFileSync(mine, 'utf8'), 'export PATH\n');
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

// What the store holds, as the library saves it.
function storeBytes() {
  const copy = path.join(sim, 'store-copy.xml');
  fs.rmSync(copy, { force: true });
  assert.equal(hooks.SaveMapConfig(copy), 0);
  return fs.readFileSync(copy);
}

test('a setter that re-enters the store while ReadMapConfig builds its result changes nothing of that result', () => {
  const plain = addon.ReadMapConfig(COMPLETE);
  // More devices than the store held, so the nested write moves its device list elsewhere.
  const many = { ...plain, V_Device: Array(8).fill(plain.V_Device[0]), V_AxisMap: [], V_AxisEvent: [],
    V_ButtonEvent: [], V_CapEvent: [] };
  const other = path.join(sim, 'reentered-read.xml');
  const seen = [];
  Object.defineProperty(Object.prototype, 'vid', {
    configurable: true,
    set(value) {
      seen.push(value);
      if (seen.length === 1) assert.equal(addon.WriteMapConfig(other, many), 0);
    },
  });
  let got;
  try {
    got = addon.ReadMapConfig(COMPLETE);
  } finally {
    delete Object.prototype.vid;
  }
  // The setter took every vid; everything else is what the file holds.
  assert.deepEqual(seen, plain.V_Device.map((d) => d.vid));
  assert.deepEqual(got.V_Device, plain.V_Device.map(({ vid, ...rest }) => rest));
  assert.deepEqual({ ...got, V_Device: [] }, { ...plain, V_Device: [] });
  assert.deepEqual(storeBytes(), fs.readFileSync(other));
});

test('a getter that reads another file while WriteMapConfig converts its object leaves the write whole', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const expected = path.join(sim, 'expected.xml');
  assert.equal(addon.WriteMapConfig(expected, base), 0);
  for (const reread of [path.join(sim, 'none.xml'), COMPLETE]) {
    const cfg = Object.defineProperty({ ...base }, 'V_AxisMap', {
      enumerable: true,
      get() {
        addon.ReadMapConfig(reread);
        return base.V_AxisMap;
      },
    });
    const out = path.join(sim, 'reentered-write.xml');
    assert.equal(addon.WriteMapConfig(out, cfg), 0, reread);
    assert.deepEqual(fs.readFileSync(out), fs.readFileSync(expected), reread);
    assert.deepEqual(storeBytes(), fs.readFileSync(expected), reread);
  }
});

test('a WriteMapConfig that throws leaves the store and the file byte for byte as they were', () => {
  const base = addon.ReadMapConfig(COMPLETE);
  const file = path.join(sim, 'kept.xml');
  assert.equal(addon.WriteMapConfig(file, base), 0);
  const fileBefore = fs.readFileSync(file);
  const storeBefore = storeBytes();
  const other = { ...base, AircraftName: 'other', V_Device: [base.V_Device[0]] };
  const withGetter = (key, get) => Object.defineProperty({ ...other }, key, { enumerable: true, get });
  const cases = [
    ['a throwing getter', withGetter('V_CapEvent', () => { throw new Error('refused'); }), { message: 'refused' }],
    ['an undefined trigger', { ...other, V_ButtonEvent: [{ ...base.V_ButtonEvent[0], InB: undefined }] }, TypeError],
    ['a null trigger', { ...other, V_AxisEvent: [{ ...base.V_AxisEvent[0], InA: null }] }, TypeError],
    ['a null condition item', { ...other, V_AxisEvent: [{ ...base.V_AxisEvent[0], V_IfA: [null] }] }, TypeError],
    ['a nested write that throws',
     withGetter('V_CapEvent', () => addon.WriteMapConfig(file, { ...other, V_AxisEvent: [null] })), TypeError],
  ];
  for (const [what, cfg, error] of cases) {
    assert.throws(() => addon.WriteMapConfig(file, cfg), error, what);
    assert.deepEqual(fs.readFileSync(file), fileBefore, what);
    assert.deepEqual(storeBytes(), storeBefore, what);
  }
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

test('ReadEvents: categories named as inherited properties are own properties of the result', () => {
  const r = addon.ReadEvents(path.join(__dirname, 'data', 'object-names.xml'));
  const own = (object, name) => {
    const d = Object.getOwnPropertyDescriptor(object, name);
    assert.ok(d && d.writable && d.enumerable && d.configurable, name);
    return d.value;
  };
  assert.equal(Object.getPrototypeOf(r.Axis), Object.prototype);
  assert.equal(Object.getPrototypeOf(r.Key), Object.prototype);
  assert.deepEqual(Object.keys(r.Axis), ['__proto__', 'hasOwnProperty']);
  assert.deepEqual(own(r.Axis, '__proto__').sort(), ['Pitch', 'Roll']);
  assert.deepEqual(own(r.Axis, 'hasOwnProperty'), ['Thrust']);
  assert.deepEqual(Object.keys(r.Key), ['__proto__', 'constructor', 'toString']);
  assert.deepEqual(own(r.Key, '__proto__'), ['Weapon Release']);
  assert.deepEqual(own(r.Key, 'constructor'), ['Gun Trigger']);
  assert.deepEqual(own(r.Key, 'toString'), ['View Up slow']);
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
  // The clock stands, so no run of the tool (slow to start on a busy machine) meets its limit.
  hooks.SetManualClock(1000);
  try {
    assert.deepEqual(addon.DefaultSettingUp(file), { Error: true });
  } finally {
    hooks.ClearManualClock();
  }
  const r = addon.DefaultSettingUp(path.join(sim, 'none.bat'));
  assert.deepEqual(r, { Error: false, ErrorMessage: 'vJoyCfg.bat打开失败！' });
});

test('StartMapping and EndMapping reach mapper, whose log lines come through CB_Read', async () => {
  const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-pipe-'));
  const script = `
    const { spawn } = require('child_process');
    const addon = require(process.env.VORN_ADDON);
    const lines = [];
    const guard = setTimeout(() => { console.log(JSON.stringify(lines)); process.exit(3); }, ${limit(20000)});
    const assert = require('assert');
    assert.equal(addon.CB_Read((line) => {
      lines.push(line);
      if (line.Buffer === 'Start mapping!') assert.deepEqual(addon.EndMapping(), { Error: 0 });
      if (line.Buffer === 'Off-line') { clearTimeout(guard); console.log(JSON.stringify(lines)); }
    }), 0);
    assert.deepEqual(addon.StartMapping('missing-file.xml'), { Error: 0 });
    spawn(${JSON.stringify(MAPPER)}, [], { stdio: 'inherit' });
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

test('from StartMapping until mapping has ended, mapper\'s log lines keep a script running', async () => {
  // Nothing but the add-on keeps the child running: no timer, and mapper's process unreferenced.
  const run = async (onLine, start = `
      addon.StartMapping('missing-file.xml');
      mapper = require('child_process').spawn(${JSON.stringify(MAPPER)}, [], { stdio: 'inherit' });
      mapper.unref();`) => {
    const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-pipe-'));
    const script = `
      const addon = require(process.env.VORN_ADDON);
      let mapper;
      addon.CB_Read((line) => { console.log(JSON.stringify(line)); ${onLine} });
      ${start}`;
    try {
      const r = await runNode(script, { env: { VORN_PIPE_DIR: pipes } });
      assert.equal(r.code, 0, r.stderr);
      return r.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l).Buffer);
    } finally {
      fs.rmSync(pipes, { recursive: true, force: true });
    }
  };
  // mapper ends without being asked: its end is reported, and the script then ends.
  const killed = await run(`if (line.Buffer === 'Start mapping!') mapper.kill();`);
  assert.deepEqual(killed.slice(1), ['Start mapping!', 'Off-line']);
  // EndMapping ends the wait: the script ends with the lines delivered by then.
  const ended = await run(`if (line.Buffer === 'Start mapping!') addon.EndMapping();`);
  assert.deepEqual(ended.slice(1, 2), ['Start mapping!']);
  // No mapper, and the mapping ended at once: nothing keeps the script.
  assert.deepEqual(await run('', `addon.StartMapping('x.xml'); addon.EndMapping();`), []);
});

test('a pipe folder that another user made first is told once through CB_Read', {
  skip: process.getuid() !== 0 && 'needs root, to give the pipe folder to another user',
}, async () => {
  const pipes = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-pipe-'));
  fs.chownSync(pipes, 4242, 4242);
  // The link tries again about once a second: after the first line, two more seconds of tries.
  const script = `
    const addon = require(process.env.VORN_ADDON);
    const lines = [];
    const done = () => { console.log(JSON.stringify(lines)); process.exit(0); };
    const guard = setTimeout(done, ${limit(20000)});
    addon.CB_Read((line) => {
      if (!lines.length) { clearTimeout(guard); setTimeout(done, 2000); }
      lines.push(line);
    });
    addon.StartMapping('x.xml');
  `;
  try {
    const { code, stdout, stderr } = await runNode(script, { env: { VORN_PIPE_DIR: pipes } });
    assert.equal(code, 0, stderr);
    assert.deepEqual(JSON.parse(stdout.trim().split('\n').pop()),
                     [{ LogLevel: 0, Buffer: `mapper cannot be reached: pipe folder belongs to another user: ${pipes}` }]);
  } finally {
    fs.rmSync(pipes, { recursive: true, force: true });
  }
});
