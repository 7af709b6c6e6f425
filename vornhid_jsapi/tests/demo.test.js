// scripts/demo.sh on what is built: what it shows, its exit status, and that it leaves no
// process behind.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { PLAIN_BUILD, runInGroup } = require('./sim-helpers');

// The demo runs the plain build: another build's test run would only repeat it.
const plain = { skip: !PLAIN_BUILD && 'scripts/demo.sh runs the plain build (build/bin)' };

// Against the simulator, and through the Linux backends inside vorn-devsim --linux, where a
// controller's name is the kernel's ("manufacturer product"). There the controller is a node
// of its own, which may join its device's record only with the device change after the plug;
// until then the record has the maker's name.
const runs = [
  { name: 'the simulator', args: ['--no-build'], throttle: 'Vorn Throttle', plugged: 'Vorn Throttle' },
  { name: 'the Linux backends', args: ['--no-build', '--linux'], throttle: 'Brantel Vorn Throttle',
    plugged: 'Brantel( Vorn Throttle)?' },
];

for (const run of runs) test(`the demo on ${run.name} shows the devices once, then their changes, and a stick mapped through a curve onto vJoy`, plain, async () => {
  const demo = path.join(__dirname, '..', '..', 'scripts', 'demo.sh');
  const { code, signal, stdout, stderr, leftOver } = await runInGroup(demo, run.args, { timeoutMs: 120000 });
  assert.equal(code, 0, `${stdout}\n${stderr}`);
  assert.equal(signal, null);
  assert.equal(leftOver, false, 'a process of the demo is still running');

  const lines = stdout.trimEnd().split('\n');
  const count = (re) => lines.filter((l) => re.test(l)).length;
  // The whole maps once; what came later only as changes.
  assert.equal(count(/^devices \(\d\):$/), 1, stdout);
  assert.equal(count(/^parts of \d device\(s\):$/), 1, stdout);
  // In this order; other lines may come between. Events that come close together coalesce,
  // so only what the demo waits for is sure to show.
  const expected = [
    /^(    |Vorn Stick: )part 0xBE01 serial 112233445566778899AABBCC hardware 1\.02 firmware 2\.03 use count 0$/,
    /^flash word at 0x160: 0x01 0x00 0x00 0x00$/,
    /^Q47 record read back: \{"right_up":\{"h_mode":1,"v_mode":0,"h_speed_100":300,"v_speed_100":100\},/,
    /^\(simulator: throttle unplugged\)$/,
    new RegExp(`^device gone: ${run.throttle}$`),
    new RegExp(`^device plugged in: ${run.plugged} \\[maker device\\]`),
    // The second time it goes is the restart into update mode, said before it comes.
    /^update: the throttle restarts into update mode, /,
    new RegExp(`^device gone: ${run.throttle}$`),
    /^update: succeeded 100\.0%$/,
    /^vJoy device 1 configured$/,
    /^  axis 0 of Vorn Stick -> vJoy device 1 axis 0, curve "J" through \(50 %, 25 %\)$/,
    /^  button 0 of Vorn Stick -> vJoy device 1 button 0 \(pulse\)$/,
    /^mapper: \[INFO\] Device num:1,AxisMap num:1,AxisEvent num:0,ButtonEvent num:1,CapEvent num:0$/,
    /^mapper: \[INFO\] Start mapping!$/,
    // The "J" curve through (0.5, 0.25): 20 % of the stick's travel gives 5.8 % of vJoy's.
    /^  vJoy device 1 axis X 1900 of 32768 \(5\.8%; a straight line: 20\.0%\)$/,
    /^  vJoy device 1 axis X 5373 of 32768 /,
    /^  vJoy device 1 axis X 11927 of 32768 /,
    /^  vJoy device 1 axis X 21561 of 32768 /,
    /^  vJoy device 1 axis X 32768 of 32768 /,
    /^\(simulator: stick button 0 pressed\)$/,
    /^  vJoy device 1 button 0 pressed$/,
    /^  LED 3 of the stick at 255$/,
    /^  vJoy device 1 button 0 released after the pulse; the stick button is still held, LED 3 at 255$/,
    /^\(simulator: stick button 0 released\)$/,
    /^  LED 3 of the stick at 0$/,
    /^mapper ended, exit code 0$/,
    /^devices closed$/,
  ];
  let at = 0;
  for (const re of expected) {
    const found = lines.findIndex((l, i) => i >= at && re.test(l));
    assert.ok(found >= 0, `no line ${re} after line ${at} of:\n${stdout}`);
    at = found + 1;
  }
  assert.ok(lines.includes('mapper: [WARN] Off-line'), stdout);
  // Both runs show the update's start, once.
  assert.equal(count(/^update: started /), 1, stdout);
  // One way of counting, said once: no vJoy button is counted from 1.
  assert.equal(count(/counted from 0/), 1, stdout);
  assert.ok(!lines.some((l) => /vJoy device 1 button 1\b/.test(l)), stdout);
  assert.equal(lines.at(-1), 'devices closed');
  assert.ok(!/failed|timed out/.test(stdout + stderr), `${stdout}\n${stderr}`);
});
