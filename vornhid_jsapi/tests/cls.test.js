// The CLS functions and channels against the real libraries on the device simulator.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { ADDON, startSimulator, waitFor } = require('./sim-helpers');

const SERIAL = '112233445566778899AABBCC';
const TYPE = '48641';  // 0xBE01
const NAMES = ['channelEnable', 'mode', 'start_positioning', 'stm', 'dampCoef', 'inertiaRatio',
  'positionCaliLowGapRatio', 'positionCaliHighGapRatio', 'targetTorqueOfReportUnit',
  'targetPositionOfReportUnit', 'errorCode'];
// Channel 0 at 0x10, 0x14, ... in name order; channel 1 the same plus 0x100 (data/cls.json).
const addressOf = (channel, name) => 0x10 + 4 * NAMES.indexOf(name) + 0x100 * channel;
const mapOf = (shift = 0) => JSON.stringify(Object.fromEntries([0, 1].map((channel) => [`通道${channel + 1}`,
  NAMES.map((name) => ({ name, Offset: addressOf(channel, name) + shift, 说明: '参数' }))])));

let sim, addon, clsPath, mapFile;
const seen = { parts: [], devices: [] };
const onParts = (m) => seen.parts.push(m);
const onDevices = (m) => seen.devices.push(m);
const unitIn = (m) => m && m[clsPath] && m[clsPath][TYPE] && m[clsPath][TYPE].serial_number === SERIAL;
const param = (channel, name) =>
  sim.ctl({ cmd: 'part', device: 'cls', part: 0xBE01 }).part.params[String(addressOf(channel, name))];

// Waits for the CLS part channel to show the unit gone, then back: with the plug at once, both
// changes may come as one map.
async function replug() {
  sim.ctl({ cmd: 'unplug', device: 'cls' });
  await waitFor('the unit gone', () => !unitIn(seen.parts[seen.parts.length - 1]));
  sim.ctl({ cmd: 'plug', device: 'cls' });
  await waitFor('the unit back', () => unitIn(seen.parts[seen.parts.length - 1]));
}

// Opening drops the registrations in VornHID: register again and wait for the unit's part.
async function reopen(configPath, configJson) {
  assert.deepEqual(addon.CLS_OpenDevices(configPath, configJson), { Error: 0 });
  const before = seen.parts.length;
  assert.deepEqual(addon.CLS_CB_PartChange(onParts), { Error: 0 });
  await waitFor('the unit after opening', () => seen.parts.length > before &&
    unitIn(seen.parts[seen.parts.length - 1]));
}

test.before(async () => {
  sim = await startSimulator(path.join(__dirname, 'data', 'cls.json'));
  process.env.VORN_SIM = sim.dir;
  clsPath = sim.pathOf('cls');
  mapFile = path.join(sim.dir, 'map.json');
  fs.writeFileSync(mapFile, mapOf().replace(/,/g, ',\r\n'));
  addon = require(ADDON);
});

test.after(async () => {
  addon.CLS_CloseDevices();
  await sim.stop();
});

test('opening with a map file, the channels deliver the unit as part and device objects', async () => {
  assert.deepEqual(addon.CLS_OpenDevices(mapFile), { Error: 0 });
  assert.deepEqual(addon.CLS_CB_PartChange(onParts), { Error: 0 });
  assert.deepEqual(addon.CLS_CB_DeviceChange(onDevices), { Error: 0 });
  await waitFor('the unit as a part', () => unitIn(seen.parts[seen.parts.length - 1]));
  await waitFor('the unit as a device', () => seen.devices.some((m) => m[clsPath]));
  const part = seen.parts[seen.parts.length - 1][clsPath][TYPE];
  assert.equal(part.handle, clsPath);
  assert.equal(part.type, 0xBE01);
  const device = seen.devices[seen.devices.length - 1][clsPath];
  assert.equal(device.path, clsPath);
  assert.equal(device.vid, 0x1A2B);
  assert.equal(device.axis_number, 6);
});

test('setters reach the mapped addresses, getters read them back', () => {
  const writes = [
    ['CLS_SetDampCoef', 0, 0.1, 'dampCoef', 'cdcccc3d'],
    ['CLS_SetInertiaRatio', 1, 0.5, 'inertiaRatio', '0000003f'],
    ['CLS_SetLowGapRatio', 0, -1, 'positionCaliLowGapRatio', '000080bf'],
    ['CLS_SetHighGapRatio', 1, 2, 'positionCaliHighGapRatio', '00000040'],
    ['CLS_SetMode', 0, 2.9, 'mode', '02000000'],  // truncated toward zero
    ['CLS_SetTargetTorque', 0, 4294967295, 'targetTorqueOfReportUnit', 'ffffffff'],
    ['CLS_SetTargetTorque', 1, 2147483648, 'targetTorqueOfReportUnit', '00000080'],
    ['CLS_SetTargetPostion', 1, -2, 'targetPositionOfReportUnit', 'feffffff'],
  ];
  for (const [fn, channel, value, name, bytes] of writes) {
    assert.deepEqual(addon[fn](SERIAL, channel, value), { Error: 0 }, fn);
    assert.equal(param(channel, name), bytes, fn);
  }
  assert.deepEqual(addon.CLS_StartPositioning(SERIAL, 0.7), { Error: 0 });  // channel 0
  assert.equal(param(0, 'start_positioning'), '01000000');

  const reads = [
    ['CLS_GetDampCoef', 0, 0.10000000149011612],
    ['CLS_GetInertiaRatio', 1, 0.5],
    ['CLS_GetLowGapRatio', 0, -1],
    ['CLS_GetMode', 0, 2],
    ['CLS_GetMode', 1, -2],  // signed
    ['CLS_GetChannelEnable', 0, 4294967295],  // unsigned
    ['CLS_IsPositioningFinished', 1, 0],
  ];
  for (const [fn, channel, data] of reads) {
    assert.deepEqual(addon[fn](SERIAL, channel), { Error: 0, Data: data }, `${fn} ${channel}`);
  }
  // The motor's error code is the result itself.
  assert.deepEqual(addon.CLS_GetMotorError(SERIAL, 0), { Error: 5 });
});

test('failures give the library result and its text', () => {
  const failed = addon.CLS_GetMode('00', 0);
  assert.equal(failed.Error, -1);
  assert.ok('Data' in failed);
  assert.ok(addon.CLS_GetLastError().ErrorMessage.length > 0);
  assert.equal(addon.CLS_SetMode(SERIAL, 2, 1).Error, -1);
  assert.equal(addon.CLS_GetLastError().ErrorMessage, 'The parameter map has no valid address! [channel 2 mode]');
  // Without arguments the path is the text undefined; the map stays as it was.
  assert.deepEqual(addon.CLS_OpenDevices(), { Error: -1 });
  assert.equal(addon.CLS_GetLastError().ErrorMessage, 'The file open failed! [undefined]');
  assert.deepEqual(addon.CLS_GetMode(SERIAL, 0), { Error: 0, Data: 2 });
});

test('readings follow the moved axes, scaled to the resolutions', async () => {
  assert.deepEqual(addon.CLS_GetTorqueMaxResolution(SERIAL, 1), { Error: 0, Data: 12 });
  assert.deepEqual(addon.CLS_GetPositionMaxResolution(SERIAL, 0), { Error: 0, Data: 12 });
  sim.ctl({ cmd: 'axis', device: 'cls', index: 4, value: 65535 });  // lRy: torque of channel 1
  await waitFor('the torque reading', () => addon.CLS_GetCurrentTorque(SERIAL, 1).Data === 12);
  sim.ctl({ cmd: 'axis', device: 'cls', index: 0, value: 32768 });  // lX: position of channel 0
  await waitFor('the position reading', () => addon.CLS_GetCurrentPostion(SERIAL, 0).Data === 6);
  assert.deepEqual(addon.CLS_GetCurrentPostion(SERIAL, 0), { Error: 0, Data: 6 });
});

test('a JSON text opens with its own map', async () => {
  await reopen('', mapOf(0x400));
  assert.equal(addon.CLS_SetMode(SERIAL, 0, 7).Error, 1);  // 0x414 is no address of the unit
  await reopen('', mapOf());
  assert.deepEqual(addon.CLS_SetMode(SERIAL, 0, 7), { Error: 0 });
  assert.equal(param(0, 'mode'), '07000000');
});

test('the CLS and the add-on part channels replace each other in the one VornHID', async () => {
  const direct = [];
  addon.CB_PartChange((m) => direct.push(m));
  await waitFor('the direct registration at once', () => direct.length > 0);
  const clsBefore = seen.parts.length;
  addon.CLS_CB_PartChange(onParts);  // takes the events back
  await waitFor('the CLS registration at once', () => seen.parts.length > clsBefore);
  const directBefore = direct.length;
  await replug();
  assert.equal(direct.length, directBefore);
});
