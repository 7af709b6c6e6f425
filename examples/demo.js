// A small application of the add-on. It opens the devices and prints the device and part
// maps once, then only what changes; reads a flash word, sets LEDs, writes and reads back the
// Q47 key and axis mode record and updates the throttle's firmware. Then it maps: it sets up
// vJoy, reads the mapping configuration stick-mapping.xml, starts the mapper program beside
// the add-on and starts mapping with that file, prints mapper's log lines, moves the stick
// and shows what reaches vJoy and the stick's LED, and ends mapping.
//
// Run it against the device simulator (scripts/demo.sh does): VORN_SIM names the folder that
// vorn-devsim serves on tools/scenarios/demo.json; the simulator plays the user's hands
// (unplugging the throttle, moving the stick) and shows the simulated vJoy and LEDs. Through
// the Linux backends (scripts/demo.sh --linux) VORN_SIM is not set: the devices are hidraw
// and event nodes of vorn-devsim --linux, whose folder VORN_DEVSIM_DIR names, and vJoy's
// devices are what mapper makes on the /dev/uinput it serves.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const bin = path.join(__dirname, '..', 'build', 'bin');
const addon = require(path.join(bin, 'VornHID_JSAPI.node'));

const STICK = '112233445566778899AABBCC';     // part 0xBE01 of the stick
const THROTTLE = '33445566778899AABBCCDDEE';  // part 0xBE03 of the throttle
const THROTTLE_BE10 = '445566778899AABBCCDDEEFF';  // its part 0xBE10, away while it updates
const MAPPING = path.join(__dirname, 'stick-mapping.xml');
const MAPPED_LED = 3;  // the LED that stick-mapping.xml drives
const REMINDS = {
  0: 'started', 1: 'progress', 2: 'verifying', 3: 'succeeded', 5: 'refused', 6: 'busy', 7: 'offset mismatch',
  8: 'block error FF', 9: 'block error FE', 10: 'length mismatch', 11: 'checksum mismatch', 13: 'timed out',
  15: 'device gone', 16: 'resumed one block back', 17: 'resumed',
};
const FINAL = new Set([3, 5, 7, 8, 9, 10, 11, 13, 15]);
const LEVELS = ['ERROR', 'WARN', 'INFO', 'VERBOSE', 'DEBUG', 'SILLY'];

function hex(n, width) {
  return '0x' + n.toString(16).toUpperCase().padStart(width, '0');
}

// Without VORN_SIM the layers run on the Linux backends, against vorn-devsim --linux.
const LINUX = !process.env.VORN_SIM && !!process.env.VORN_DEVSIM_DIR;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The timers of these waits also keep the event loop running while the demo waits for events.
async function waitFor(what, predicate, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The answer of ctl comes through a file, not a pipe: under umockdev-wrapper each pipe to a
// child costs this process a descriptor that umockdev's preload never gives back.
const ANSWER = path.join(os.tmpdir(), `vorn-demo-ctl-${process.pid}.json`);
process.on('exit', () => fs.rmSync(ANSWER, { force: true }));

// The simulator's control command; the answer object, or null without a simulator.
function ctl(command) {
  const sim = process.env.VORN_SIM || process.env.VORN_DEVSIM_DIR;
  if (!sim) return null;
  const out = fs.openSync(ANSWER, 'w');
  let run;
  try {
    run = spawnSync(path.join(bin, 'vorn-devsim'), ['ctl', '--dir', sim, JSON.stringify(command)],
      { stdio: ['ignore', out, 'inherit'] });
  } finally {
    fs.closeSync(out);
  }
  const text = fs.readFileSync(ANSWER, 'utf8');
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(text.trim() || `vorn-devsim ctl exited with ${run.status}`);
  return JSON.parse(text);
}

function simulator(what, command) {
  try {
    if (ctl(command)) console.log(`(simulator: ${what})`);
  } catch (e) {
    console.log(`(simulator: ${what} failed: ${e.message})`);
  }
}

// ---- Devices and parts: the whole maps once, then what changed.

let devices = null, parts = null, firstParts = null, closing = false;
const names = {};  // device path -> product name, kept after the device has gone
const partSerials = () => Object.values(parts || {}).flatMap((d) => Object.values(d).map((p) => p.serial_number));
const nameOf = (p) => names[p] || p;

function describeDevice(d) {
  const kind = d.handle !== 0 ? 'maker device' : 'game controller';
  return `${d.product_name || d.vendor_name || '?'} [${kind}] vid ${hex(d.vid, 4)} pid ${hex(d.pid, 4)}` +
         ` axes ${d.axis_number} buttons ${d.button_number} hats ${d.cap_number}` +
         (d.port_and_hub ? ` at ${d.port_and_hub}` : '');
}

function describePart(part) {
  return `part ${hex(part.type, 4)} serial ${part.serial_number} hardware ${part.hardware_version}` +
         ` firmware ${part.firmware_version} use count ${part.use_count}`;
}

// The fields (but the volatile ones) whose values differ between two records.
function changedFields(before, after, ignore = []) {
  return Object.keys(after).filter((k) => !ignore.includes(k) && JSON.stringify(before[k]) !== JSON.stringify(after[k]));
}

function onDevices(map) {
  if (closing) return;
  for (const [p, d] of Object.entries(map)) names[p] = d.product_name || d.vendor_name || p;
  if (!devices) {
    console.log(`devices (${Object.keys(map).length}):`);
    for (const [p, d] of Object.entries(map)) console.log(`  ${describeDevice(d)}\n    ${p}`);
    devices = map;
    // Parts that came first are shown under their devices' names.
    if (firstParts) onParts(firstParts);
    return;
  }
  for (const p of Object.keys(devices)) if (!(p in map)) console.log(`device gone: ${nameOf(p)}`);
  for (const [p, d] of Object.entries(map)) {
    if (!(p in devices)) console.log(`device plugged in: ${describeDevice(d)}`);
    else {
      const changed = changedFields(devices[p], d, ['online_time']);
      if (changed.length) console.log(`device ${nameOf(p)}: ${changed.map((k) => `${k} ${JSON.stringify(d[k])}`).join(', ')}`);
    }
  }
  devices = map;
}

function onParts(map) {
  if (closing) return;
  if (!devices) {
    firstParts = map;
    return;
  }
  if (!parts) {
    console.log(`parts of ${Object.keys(map).length} device(s):`);
    for (const [p, byType] of Object.entries(map)) {
      console.log(`  ${nameOf(p)}`);
      for (const part of Object.values(byType)) console.log(`    ${describePart(part)}`);
    }
  } else {
    for (const p of new Set([...Object.keys(parts), ...Object.keys(map)])) {
      const before = parts[p] || {}, after = map[p] || {};
      for (const t of Object.keys(before)) if (!(t in after)) console.log(`${nameOf(p)}: part ${hex(+t, 4)} gone`);
      for (const [t, part] of Object.entries(after)) {
        if (!(t in before)) console.log(`${nameOf(p)}: ${describePart(part)}`);
        else {
          const changed = changedFields(before[t], part);
          if (changed.length) console.log(`${nameOf(p)}: part ${hex(+t, 4)} ${changed.map((k) => `${k} ${JSON.stringify(part[k])}`).join(', ')}`);
        }
      }
    }
  }
  parts = map;
}

// ---- Firmware update

// A firmware file for the throttle's part (hardware type 1, firmware type 1, hardware
// version 1.x): the header, the body, the body length and the checksum, little-endian.
function writeFirmware(folder, body) {
  const file = Buffer.alloc(14 + body.length);
  file.writeUInt16LE(1, 0);
  file.writeUInt16LE(1, 2);
  file.writeUInt16LE(0x0100, 4);
  body.copy(file, 8);
  file.writeUInt32LE(body.length, 8 + body.length);
  file.writeUInt16LE(body.reduce((sum, b) => (sum + b) & 0xFFFF, 0), 12 + body.length);
  const where = path.join(folder, 'throttle.bin');
  fs.writeFileSync(where, file);
  return where;
}

async function updateFirmware(folder, serial, restartedWith) {
  const file = writeFirmware(folder, Buffer.from(Array.from({ length: 64 }, (_, i) => i)));
  // The start is said here, not by the first reminder: reminders that come close together
  // coalesce, so a quick first block may leave no "started" to show.
  let last = null, shown = '0 ';
  // Every change of the reminder, and the progress at each quarter.
  addon.CB_UpdateProgress((p) => {
    last = p;
    const quarter = Math.floor(p.ProgressPercent * 4);
    const key = `${p.Remind} ${p.Remind === 1 ? quarter : ''}`;
    if (key === shown) return;
    shown = key;
    console.log(`update: ${REMINDS[p.Remind] || p.Remind} ${(p.ProgressPercent * 100).toFixed(1)}%`);
  });
  console.log('update: the throttle restarts into update mode, so it goes and comes back with only the part' +
              ' being updated, then restarts with all its parts once the firmware is in');
  const started = addon.StartUpdate(serial, file);
  if (!started.Error) {
    console.log(`update refused: ${started.ErrorMessage} (${started.ErrorNumber})`);
    return;
  }
  console.log('update: started 0.0%');
  await waitFor('the end of the update', () => last && FINAL.has(last.Remind), 20000);
  await waitFor('the restarted device', () => partSerials().includes(restartedWith));
}

// ---- Mapping

// What the configuration holds, as the application reads it back. The LED outputs stay in
// the file: the JavaScript form carries none.
function showMapping(config) {
  console.log(`mapping configuration ${path.basename(MAPPING)}: ${config.V_Device.length} device(s),` +
              ` pulse length ${config.PluseDuration} ms`);
  console.log('  (axes and buttons are counted from 0 here and below, as the file counts them; vJoy devices' +
              ' by their vJoy number, from 1)');
  for (const m of config.V_AxisMap) {
    console.log(`  axis ${m.index} of ${config.V_Device[m.DeviceId].product_name} -> vJoy device ${m.v_device_id + 1}` +
                ` axis ${m.v_index}, curve "${m.curve_type}" through (${m.x_pos} %, ${m.y_pos} %)`);
  }
  for (const e of config.V_ButtonEvent) {
    for (const out of e.V_OutB) {
      console.log(`  button ${e.InB.index} of ${config.V_Device[e.InB.DeviceId].product_name} -> vJoy device` +
                  ` ${out.v_device_id + 1} button ${out.v_index} (${out.way})`);
    }
  }
}

// vJoy device 1 with two axes and eight buttons, as the application's command file sets it.
function setUpVJoy(folder) {
  if (!LINUX) simulator('vJoy installed', { cmd: 'vjoy', op: 'install' });
  console.log(`vJoy installed: ${addon.IsInstallvJoy()}`);
  const commands = path.join(folder, 'vJoyCfg.bat');
  fs.writeFileSync(commands, 'vJoyConfig 1 -f -a X Y -b 8\r\n');
  const r = addon.DefaultSettingUp(commands);
  console.log(r.Error ? 'vJoy device 1 configured' : `vJoy configuration failed: ${r.ErrorMessage}`);
  return r.Error;
}

// vJoy device 1's position: the simulated vJoy's, or what mapper wrote to its uinput device.
function vjoy() {
  if (!LINUX) return (ctl({ cmd: 'vjoy', op: 'position', id: 1 }) || {}).position;
  const devices = (ctl({ cmd: 'uinput', clear: true }) || {}).devices || [];
  const d = devices.find((x) => x.live && x.name === 'Vorn virtual joystick 1');
  if (!d || !d.axes.ABS_X) return null;
  return { wAxisX: d.axes.ABS_X.value, lButtons: d.pressed.includes('BTN_TRIGGER') ? 1 : 0 };
}
const stickLed = () => ((ctl({ cmd: 'device_state', device: 'stick' }) || {}).leds || {})[MAPPED_LED] || 0;
const percent = (value, full) => `${(value * 100 / full).toFixed(1)}%`;

// The value the mapping should give: the application's own drawing of the curve (DrawCurve,
// the same curve code as mapper's) at the input, scaled to vJoy's axis range 0 to 32768.
function expectedVJoy(curve, input) {
  const drawn = addon.DrawCurve(curve, 1, 1);
  const point = drawn[Math.round(input / 65535 * (drawn.length - 1))];
  return Math.trunc(Math.trunc((1 - point.Y) * 65535) * 32768 / 65535);
}

// The mapping file for the devices as they are found. The Linux backends name the stick by
// the port it is plugged into, not as the simulator does: there the file's path is replaced
// by the one the device layer gives.
function mappingFile(folder) {
  if (!LINUX) return MAPPING;
  const stick = Object.keys(devices).find((p) => devices[p].vid === 0x1A2B && devices[p].pid === 0x0101);
  const xml = fs.readFileSync(MAPPING, 'utf8');
  const file = path.join(folder, path.basename(MAPPING));
  fs.writeFileSync(file, xml.replace(/ path="[^"]*"/, ` path="${stick.replace(/&/g, '&amp;')}"`));
  return file;
}

async function map(folder) {
  if (!setUpVJoy(folder)) return;
  const mapping = mappingFile(folder);
  if (LINUX) {
    // A testbed's node is a terminal, whose reports and events reach only one of the
    // programs that have it open: mapper gets the devices to itself.
    closing = true;
    addon.CloseDevices();
  }
  const config = addon.ReadMapConfig(mapping);
  if (!config.Error) {
    console.log(`reading ${mapping} failed: ${config.ErrorMessage}`);
    return;
  }
  showMapping(config);

  const log = [], errors = [];
  addon.CB_Read((line) => {
    log.push(line.Buffer);
    if (line.LogLevel === 0) errors.push(line.Buffer);
    console.log(`mapper: [${LEVELS[line.LogLevel] || line.LogLevel}] ${line.Buffer}`);
  });
  // mapper must start while a client (the add-on) waits for its pipe, and it ends by itself
  // when mapping ends; the application starts it as a program of its own.
  const mapper = spawn(path.join(bin, 'mapper'), [], { stdio: 'ignore' });
  const ended = new Promise((resolve) => mapper.once('exit', (code, signal) => resolve(signal || code)));
  try {
    addon.StartMapping(mapping);
    await waitFor('mapping to start', () => log.includes('Start mapping!'));
    if (errors.length) throw new Error(`mapper could not start mapping: ${errors.join('; ')}`);

    const curve = config.V_AxisMap[0];
    // Inputs at points of the drawing (201 points: every 0.5 %).
    for (const input of [13107, 26214, 39321, 52428, 65535]) {
      const want = expectedVJoy(curve, input);
      simulator(`stick axis X to ${input} (${percent(input, 65535)})`, { cmd: 'axis', device: 'stick', index: 0, value: input });
      let got = null;
      await waitFor(`vJoy axis X near ${want}`, () => {
        got = vjoy();
        return got && Math.abs(got.wAxisX - want) <= 1;
      });
      console.log(`  vJoy device 1 axis X ${got.wAxisX} of 32768 (${percent(got.wAxisX, 32768)}; a straight line: ${percent(input, 65535)})`);
    }

    const pressed = () => ((vjoy() || {}).lButtons & 1) !== 0;
    simulator('stick button 0 pressed', { cmd: 'button', device: 'stick', index: 0, pressed: true });
    await waitFor('vJoy button 0', pressed);
    console.log('  vJoy device 1 button 0 pressed');
    await waitFor(`LED ${MAPPED_LED} of the stick`, () => stickLed() === 255);
    console.log(`  LED ${MAPPED_LED} of the stick at 255`);
    await waitFor('the end of the pulse', () => !pressed());
    console.log(`  vJoy device 1 button 0 released after the pulse; the stick button is still held, LED ${MAPPED_LED} at ${stickLed()}`);
    simulator('stick button 0 released', { cmd: 'button', device: 'stick', index: 0, pressed: false });
    await waitFor(`LED ${MAPPED_LED} of the stick off`, () => stickLed() === 0);
    console.log(`  LED ${MAPPED_LED} of the stick at 0`);

    addon.EndMapping();
    console.log(`mapper ended, exit code ${await ended}`);
    await waitFor('the link to notice', () => log.includes('Off-line'));
  } finally {
    if (mapper.exitCode === null && mapper.signalCode === null) mapper.kill();
  }
}

async function main() {
  console.log(`Windows version 10 or later: ${addon.IsWIN10()}, ${addon.GetWindowsx64_32()}-bit system`);
  addon.OpenDevices();
  // Opening drops the library's callbacks: register after it.
  addon.CB_DeviceChange(onDevices);
  addon.CB_PartChange(onParts);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-demo-'));
  try {
    try {
      await waitFor('the stick', () => partSerials().includes(STICK), 3000);
    } catch (e) {
      console.log('no stick found: run the demo against the simulator (scripts/demo.sh)');
      return;
    }

    const word = addon.ReadFlash(STICK, '0x160');
    console.log(word.Error ? `flash word at 0x160: ${word.Data.map((b) => hex(b, 2)).join(' ')}`
                           : `flash read failed: ${word.ErrorMessage}`);

    const stickPath = Object.keys(parts).find((p) => Object.values(parts[p]).some((q) => q.serial_number === STICK));
    addon.SetLedState(stickPath, 1, 1);
    addon.SetLedStateBySerialNumber(STICK, 2, 255);
    console.log('LED 1 of the stick on, LED 2 of its part at 255');

    const group = (h_mode, v_mode, h_speed_100, v_speed_100) => ({ h_mode, v_mode, h_speed_100, v_speed_100 });
    addon.WriteQ47KeyAxisModeSwitching(STICK, {
      right_up: group(1, 0, 300, 100), right_down: group(0, 1, 150, 150),
      mid_up: group(1, 1, 200, 200), mid_waist: group(0, 0, 100, 300),
    });
    console.log(`Q47 record read back: ${JSON.stringify(addon.ReadQ47KeyAxisModeSwitching(STICK))}`);

    const throttleShown = () => Object.values(devices).some((d) => d.vid === 0x1A2B && d.pid === 0x0102);
    simulator('throttle unplugged', { cmd: 'unplug', device: 'throttle' });
    await waitFor('the throttle to go', () => !partSerials().includes(THROTTLE) && !throttleShown());
    simulator('throttle plugged in', { cmd: 'plug', device: 'throttle' });
    await waitFor('the throttle', () => partSerials().includes(THROTTLE) && throttleShown());

    await updateFirmware(folder, THROTTLE, THROTTLE_BE10);
    if (process.env.VORN_SIM || LINUX) await map(folder);
  } finally {
    closing = true;
    addon.CloseDevices();
    console.log('devices closed');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
