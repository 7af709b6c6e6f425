// Events delivered to JavaScript per second from 8 simulated controllers whose X axes move,
// with the CPU use of this Node process; the moves that reached JavaScript are counted and
// checked for their order. Build with -DVORN_BENCH=ON, then: node bench/addon_events.js
// [SECONDS] [MOVES_PER_SECOND_PER_CONTROLLER]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFile } = require('child_process');

const bin = path.join(__dirname, '..', 'build', 'bin');
const seconds = Number(process.argv[2] || 5);
const rate = Number(process.argv[3] || 200);
const names = [...Array(8).keys()].map((i) => `controller${i}`);

const scenario = {
  devices: names.map((name, i) => ({
    name, manufacturer: 'Brantel', vid: 0x1A2B, pid: 0x0200 + i,
    instance: `7&${(0x10000 + i).toString(16)}&0&0000`, usb_instance: `5&bench&0&${i}`,
    location: `Port_#000${i + 1}.Hub_#0002`, product: `Bench Controller ${i}`,
    parts: [{ type: '0xBE10', serial: (0xA0 + i).toString(16).toUpperCase().repeat(12) }],
    controller: { axes: 6, buttons: 32, hats: 1 },
  })),
};

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-'));
  const file = path.join(dir, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const sim = spawn(path.join(bin, 'vorn-devsim'), ['--dir', dir, '--scenario', file], { stdio: 'inherit' });
  while (!fs.existsSync(path.join(dir, 'devsim.sock'))) await sleep(10);
  process.env.VORN_SIM = dir;

  const addon = require(path.join(bin, 'VornHID_JSAPI.node'));
  const seen = new Map();  // path → X values in arrival order
  let events = 0;
  addon.OpenDevices();
  let devices = {};
  addon.CB_DeviceChange((m) => { devices = m; });
  addon.CB_InputData((e) => {
    events++;
    let list = seen.get(e.DevPath);
    if (!list) seen.set(e.DevPath, (list = []));
    list.push(e.Data.lX);
  });
  while (Object.keys(devices).length < names.length) await sleep(10);
  await sleep(300);

  events = 0;
  for (const list of seen.values()) list.length = 0;
  const cpu0 = process.cpuUsage(), t0 = process.hrtime.bigint();
  const moved = await new Promise((resolve, reject) => {
    execFile(path.join(bin, 'addon_axis_mover'), [String(seconds), String(rate), ...names], (err, out) =>
      (err ? reject(err) : resolve(Number(out))));
  });
  await sleep(200);  // the last moves on their way
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  addon.CloseDevices();

  let missing = 0, outOfOrder = 0;
  for (const list of seen.values()) {
    const moves = list.filter((x) => x >= 1 && x <= moved);
    for (let i = 1; i < moves.length; i++) if (moves[i] <= moves[i - 1]) outOfOrder++;
    missing += moved - new Set(moves).size;
  }
  console.log(`controllers ${names.length}, moves per controller ${moved} (${rate}/s for ${seconds} s)`);
  console.log(`events delivered ${events} in ${wall.toFixed(2)} s: ${(events / wall).toFixed(0)} per second`);
  console.log(`CPU of the Node process: ${(((cpu.user + cpu.system) / 1e6 / wall) * 100).toFixed(1)}% of one core` +
              ` (user ${(cpu.user / 1e6).toFixed(2)} s, system ${(cpu.system / 1e6).toFixed(2)} s)`);
  // A move the joystick reader never polled (the simulator answers its polls over a socket) is
  // missing here without any loss in the add-on: every state the reader queued is delivered.
  console.log(`moves missing ${missing}, out of order ${outOfOrder}`);
  sim.kill('SIGTERM');
  await new Promise((resolve) => sim.once('exit', resolve));
  fs.rmSync(dir, { recursive: true, force: true });
  process.exitCode = outOfOrder ? 1 : 0;
}

main().catch((e) => { console.error(e); process.exit(1); });
