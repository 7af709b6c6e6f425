// Maps one game controller onto a vJoy device through a response curve until Ctrl-C.
//
//   node examples/map-device.js                 lists the game controllers, numbered
//   node examples/map-device.js DEVICE [options]
//
// DEVICE is a number of that list or a device path (as vornhid-probe prints it). Every axis
// of the device (X Y Z Rx Ry Rz and two sliders, indexes 0 to 7) goes through the curve to the
// same axis of the vJoy device, and its buttons to the same buttons, held while they are held.
// Options:
//   --vjoy N         the vJoy device, 1 to 16 (default 1); configure it first with vJoyConfig
//   --curve S|J      "S": power curve with a centre dead zone (default); "J": spline through a point
//   --curvature C    S: -18 to 18, 0 straight (default 3: finer round the centre)
//   --deadzone P     S: percent of the travel on each side of the centre that gives 0 (default 2)
//   --point X,Y      J: the middle point of the curve in percent (default 50,25)
//   --reversed       the axes run the other way
//   --axes I,J,...   only these axes of the device (default all eight)
//   --buttons N      only its first N buttons (default 8); the vJoy device needs as many
//                    (vJoyConfig ID -b N), mapper logs each button that it lacks
//   --save FILE      keep the mapping configuration in FILE (default: a temporary file)
//
// mapper (beside the add-on), which this program starts, maps from the configuration written;
// Ctrl-C ends mapping and the program. The program ends with mapper's status when mapper ends
// by itself (a failed start ends it with 1; so does another mapping that runs, see "Mapping"
// in docs/addon.md). Against the simulator, run it with VORN_SIM set as for the other examples.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const bin = path.join(__dirname, '..', 'build', 'bin');
const addon = require(path.join(bin, 'VornHID_JSAPI.node'));
const LEVELS = ['ERROR', 'WARN', 'INFO', 'VERBOSE', 'DEBUG', 'SILLY'];

function fail(message) {
  console.error(`map-device: ${message}`);
  process.exit(2);
}

function parseArguments(argv) {
  const o = { device: null, vjoy: 1, curve: 'S', curvature: 3, deadzone: 2, point: [50, 25], reversed: false,
    axes: [0, 1, 2, 3, 4, 5, 6, 7], buttons: 8, save: null };
  const number = (text, low, high, what) => {
    const n = Number(text);
    if (!Number.isInteger(n) || n < low || n > high) fail(`${what} must be a whole number from ${low} to ${high}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : fail(`${a} needs a value`));
    if (a === '--vjoy') o.vjoy = number(value(), 1, 16, '--vjoy');
    else if (a === '--curve') o.curve = ['S', 'J'].includes(value()) ? argv[i] : fail('--curve is S or J');
    else if (a === '--curvature') o.curvature = number(value(), -18, 18, '--curvature');
    else if (a === '--deadzone') o.deadzone = number(value(), 0, 49, '--deadzone');
    else if (a === '--point') o.point = value().split(',').map((p) => number(p, 1, 99, '--point'));
    else if (a === '--reversed') o.reversed = true;
    else if (a === '--axes') o.axes = value().split(',').map((p) => number(p, 0, 7, '--axes'));
    else if (a === '--buttons') o.buttons = number(value(), 0, 128, '--buttons');
    else if (a === '--save') o.save = path.resolve(value());
    else if (a.startsWith('-')) fail(`unknown option ${a} (see the top of ${__filename})`);
    else if (o.device === null) o.device = a;
    else fail(`one device only, not also ${a}`);
  }
  if (o.point.length !== 2) fail('--point is X,Y');
  return o;
}

// The game controllers as the add-on lists them, in a stable order.
async function listDevices() {
  let devices = null;
  addon.OpenDevices();
  // Opening drops the library's callbacks: register after it. The map comes at once; a
  // controller may join its device's record with the change after, so wait for quiet.
  addon.CB_DeviceChange((map) => (devices = map));
  let seen = null;
  for (let quiet = 0; quiet < 3; ) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    quiet = devices === seen ? quiet + 1 : 0;
    seen = devices;
  }
  addon.CloseDevices();
  return Object.values(devices || {}).sort((a, b) => a.path.localeCompare(b.path));
}

function describe(d) {
  const id = (n) => n.toString(16).padStart(4, '0');
  return `${d.product_name || '(no name)'} (${id(d.vid)}:${id(d.pid)}, ${d.axis_number} axes, ` +
    `${d.button_number} buttons, ${d.cap_number} hats)`;
}

// The mapping configuration in the add-on's JavaScript form.
function configuration(d, o) {
  const out = { event_name: '', comment: '', order: 0, delay: 0 };
  return {
    CharGenrate: 0, PluseDuration: 100, MouseSensitivity: 0, KeyboardLayout: 'en-US', FlightPlatform: '',
    AircraftName: '',
    V_Device: [{ path: d.path, vid: d.vid, pid: d.pid, vendor_name: d.vendor_name, product_name: d.product_name }],
    V_AxisMap: o.axes.map((index) => ({
      DeviceId: 0, index, v_index: index, v_device_id: o.vjoy - 1, curve_type: o.curve, is_reversed: o.reversed,
      rotate_group: 0, rotate: 0, lower: 0, center_lower: o.deadzone, center_upper: o.deadzone, upper: 0, zoom: 0,
      curve: o.curvature, x_pos: o.point[0], y_pos: o.point[1],
    })),
    V_AxisEvent: [],
    V_ButtonEvent: Array.from({ length: Math.min(d.button_number, o.buttons) }, (_, index) => ({
      InB: { DeviceId: 0, index }, logic: 'and', V_IfA: [], V_IfB: [], V_IfC: [], V_OutA: [],
      V_OutB: [{ ...out, v_index: index, v_device_id: o.vjoy - 1, way: 'hold' }], V_OutC: [], V_OutK: [], V_OutM: [],
    })),
    V_CapEvent: [],
  };
}

async function main() {
  const o = parseArguments(process.argv.slice(2));
  const devices = await listDevices();
  if (o.device === null) {
    if (!devices.length) console.log('no game controller found (see "On real devices" in the README)');
    devices.forEach((d, i) => console.log(`${i + 1}: ${describe(d)}\n   ${d.path}`));
    return;
  }
  const d = /^\d+$/.test(o.device) ? devices[Number(o.device) - 1]
    : devices.find((x) => x.path.toLowerCase() === o.device.toLowerCase());
  if (!d) fail(`no device ${o.device}; run without arguments for the list`);

  const folder = o.save ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-map-device-'));
  const file = o.save || path.join(folder, 'mapping.xml');
  const written = addon.WriteMapConfig(file, configuration(d, o));
  if (written !== 0) fail(`the configuration could not be saved: ${written}`);
  const curve = o.curve === 'S' ? `S curve, curvature ${o.curvature}, dead zone ${o.deadzone} %`
    : `J curve through (${o.point[0]} %, ${o.point[1]} %)`;
  console.log(`mapping ${describe(d)} onto vJoy device ${o.vjoy}: axes ${o.axes.join(',')} through the ${curve}` +
    `${o.reversed ? ', reversed' : ''}; buttons held while held (${file})`);

  // mapper answers a start with "Start mapping!" whatever came of it: the ERROR line
  // "Failed to StartMapping!..." before that one is a start that failed. Other ERROR lines
  // (a vJoy button the device lacks, say) leave it mapping, and end the program with 1.
  let started = false, failure = null, errors = false;
  addon.CB_Read((line) => {
    console.log(`mapper: [${LEVELS[line.LogLevel] || line.LogLevel}] ${line.Buffer}`);
    if (line.LogLevel === 0) errors = true;
    if (started || ending) return;
    if (line.LogLevel === 0 && line.Buffer.startsWith('Failed to StartMapping!')) failure = failure || line.Buffer;
    if (line.Buffer !== 'Start mapping!') return;
    if (failure) {
      console.error(`map-device: mapping did not start: ${failure}`);
      end();
      return;
    }
    started = true;
    console.log('mapping; Ctrl-C ends it');
  });
  // The add-on is loaded, so its link waits for mapper's pipe: mapper starts now and serves
  // this process (a mapper started by another program serves that one). It ends with the
  // mapping, or by itself when this process is gone. A group of its own keeps the terminal's
  // Ctrl-C from killing it before EndMapping has ended the mapping. What it says on standard
  // error (why it cannot serve) is passed on.
  const mapper = spawn(path.join(bin, 'mapper'), [], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let said = '';
  mapper.stderr.on('data', (chunk) => {
    said += chunk;
    process.stderr.write(chunk);
  });
  const ended = new Promise((resolve) => mapper.once('close', (code, signal) => resolve(signal || code)));
  let ending = false;
  function end() {
    if (ending) return;
    ending = true;
    addon.EndMapping();
  }
  process.on('SIGINT', end);
  process.on('SIGTERM', end);
  addon.StartMapping(file);
  const code = await ended;
  process.removeListener('SIGINT', end);
  process.removeListener('SIGTERM', end);
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
  console.log(`mapping ended (mapper: ${code})`);
  if (/already has a server/.test(said)) console.error('map-device: another mapping runs; one mapper serves a user at a time');
  // Ends with mapper, with its status: non-zero also after an ERROR line (a start that
  // failed among them) and for an end that no Ctrl-C asked for. The link may still wait for a mapper: nothing else ends it.
  process.exit(code !== 0 ? (Number.isInteger(code) ? code : 1) : (errors || !ending ? 1 : 0));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
