// Events delivered to JavaScript per second from 8 simulated controllers whose X axes move,
// with the CPU use of this Node process; the moves that reached JavaScript are counted and
// checked for their order. Build with -DVORN_BENCH=ON, then:
//   [VORN_BIN=BUILD/bin] node bench/addon_events.js [SECONDS] [MOVES_PER_SECOND_PER_CONTROLLER]
// (VORN_BIN defaults to build/bin). The simulator and the mover are stopped however this ends.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFile } = require('child_process');

const bin = path.resolve(process.env.VORN_BIN || path.join(__dirname, '..', 'build', 'bin'));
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

// Every child still running when the process ends, however it ends, is killed.
const children = new Set();
function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}
function killChildren() { for (const child of children) child.kill('SIGKILL'); }
process.on('exit', killChildren);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function until(done, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!done()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

async function main() {
  const programs = ['vorn-devsim', 'addon_axis_mover', 'VornHID_JSAPI.node'].map((p) => path.join(bin, p));
  const missing = programs.filter((p) => !fs.existsSync(p));
  if (missing.length)
    throw new Error(`missing ${missing.join(', ')}: build with -DVORN_BENCH=ON and name its bin folder in VORN_BIN`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-'));
  let addon = null;
  let sim = null;
  try {
    const file = path.join(dir, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
    sim = track(spawn(programs[0], ['--dir', dir, '--scenario', file], { stdio: ['ignore', 'ignore', 'inherit'] }));
    let simEnded = false;
    sim.once('exit', () => { simEnded = true; });
    await until(() => simEnded || fs.existsSync(path.join(dir, 'devsim.sock')), 'the simulator');
    if (simEnded) throw new Error('the simulator ended at its start');
    process.env.VORN_SIM = dir;

    addon = require(programs[2]);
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
    await until(() => Object.keys(devices).length >= names.length, 'the controllers');
    await sleep(300);

    events = 0;
    for (const list of seen.values()) list.length = 0;
    const cpu0 = process.cpuUsage(), t0 = process.hrtime.bigint();
    const moved = await new Promise((resolve, reject) => {
      track(execFile(programs[1], [String(seconds), String(rate), ...names], (err, out) =>
        (err ? reject(err) : resolve(Number(out)))));
    });
    await sleep(200);  // the last moves on their way
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpu = process.cpuUsage(cpu0);

    let lost = 0, outOfOrder = 0;
    for (const list of seen.values()) {
      const moves = list.filter((x) => x >= 1 && x <= moved);
      for (let i = 1; i < moves.length; i++) if (moves[i] <= moves[i - 1]) outOfOrder++;
      lost += moved - new Set(moves).size;
    }
    console.log(`controllers ${names.length}, moves per controller ${moved} (${rate}/s for ${seconds} s)`);
    console.log(`events delivered ${events} in ${wall.toFixed(2)} s: ${(events / wall).toFixed(0)} per second`);
    console.log(`CPU of the Node process: ${(((cpu.user + cpu.system) / 1e6 / wall) * 100).toFixed(1)}% of one core` +
                ` (user ${(cpu.user / 1e6).toFixed(2)} s, system ${(cpu.system / 1e6).toFixed(2)} s)`);
    // Each move stands 1000 / rate ms, the reader polls every millisecond and every changed
    // state reaches JavaScript: a move is lost only when a poll came more than that late.
    console.log(`moves lost ${lost}, out of order ${outOfOrder}`);
    process.exitCode = outOfOrder ? 1 : 0;
  } finally {
    if (addon) addon.CloseDevices();
    if (sim && children.has(sim)) {
      const ended = new Promise((resolve) => sim.once('exit', resolve));
      sim.kill('SIGTERM');
      await ended;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
