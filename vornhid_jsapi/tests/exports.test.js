// The exports, the argument checks and conversions, and the system utilities.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { ADDON, HOOKS, limit, runNode, sleep } = require('./sim-helpers');

const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-sys-'));
process.env.VORN_SIM = sim;  // the registry file of the simulated world
const hooks = require(HOOKS);
const addon = require(ADDON);

test.after(() => fs.rmSync(sim, { recursive: true, force: true }));

test('the functions are registered in table order, each named, of length 0', () => {
  assert.deepEqual(Object.keys(addon), [
    'DefaultSettingUp',
    'OpenDevices', 'CloseDevices', 'nodeprintf', 'CB_PartChange', 'CB_DeviceChange', 'CB_Data',
    'CB_InputData', 'Request_CB_Data', 'SetLedState', 'SetLedStateBySerialNumber', 'StartUpdate',
    'StopUpdate', 'CB_UpdateProgress', 'StartCalibration', 'FinishCalibration',
    'StartCalibrationBySerialNumber', 'FinishCalibrationBySerialNumber', 'ReadIsQualified',
    'WriteIsQualified', 'RequestAxisRawData', 'RequestAxisData', 'RestartDevices', 'RestartDevice',
    'WriteFlash', 'ReadFlash', 'DrawCurve',
    'ReadMapConfig', 'WriteMapConfig', 'ReadEvents', 'ResetDefaultEvents', 'StartMapping', 'EndMapping', 'CB_Read',
    'IsInstallvJoy', 'IsInstallDisplayLink', 'GetWindowsx64_32',
    'ReadQ47KeyAxisModeSwitching', 'WriteQ47KeyAxisModeSwitching', 'ReadR36KeyAxisModeSwitching',
    'WriteR36KeyAxisModeSwitching', 'DeleteFileFolder', 'CheckProcessExists', 'IsWIN10', 'IsWIN10Ver',
    'ContinuousModelCals', 'ContinuousModelInit', 'ContinuousModelDelete', 'ContinuousModelOperatoion',
    'DeviceReadParam', 'DeviceWriteParam', 'DeviceSaveParam', 'SetLcdState',
    'CLS_OpenDevices', 'CLS_CloseDevices', 'CLS_CB_PartChange', 'CLS_CB_DeviceChange', 'CLS_GetChannelEnable',
    'CLS_GetMode', 'CLS_SetMode', 'CLS_StartPositioning', 'CLS_IsPositioningFinished', 'CLS_GetDampCoef',
    'CLS_SetDampCoef', 'CLS_GetInertiaRatio', 'CLS_SetInertiaRatio', 'CLS_GetLowGapRatio', 'CLS_SetLowGapRatio',
    'CLS_GetHighGapRatio', 'CLS_SetHighGapRatio', 'CLS_GetTorqueMaxResolution', 'CLS_GetCurrentTorque',
    'CLS_SetTargetTorque', 'CLS_GetPositionMaxResolution', 'CLS_GetCurrentPostion', 'CLS_SetTargetPostion',
    'CLS_GetMotorError', 'CLS_GetLastError',
    'TEST_SetSetting', 'TEST_GetOutput', 'TEST_GetLastError', 'Monitor_Open', 'Monitor_Close',
    'Monitor_SetMonitor', 'Monitor_GetMonitor', 'Monitor_IdentifyMonitor', 'Monitor_CB_MonitorChange',
    'Monitor_GetLastErr',
  ]);
  for (const [name, fn] of Object.entries(addon)) {
    assert.equal(typeof fn, 'function');
    assert.equal(fn.name, name);
    assert.equal(fn.length, 0);
    const d = Object.getOwnPropertyDescriptor(addon, name);
    assert.ok(d.enumerable && d.writable, name);
  }
});

test('argument checks: count first, then string and number primitives', () => {
  const count = { name: 'TypeError', message: 'Wrong number of arguments' };
  const type = { name: 'TypeError', message: '参数类型错误' };
  for (const fn of ['nodeprintf', 'CB_PartChange', 'CB_DeviceChange', 'CB_Data', 'CB_InputData',
                    'CB_UpdateProgress', 'Request_CB_Data', 'DeleteFileFolder', 'CheckProcessExists']) {
    assert.throws(() => addon[fn](), count, fn);
  }
  assert.throws(() => addon.IsWIN10Ver(10, 0), count);
  assert.throws(() => addon.IsWIN10Ver('x'), count);  // the count is checked before any type
  assert.throws(() => addon.Request_CB_Data(5), type);
  assert.throws(() => addon.Request_CB_Data(new String('path')), type);  // not a primitive
  assert.throws(() => addon.DeleteFileFolder(null), type);
  assert.equal(addon.Request_CB_Data('no such device'), undefined);  // nothing to re-send
  assert.equal(addon.IsWIN10Ver('6', '1', null), true);  // converted, not tested
});

test('integer, 64-bit, float, byte-list and hexadecimal conversions', () => {
  const int32 = [[3.9, 3], [-3.9, -3], [NaN, -2147483648], [undefined, -2147483648], ['12', 12],
                 ['x', -2147483648], [2147483648, -2147483648], [-2147483649, -2147483648], [null, 0]];
  for (const [v, want] of int32) assert.equal(hooks.ToInt32(v), want, String(v));
  assert.equal(hooks.ToUint8(257), 1);
  assert.equal(hooks.ToUint8(-1), 255);
  assert.equal(hooks.ToUint8(NaN), 0);
  const low32 = [[4294967295, 4294967295], [2147483648, 2147483648], [-1, 4294967295], [2 ** 32 + 7, 7],
                 [NaN, 0], [2 ** 63, 0], [Infinity, 0]];
  for (const [v, want] of low32) assert.equal(hooks.ToInt64Low32(v), want, String(v));
  assert.equal(hooks.ToFloat(0.1), Math.fround(0.1));
  assert.equal(hooks.ToFloat(1e300), Infinity);
  assert.throws(() => hooks.ToInt32(Symbol('s')), TypeError);  // the host's own error

  assert.deepEqual(hooks.ToByteList([1, 2, 3, 4, 5, 6]), [1, 2, 3, 4]);
  assert.deepEqual(hooks.ToByteList([1, 2]), [1, 2, 0, 0]);
  assert.deepEqual(hooks.ToByteList([257, -1, 3.9]), [1, 255, 3, 0]);
  assert.deepEqual(hooks.ToByteList({ b: 7, a: 8 }), [7, 8, 0, 0]);  // own properties in order
  const inherits = Object.create({ x: 9, y: 9 });
  inherits.z = 5;
  assert.deepEqual(hooks.ToByteList(inherits), [5, 0, 0, 0]);
  Array.prototype.extra = 99;  // eslint-disable-line no-extend-native
  try {
    assert.deepEqual(hooks.ToByteList([1]), [1, 0, 0, 0]);
  } finally {
    delete Array.prototype.extra;
  }
  assert.throws(() => hooks.ToByteList(undefined), TypeError);
  assert.throws(() => hooks.ToByteList(null), TypeError);

  for (const [text, want] of [['0x1A', 26], ['1a', 26], ['1A zz', 26], ['zz', 0], ['1A0', 0x1A0],
                              ['0x1A0', 0x1A0], ['-1', 0xFFFFFFFF], ['', 0]])
    assert.equal(hooks.ToHexAddress(text), want, text);
});

test('bitness and the Windows version', async () => {
  assert.equal(addon.GetWindowsx64_32(), ['x64', 'arm64', 'ppc64', 's390x', 'riscv64', 'loong64'].includes(os.arch()) ? 64 : 32);
  assert.equal(addon.IsWIN10(), true);
  assert.equal(addon.IsWIN10Ver(6, 1, 0), true);
  assert.equal(addon.IsWIN10Ver(10, 0, 0), true);
  assert.equal(addon.IsWIN10Ver(10, 0, 1), false);
  assert.equal(addon.IsWIN10Ver(10 + 65536, 0, 0), true);  // narrowed to 16 bits
  assert.equal(addon.IsWIN10Ver(11, 0, 0), false);
  const older = await runNode(`const a = require(process.env.VORN_ADDON);
    console.log(a.IsWIN10(), a.IsWIN10Ver(6, 1, 1), a.IsWIN10Ver(6, 1, 2))`, { env: { VORN_WINDOWS_VERSION: '6.1.1' } });
  assert.equal(older.stdout.trim(), 'false true false');
});

test('installed drivers are told by their registry values, whatever their length', () => {
  const registry = path.join(sim, 'registry.json');
  const vjoy = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1';
  const displayLink = 'SOFTWARE\\Classes\\Installer\\Products\\30F4E760A3F14574B9DF24DA16284B48';
  assert.equal(addon.IsInstallvJoy(), false);
  assert.equal(addon.IsInstallDisplayLink(), false);
  fs.writeFileSync(registry, JSON.stringify({ HKEY_LOCAL_MACHINE: { [vjoy]: { InstallLocation: 'C:\\vJoy' } } }));
  assert.equal(addon.IsInstallvJoy(), true);
  assert.equal(addon.IsInstallDisplayLink(), false);
  fs.writeFileSync(registry, JSON.stringify({ HKEY_LOCAL_MACHINE: {
    [vjoy]: { Other: 'x' }, [displayLink]: { ProductName: 'D'.repeat(400) } } }));
  assert.equal(addon.IsInstallvJoy(), false);  // the key alone does not count
  assert.equal(addon.IsInstallDisplayLink(), true);  // longer than 260 bytes: still present
});

test('on a real machine vJoy is where the shipped tool lies, and DefaultSettingUp configures it', async (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-addon-real-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const file = path.join(home, 'vJoyCfg.bat');
  fs.writeFileSync(file, 'vJoyConfig 1 -f -a X Y -b 8 -p 1\r\n');
  const env = { VORN_SIM: '', XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
  const script = `const a = require(process.env.VORN_ADDON);
    console.log(JSON.stringify({ installed: a.IsInstallvJoy(), setUp: a.DefaultSettingUp(${JSON.stringify(file)}) }));`;
  let printed = '';  // by the tool's start, before the outcome
  const outcome = async () => {
    const r = await runNode(script, { env });
    assert.equal(r.code, 0, r.stderr);
    const at = r.stdout.lastIndexOf('{"installed"');
    printed = r.stdout.slice(0, at);
    return JSON.parse(r.stdout.slice(at));
  };
  assert.deepEqual(await outcome(), { installed: true, setUp: { Error: true } });
  assert.equal(printed, '');
  const config = JSON.parse(fs.readFileSync(path.join(home, 'config/vorn/vjoy/config.json'), 'utf8'));
  assert.deepEqual(config.devices, { 1: { axes: ['X', 'Y'], buttons: 8, povs: 1 } });
  // An install location in the registry file wins, even one where no tool lies.
  const vjoy = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1';
  fs.writeFileSync(path.join(home, 'config/vorn/registry.json'),
    JSON.stringify({ HKEY_LOCAL_MACHINE: { [vjoy]: { InstallLocation: path.join(home, 'nowhere') } } }));
  const moved = await outcome();
  assert.equal(moved.installed, true);
  assert.equal(moved.setUp.Error, false);
  assert.equal(printed, '错误：2');  // no such program
});

test('a process is found by its executable file name, without regard to case', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-proc-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const exe = path.join(folder, 'vornlongprocessname-sleeper');  // longer than the kernel's 15-character name
  fs.copyFileSync('/bin/sleep', exe);
  fs.chmodSync(exe, 0o755);
  assert.equal(addon.CheckProcessExists('VORNLONGPROCESSNAME-SLEEPER'), false);
  const child = spawn(exe, ['30'], { stdio: 'ignore' });
  t.after(() => child.kill());
  await new Promise((resolve) => child.once('spawn', resolve));
  assert.equal(addon.CheckProcessExists('VORNLONGPROCESSNAME-SLEEPER'), true);
  assert.equal(addon.CheckProcessExists('vornlongprocessname-sleeper'), true);
  assert.equal(addon.CheckProcessExists(exe), false);  // a name with a folder never matches
  assert.equal(addon.CheckProcessExists('vornlongproces'), false);
  assert.equal(addon.CheckProcessExists(''), false);
  assert.equal(addon.CheckProcessExists(12345.5), false);  // the number's text is compared
});

test('DeleteFileFolder removes files and folders with their content, in both code pages', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-del-'));
  t.after(() => {
    hooks.SetAnsiCodePage(65001);
    fs.rmSync(root, { recursive: true, force: true });
  });
  const make = (name) => {
    const folder = path.join(root, name);
    fs.mkdirSync(path.join(folder, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'inner', 'file.txt'), 'x');
    return folder;
  };
  for (const cp of [65001, 936]) {
    hooks.SetAnsiCodePage(cp);
    const plain = make('plain');
    addon.DeleteFileFolder(plain);
    assert.equal(fs.existsSync(plain), false, `code page ${cp}`);
    const chinese = make('设备固件');
    assert.equal(addon.DeleteFileFolder(chinese), undefined);
    assert.equal(fs.existsSync(chinese), false, `code page ${cp}`);
    const file = path.join(root, 'file.bin');
    fs.writeFileSync(file, 'x');
    addon.DeleteFileFolder(file);
    assert.equal(fs.existsSync(file), false);
    addon.DeleteFileFolder(path.join(root, 'missing'));  // reports nothing
  }
  // A character GBK cannot represent makes the path empty: nothing is deleted.
  hooks.SetAnsiCodePage(936);
  const thai = make('ก');
  const cwd = process.cwd();
  process.chdir(root);
  try {
    addon.DeleteFileFolder(thai);
    addon.DeleteFileFolder('');
  } finally {
    process.chdir(cwd);
  }
  assert.equal(fs.existsSync(thai), true);
  assert.equal(fs.existsSync(root), true);
});

test('a script that only loads the add-on exits by itself', async () => {
  let loaded;  // from there on only the exit is left: the start of Node is not what is timed
  const r = await runNode(`require(process.env.VORN_ADDON); console.log('loaded')`,
                          { onLine: () => { loaded = Date.now(); } });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'loaded');
  assert.ok(Date.now() - loaded < limit(5000));
  await sleep(0);
});
