// The device functions and the flash settings records against the real library on the
// device simulator.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { ADDON, HOOKS, limit, startSimulator, waitFor } = require('./sim-helpers');

const STICK = '112233445566778899AABBCC';  // part 0xBE01 of the stick
const GRIP = '2233445566778899AABBCCDD';   // part 0xBE10 of the stick
const THROTTLE = '33445566778899AABBCCDDEE';
const NOBODY = 'FFFFFFFFFFFFFFFFFFFFFFFF';
const countError = { name: 'TypeError', message: 'Wrong number of arguments' };
const typeError = { name: 'TypeError', message: '参数类型错误' };

let sim, hooks, addon, files;
const progress = [];

const part = (device, type) => sim.ctl({ cmd: 'part', device, part: type }).part;
// n bytes of a part's flash from address on, as hex (bytes never written read 00).
function flashHex(device, type, address, n) {
  const flash = part(device, type).flash;
  let hex = '';
  for (let a = address; a < address + n; ++a) hex += (flash[a] || 0).toString(16).padStart(2, '0');
  return hex;
}
const setFlash = (type, address, bytes) => sim.ctl({ cmd: 'set_flash', device: 'stick', part: type, address, bytes });

// A firmware file: hardware type, firmware type, hardware version, reserved, body, body
// length and checksum, little-endian.
function firmware(name, body, { hardwareType = 2, firmwareType = 3, hardwareVersion = 0x0400, lengthField } = {}) {
  const file = Buffer.alloc(14 + body.length);
  file.writeUInt16LE(hardwareType, 0);
  file.writeUInt16LE(firmwareType, 2);
  file.writeUInt16LE(hardwareVersion, 4);
  Buffer.from(body).copy(file, 8);
  file.writeUInt32LE(lengthField ?? body.length, 8 + body.length);
  file.writeUInt16LE(0xBEEF, 12 + body.length);
  const where = path.join(files, name);
  fs.writeFileSync(where, file);
  return where;
}

test.before(async () => {
  sim = await startSimulator(path.join(__dirname, 'data', 'devices.json'));
  files = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-firmware-'));
  process.env.VORN_SIM = sim.dir;
  hooks = require(HOOKS);
  addon = require(ADDON);
  addon.OpenDevices();
  let parts = {};
  addon.CB_PartChange((m) => { parts = m; });
  addon.CB_UpdateProgress((p) => progress.push(p));
  await waitFor('the parts', () => Object.values(parts).reduce((n, d) => n + Object.keys(d).length, 0) === 3);
});

test.after(async () => {
  hooks.SetAnsiCodePage(65001);
  addon.CloseDevices();
  await sim.stop();
  fs.rmSync(files, { recursive: true, force: true });
});

test('ReadFlash takes the address as hexadecimal text, with or without 0x', () => {
  for (const address of ['1A0', '0x1A0', ' 1a0 and more']) {
    const r = addon.ReadFlash(STICK, address);
    assert.deepEqual(Object.keys(r), ['Error', 'Data'], address);
    assert.deepEqual(r, { Error: true, Data: [0x11, 0x22, 0x33, 0x44] }, address);
  }
  assert.deepEqual(addon.ReadFlash(STICK, '1A4').Data, [0x55, 0x66, 0x77, 0x88]);
  assert.throws(() => addon.ReadFlash(STICK), countError);
  assert.throws(() => addon.ReadFlash(STICK, 0x1A0), typeError);
});

test('flash failures give Error false and the library text, as UTF-8 in either code page', () => {
  for (const page of [936, 65001]) {
    hooks.SetAnsiCodePage(page);
    const read = addon.ReadFlash(NOBODY, '1A0');
    assert.deepEqual(Object.keys(read), ['Error', 'ErrorMessage'], `${page}`);
    assert.deepEqual(read, { Error: false, ErrorMessage: '读Flash未找到设备!' }, `${page}`);
    assert.deepEqual(addon.WriteFlash(NOBODY, '1A0', [1, 2, 3, 4]), { Error: false, ErrorMessage: '写Flash未找到设备!' });
  }
  sim.ctl({ cmd: 'fault', device: 'stick', part: 0xBE01, command: 5, kind: 'refuse', value: 0xFFFFFD });
  assert.deepEqual(addon.ReadFlash(STICK, '1A0'), { Error: false, ErrorMessage: '读Flash返回Flash操作错误！' });
});

test('WriteFlash sends the first four list elements, byte 0 first, missing ones as 0', () => {
  const cases = [
    [[1, 2, 3, 4], '01020304'],
    [[1, 2], '01020000'],
    [[1, 2, 3, 4, 5, 6], '01020304'],
    [[257, -1, 3.9, 'x'], '01ff0300'],
    [{ b: 9, a: 8 }, '09080000'],
  ];
  for (const [bytes, hex] of cases) {
    const r = addon.WriteFlash(STICK, '0x1B0', bytes);
    assert.deepEqual(Object.keys(r), ['Error']);
    assert.equal(r.Error, true);
    assert.equal(flashHex('stick', 0xBE01, 0x1B0, 4), hex, JSON.stringify(bytes));
  }
  assert.throws(() => addon.WriteFlash(STICK, '1B0'), countError);
});

// The byte list is the first four own enumerable properties of the value as an object,
// whatever the value; only those are read, so a long string or array costs no more than a
// short one (a 16 MiB string took 18 s when every property was listed).
test('A byte list reads only its first four properties, with the result of listing them all', () => {
  const listed = (value) => {
    const object = Object(value);
    let hex = '';
    for (let k = 0; k < 4; ++k) {
      const name = Object.keys(object)[k];
      hex += name === undefined ? '00' : ((Number(object[name]) | 0) & 255).toString(16).padStart(2, '0');
    }
    return hex;
  };
  const withExtra = Object.assign([5, 6], { x: 7 });
  const hiddenFirst = [1, 2, 3, 4, 5];
  Object.defineProperty(hiddenFirst, 0, { enumerable: false });
  const reordered = new Proxy([1, 2, 3, 4], { ownKeys: () => ['3', '2', '1', '0', 'length'] });
  const small = [
    '', 'A', '12', '1234', '\u{1F600}12', new String('9876'), [1, , 3, 4, 5], [, , , , 1, 2],
    withExtra, hiddenFirst, reordered, new Uint8Array([1, 2]), Object.assign(new Uint8Array(2), { y: 9 }),
    new Int16Array([300, -1, 7, 8, 9]), { 2: 3, 0: 1, b: 2 }, 5, true,
  ];
  for (const value of small) {
    assert.deepEqual(addon.WriteFlash(STICK, '0x1B0', value), { Error: true });
    assert.equal(flashHex('stick', 0xBE01, 0x1B0, 4), listed(value), String(value));
  }

  const sparse = [];
  sparse[2 ** 32 - 2] = 9;
  const holey = new Array(2 ** 24);
  holey[1] = 1;
  holey[2 ** 24 - 1] = 2;
  const large = [
    ['1'.repeat(2 ** 24), '01010101'],
    [Array.from({ length: 2 ** 20 }, (_, i) => i + 1), '01020304'],
    [new Float64Array(2 ** 24).fill(2), '02020202'],
    [sparse, '09000000'],
    [holey, '01020000'],
  ];
  for (const [value, hex] of large) {
    const start = process.hrtime.bigint();
    assert.deepEqual(addon.WriteFlash(STICK, '0x1B0', value), { Error: true });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    assert.ok(ms < limit(1000), `${value.length} elements took ${ms} ms`);
    assert.equal(flashHex('stick', 0xBE01, 0x1B0, 4), hex, `${value.length} elements`);
  }
});

test('StartUpdate failures: Error false, the library text and the start-up result', () => {
  const body = [1, 2, 3, 4, 5, 6, 7, 8];
  const missing = path.join(files, '固件', 'none.bin');
  const cases = [
    [THROTTLE, missing, 1, `文件(${missing})打开失败!`],
    [THROTTLE, firmware('long.bin', body, { lengthField: 9 }), 2, '升级文件长度不匹配!'],
    [THROTTLE, firmware('hw.bin', body, { hardwareType: 7 }), 3, '硬件类型不匹配！'],
    [THROTTLE, firmware('fw.bin', body, { firmwareType: 7 }), 4, '固件类型不匹配！'],
    [THROTTLE, firmware('ver.bin', body, { hardwareVersion: 0x0501 }), 5, '硬件版本不匹配!'],
    [NOBODY, firmware('ok.bin', body), 8, '未找到需要升级的设备'],
  ];
  for (const page of [936, 65001]) {
    hooks.SetAnsiCodePage(page);
    for (const [serial, file, number, message] of cases) {
      const r = addon.StartUpdate(serial, file);
      assert.deepEqual(Object.keys(r), ['Error', 'ErrorMessage', 'ErrorNumber']);
      assert.deepEqual(r, { Error: false, ErrorMessage: message, ErrorNumber: number }, `${page} ${file}`);
    }
  }
  assert.throws(() => addon.StartUpdate(THROTTLE), countError);
  assert.throws(() => addon.StartUpdate(THROTTLE, 5), typeError);
  assert.equal(progress.length, 0);
});

test('DeviceReadParam reads the four bytes as the type says; "Data" comes whatever the result', () => {
  const cases = [
    [STICK, 'INT', 0x20, { Error: 0, Data: -1 }],
    [STICK, 'UINT', 0x20, { Error: 0, Data: 4294967295 }],
    [STICK, 'FLOAT', 0x24, { Error: 0, Data: 1.5 }],
    [STICK, 'INT', '36', { Error: 0, Data: 1069547520 }],
    [STICK, 'int', 0x20, { Error: 0 }],
    [STICK, 'UINT', 0x30, { Error: 1, Data: 0 }],   // no such parameter: refused
    [NOBODY, 'INT', 0x20, { Error: -1, Data: 0 }],
    [NOBODY, 'Float', 0x20, { Error: -1 }],
  ];
  for (const [serial, type, address, expected] of cases) {
    const r = addon.DeviceReadParam(serial, type, address);
    assert.deepEqual(r, expected, `${type} ${address}`);
    assert.deepEqual(Object.keys(r), Object.keys(expected));
  }
});

test('DeviceWriteParam converts the value by type; the part stores the bytes', () => {
  const cases = [
    ['UINT', 4294967295, 'ffffffff'],
    ['INT', 1.9, '01000000'],
    ['INT', -2, 'feffffff'],
    ['UINT', -1, 'ffffffff'],
    ['FLOAT', 1.5, '0000c03f'],
    ['FLOAT', '-2', '000000c0'],
    ['float', 1.5, '00000000'],
  ];
  for (const [type, value, hex] of cases) {
    sim.ctl({ cmd: 'set_param', device: 'stick', part: 0xBE01, address: 0x28, bytes: '12345678' });
    assert.deepEqual(addon.DeviceWriteParam(STICK, type, 0x28, value), { Error: 0 });
    assert.equal(part('stick', 0xBE01).params[0x28], hex, `${type} ${value}`);
  }
  assert.deepEqual(addon.DeviceWriteParam(STICK, 'INT', 0x2C, 1), { Error: 1 });  // read-only
  assert.deepEqual(addon.DeviceWriteParam(NOBODY, 'INT', 0x28, 1), { Error: -1 });
  assert.deepEqual(addon.DeviceSaveParam(STICK), { Error: 0 });
  sim.ctl({ cmd: 'fault', device: 'stick', part: 0xBE01, command: 87, kind: 'result', value: 0 });
  assert.deepEqual(addon.DeviceSaveParam(STICK), { Error: 1 });
  assert.deepEqual(addon.DeviceSaveParam(), { Error: -1 });  // "undefined" is nobody's serial number
});

test('SetLcdState narrows the index and packs the byte list', async () => {
  assert.deepEqual(addon.SetLcdState(STICK, 257, [1, 2]), { Error: 0 });
  await waitFor('the LCD value', () => part('stick', 0xBE01).lcd[1] === 0x0201);
  assert.deepEqual(addon.SetLcdState(NOBODY, 0, [1]), { Error: -1 });
});

test('SetLedState narrows LED and value to 8 bits and checks its arguments', async () => {
  const stick = sim.pathOf('stick');
  addon.SetLedState(stick, 256, 257);
  addon.SetLedStateBySerialNumber(GRIP, 3.9, -1);
  await waitFor('the LEDs', () => sim.ctl({ cmd: 'device_state', device: 'stick' }).leds[0] === 1 &&
                                  part('stick', 0xBE10).leds[3] === 255);
  assert.equal(addon.SetLedState('no such path', 1, 1), undefined);
  assert.throws(() => addon.SetLedState(stick, '1', 1), typeError);
  assert.throws(() => addon.SetLedState(stick, 1), countError);
  assert.throws(() => addon.SetLedStateBySerialNumber(GRIP, 1, '1'), typeError);
});

test('calibration, stop and restart commands leave as sent; RestartDevices takes any value as a path', async () => {
  const stick = sim.pathOf('stick');
  sim.ctl({ cmd: 'frames', device: 'stick', clear: true });
  addon.RestartDevices(123);           // the path "123": no device
  addon.RestartDevice(NOBODY);
  addon.StartCalibration(stick, 258);
  addon.FinishCalibrationBySerialNumber(STICK, -1);
  addon.StopUpdate(STICK);
  // [command, first data byte] of the frames with these commands.
  const sent = () => sim.ctl({ cmd: 'frames', device: 'stick' }).frames
    .map((f) => [parseInt(f.slice(12, 14), 16), parseInt(f.slice(14, 16), 16)])
    .filter(([c]) => [4, 36, 71, 72].includes(c));
  await waitFor('three commands', () => sent().length >= 3);
  assert.deepEqual(sent().map(([c, d]) => (c === 36 ? [c] : [c, d])), [[71, 2], [72, 255], [36]]);
  assert.throws(() => addon.StartCalibration(stick, '1'), typeError);
  assert.throws(() => addon.StopUpdate(1), typeError);
  assert.throws(() => addon.RestartDevice(), countError);
});

test('axis requests return their values and, last, the result', () => {
  const raw = addon.RequestAxisRawData(STICK, 2);
  assert.deepEqual(Object.keys(raw), ['X', 'Y', 'Z', 'Error']);
  assert.deepEqual(raw, { X: 201, Y: 202, Z: 203, Error: 0 });
  assert.deepEqual(addon.RequestAxisData(STICK, '1'), { Value: 1007, Precision: 12, Error: 0 });
  assert.deepEqual(addon.RequestAxisRawData(NOBODY, 2), { X: 0, Y: 0, Z: 0, Error: -1 });
  assert.deepEqual(addon.RequestAxisData(NOBODY, 2), { Value: 0, Precision: 0, Error: -1 });
  assert.throws(() => addon.RequestAxisData(STICK), countError);
});

test('WriteIsQualified changes byte 1 of the word at 0x191 and keeps the others', () => {
  assert.equal(addon.ReadIsQualified(STICK), 0);
  addon.WriteIsQualified(STICK, 1);
  assert.equal(flashHex('stick', 0xBE01, 0x191, 4), '0a010b0c');
  addon.WriteIsQualified(STICK, 258);
  assert.equal(flashHex('stick', 0xBE01, 0x191, 4), '0a020b0c');
  assert.equal(addon.ReadIsQualified(STICK), 2);
  // A failed read writes nothing.
  sim.ctl({ cmd: 'fault', device: 'stick', part: 0xBE01, command: 5, kind: 'refuse', value: 0xFFFFFD });
  addon.WriteIsQualified(STICK, 7);
  assert.equal(flashHex('stick', 0xBE01, 0x191, 4), '0a020b0c');
  assert.equal(addon.ReadIsQualified(NOBODY), 0);
  assert.throws(() => addon.WriteIsQualified(STICK, '1'), typeError);
  assert.throws(() => addon.ReadIsQualified(1), typeError);
});

const group = (h_mode, v_mode, h_speed_100, v_speed_100) => ({ h_mode, v_mode, h_speed_100, v_speed_100 });

test('Q47 record: read from the six words at 0x160, written whole', () => {
  setFlash(0xBE01, 0x160, '01022c0164000304' + '00'.repeat(16));
  const read = addon.ReadQ47KeyAxisModeSwitching(STICK);
  assert.deepEqual(Object.keys(read), ['right_up', 'right_down', 'mid_up', 'mid_waist', 'Error']);
  assert.deepEqual(Object.keys(read.right_up), ['h_mode', 'v_mode', 'h_speed_100', 'v_speed_100']);
  assert.deepEqual(read.right_up, group(1, 2, 300, 100));
  assert.deepEqual(read.right_down, group(3, 4, 0, 0));
  assert.equal(read.Error, 0);

  const settings = {
    right_up: group(5, 6, 65536 + 300, 0xFFFF),
    right_down: { h_mode: 257, v_speed_100: 2.7 },   // absent fields are 0
    mid_up: group(1, 2, 3, 4),
    mid_waist: group(-1, 'x', 513, 1000),
  };
  addon.WriteQ47KeyAxisModeSwitching(STICK, settings);
  assert.equal(flashHex('stick', 0xBE01, 0x160, 24),
               '05062c01ffff' + '010000000200' + '010203000400' + 'ff000102e803');
  assert.deepEqual(addon.ReadQ47KeyAxisModeSwitching(STICK), {
    right_up: group(5, 6, 300, 0xFFFF), right_down: group(1, 0, 0, 2), mid_up: group(1, 2, 3, 4),
    mid_waist: group(255, 0, 513, 1000), Error: 0,
  });

  // A group that cannot be an object ends the call before any word is written.
  for (const bad of [undefined, null]) {
    assert.throws(() => addon.WriteQ47KeyAxisModeSwitching(STICK, { ...settings, mid_waist: bad }), TypeError);
  }
  assert.throws(() => addon.WriteQ47KeyAxisModeSwitching(STICK, null), TypeError);
  assert.equal(flashHex('stick', 0xBE01, 0x160, 24).slice(0, 12), '05062c01ffff');
  assert.throws(() => addon.WriteQ47KeyAxisModeSwitching(STICK), countError);

  // A failed read shows in "Error"; its word reads 0.
  sim.ctl({ cmd: 'fault', device: 'stick', part: 0xBE01, command: 5, kind: 'refuse', value: 0xFFFFFD, skip: 1 });
  const partial = addon.ReadQ47KeyAxisModeSwitching(STICK);
  assert.equal(partial.Error, 1);
  assert.deepEqual(partial.right_up, group(5, 6, 300, 0));
});

test('R36 record: two groups and four bytes in the four words at 0x160', () => {
  addon.WriteR36KeyAxisModeSwitching(GRIP, { up_side: {}, down_side: {}, Aligned2: 255 });
  assert.equal(flashHex('stick', 0xBE10, 0x160, 16), '00'.repeat(15) + 'ff');
  const settings = {
    up_side: group(1, 2, 300, 400), down_side: group(3, 4, 500, 65535),
    dial_slice_mode: 7, mini_xy_mode: 8, Aligned1: 9, Aligned2: 10,
  };
  addon.WriteR36KeyAxisModeSwitching(GRIP, settings);
  assert.equal(flashHex('stick', 0xBE10, 0x160, 16), '01022c019001' + '0304f401ffff' + '0708090a');
  const read = addon.ReadR36KeyAxisModeSwitching(GRIP);
  assert.deepEqual(Object.keys(read), ['up_side', 'down_side', 'dial_slice_mode', 'mini_xy_mode', 'Aligned1',
    'Aligned2', 'Error']);
  assert.deepEqual(read, { ...settings, Error: 0 });
  assert.deepEqual(addon.ReadR36KeyAxisModeSwitching(NOBODY), {
    up_side: group(0, 0, 0, 0), down_side: group(0, 0, 0, 0), dial_slice_mode: 0, mini_xy_mode: 0,
    Aligned1: 0, Aligned2: 0, Error: -1,
  });
  assert.throws(() => addon.WriteR36KeyAxisModeSwitching(GRIP, { up_side: {} }), TypeError);
});

// Last: the update restarts the throttle.
test('a firmware update reports its progress through CB_UpdateProgress', async () => {
  const body = [1, 2, 3, 4, 5, 6, 7, 8];
  // The first block's answer comes late, so the update is still running when its first
  // progress reaches JavaScript: a second start is tried right there.
  sim.ctl({ cmd: 'fault', device: 'throttle', command: 33, kind: 'delay', value: 500 });
  const again = firmware('again.bin', body);
  let second;
  addon.CB_UpdateProgress((p) => {
    progress.push(p);
    if (!second) second = addon.StartUpdate(THROTTLE, again);
  });
  assert.deepEqual(addon.StartUpdate(THROTTLE, firmware('good.bin', body)), { Error: true });
  await waitFor('the start of the update', () => second);
  assert.deepEqual(second, { Error: false, ErrorMessage: '固件升级正在进行中，请等待升级结束!', ErrorNumber: 9 });
  await waitFor('the end of the update', () => progress.some((p) => p.Remind === 3));
  // The channel keeps the latest event only: steps close together may arrive as one.
  const steps = progress.map((p) => [p.ProgressPercent, p.Remind]);
  const allowed = ['0,0', '0,1', '0.5,1', '0.99999,2', '1,3'];
  assert.ok(steps.every((s, i) => allowed.includes(String(s)) && (i === 0 || s[0] >= steps[i - 1][0])), String(steps));
  assert.deepEqual(steps[steps.length - 1], [1, 3]);
  const image = sim.ctl({ cmd: 'update_image', device: 'throttle' });
  assert.equal(image.image, '0102030405060708');
  assert.equal(image.checksum, 0xBEEF);
});
