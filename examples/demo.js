// A small application of the add-on: opens the devices and prints every device and part
// event, then drives the devices: reads a flash word, sets an LED, writes and reads back the
// Q47 key and axis mode record, and updates the throttle's firmware with its progress. Run
// it against the device simulator (VORN_SIM names the folder that vorn-devsim serves, on
// tools/scenarios/demo.json); there it also unplugs and replugs the throttle so that plug
// events show.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const top = path.join(__dirname, '..');
const addon = require(path.join(top, 'build', 'bin', 'VornHID_JSAPI.node'));

const STICK = '112233445566778899AABBCC';     // part 0xBE01 of the stick
const THROTTLE = '33445566778899AABBCCDDEE';  // part 0xBE03 of the throttle
const REMINDS = {
  0: 'started', 1: 'progress', 2: 'verifying', 3: 'succeeded', 5: 'refused', 6: 'busy', 7: 'offset mismatch',
  8: 'block error FF', 9: 'block error FE', 10: 'length mismatch', 11: 'checksum mismatch', 13: 'timed out',
  15: 'device gone', 16: 'resumed one block back', 17: 'resumed',
};
const FINAL = new Set([3, 5, 7, 8, 9, 10, 11, 13, 15]);

function hex(n, width) {
  return '0x' + n.toString(16).toUpperCase().padStart(width, '0');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, predicate, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

let devices = {}, parts = {};
const partSerials = () => Object.values(parts).flatMap((d) => Object.values(d).map((p) => p.serial_number));

function printDevices(map) {
  devices = map;
  const paths = Object.keys(map);
  console.log(`devices (${paths.length}):`);
  for (const p of paths) {
    const d = map[p];
    const kind = d.handle !== 0 ? 'maker device' : 'game controller';
    console.log(`  ${d.product_name || d.vendor_name || '?'} [${kind}] vid ${hex(d.vid, 4)} pid ${hex(d.pid, 4)}` +
                ` axes ${d.axis_number} buttons ${d.button_number} hats ${d.cap_number}` +
                (d.port_and_hub ? ` at ${d.port_and_hub}` : ''));
    console.log(`    ${p}`);
  }
}

function printParts(map) {
  parts = map;
  const paths = Object.keys(map);
  console.log(`parts of ${paths.length} device(s):`);
  for (const p of paths) {
    console.log(`  ${p}`);
    for (const part of Object.values(map[p])) {
      console.log(`    part ${hex(part.type, 4)} serial ${part.serial_number} hardware ${part.hardware_version}` +
                  ` firmware ${part.firmware_version} use count ${part.use_count}`);
    }
  }
}

function simulator(command) {
  const sim = process.env.VORN_SIM;
  if (!sim) return;
  try {
    execFileSync(path.join(top, 'build', 'bin', 'vorn-devsim'), ['ctl', '--dir', sim, JSON.stringify(command)]);
    console.log(`(simulator: ${command.cmd} ${command.device})`);
  } catch (e) {
    console.log(`(simulator: ${command.cmd} failed: ${e.message})`);
  }
}

// A firmware file for the throttle's part (hardware type 1, firmware type 1, hardware
// version 1.x): the header, the body, the body length and the checksum, little-endian.
function writeFirmware(body) {
  const file = Buffer.alloc(14 + body.length);
  file.writeUInt16LE(1, 0);
  file.writeUInt16LE(1, 2);
  file.writeUInt16LE(0x0100, 4);
  body.copy(file, 8);
  file.writeUInt32LE(body.length, 8 + body.length);
  file.writeUInt16LE(body.reduce((sum, b) => (sum + b) & 0xFFFF, 0), 12 + body.length);
  const where = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-demo-')), 'throttle.bin');
  fs.writeFileSync(where, file);
  return where;
}

async function updateFirmware(serial) {
  const file = writeFirmware(Buffer.from(Array.from({ length: 64 }, (_, i) => i)));
  let last = null;
  addon.CB_UpdateProgress((p) => {
    last = p;
    console.log(`update: ${REMINDS[p.Remind] || p.Remind} ${(p.ProgressPercent * 100).toFixed(1)}%`);
  });
  const started = addon.StartUpdate(serial, file);
  try {
    if (!started.Error) {
      console.log(`update refused: ${started.ErrorMessage} (${started.ErrorNumber})`);
      return;
    }
    await waitFor('the end of the update', () => last && FINAL.has(last.Remind), 20000);
    // The part restarts after its update.
    await waitFor('the updated part', () => partSerials().includes(serial));
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

async function main() {
  console.log(`Windows version 10 or later: ${addon.IsWIN10()}, ${addon.GetWindowsx64_32()}-bit system`);
  addon.OpenDevices();
  // Opening drops the library's callbacks: register after it.
  addon.CB_DeviceChange(printDevices);
  addon.CB_PartChange(printParts);
  try {
    await waitFor('the stick', () => partSerials().includes(STICK), 3000);
  } catch (e) {
    console.log('no stick found: run the demo against the simulator (scripts/demo.sh)');
    addon.CloseDevices();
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

  simulator({ cmd: 'unplug', device: 'throttle' });
  await sleep(500);
  simulator({ cmd: 'plug', device: 'throttle' });
  await waitFor('the throttle', () => partSerials().includes(THROTTLE));

  await updateFirmware(THROTTLE);
  addon.CloseDevices();
  console.log('devices closed');
}

main().catch((e) => {
  console.error(e.message);
  addon.CloseDevices();
  process.exitCode = 1;
});
