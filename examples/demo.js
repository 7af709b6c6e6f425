// A small application of the add-on: opens the devices, prints every device and part event
// for a few seconds, then closes them. Run it against the device simulator (VORN_SIM names
// the folder that vorn-devsim serves); there it also unplugs and replugs the throttle so that
// plug events show.
'use strict';
const path = require('path');
const { execFileSync } = require('child_process');

const top = path.join(__dirname, '..');
const addon = require(path.join(top, 'build', 'bin', 'VornHID_JSAPI.node'));
const seconds = Number(process.env.VORN_DEMO_SECONDS || 4);

function hex(n, width) {
  return '0x' + n.toString(16).toUpperCase().padStart(width, '0');
}

function printDevices(devices) {
  const paths = Object.keys(devices);
  console.log(`devices (${paths.length}):`);
  for (const p of paths) {
    const d = devices[p];
    const kind = d.handle !== 0 ? 'maker device' : 'game controller';
    console.log(`  ${d.product_name || d.vendor_name || '?'} [${kind}] vid ${hex(d.vid, 4)} pid ${hex(d.pid, 4)}` +
                ` axes ${d.axis_number} buttons ${d.button_number} hats ${d.cap_number}` +
                (d.port_and_hub ? ` at ${d.port_and_hub}` : ''));
    console.log(`    ${p}`);
  }
}

function printParts(parts) {
  const paths = Object.keys(parts);
  console.log(`parts of ${paths.length} device(s):`);
  for (const p of paths) {
    console.log(`  ${p}`);
    for (const part of Object.values(parts[p])) {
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

console.log(`Windows version 10 or later: ${addon.IsWIN10()}, ${addon.GetWindowsx64_32()}-bit system`);
addon.OpenDevices();
// Opening drops the library's callbacks: register after it.
addon.CB_DeviceChange(printDevices);
addon.CB_PartChange(printParts);

setTimeout(() => simulator({ cmd: 'unplug', device: 'throttle' }), 1000);
setTimeout(() => simulator({ cmd: 'plug', device: 'throttle' }), 2000);
setTimeout(() => {
  addon.CloseDevices();
  console.log('devices closed');
}, seconds * 1000);
