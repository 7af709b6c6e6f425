// scripts/build.sh: where it configures and builds, and with how many jobs. A stand-in
// cmake on the PATH records each call instead of building.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const top = path.join(__dirname, '..', '..');
const stub = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-build-sh-'));
test.after(() => fs.rmSync(stub, { recursive: true, force: true }));
fs.writeFileSync(path.join(stub, 'cmake'), '#!/bin/sh\necho "$*" >> "$CMAKE_CALLS"\n', { mode: 0o755 });

// The two cmake calls of one build.sh run from another folder, as argument lines.
function calls(args, env = {}) {
  const log = path.join(stub, 'calls.txt');
  fs.rmSync(log, { force: true });
  execFileSync(path.join(top, 'scripts', 'build.sh'), args, {
    cwd: os.tmpdir(),
    env: { ...process.env, PATH: `${stub}:${process.env.PATH}`, CMAKE_CALLS: log, VORN_JOBS: '', ...env },
  });
  return fs.readFileSync(log, 'utf8').trimEnd().split('\n');
}

test('a relative build folder lies in the checkout, an absolute one is taken as it is, an option first builds build/', () => {
  const absolute = path.join(stub, 'elsewhere');
  for (const [args, dir] of [[[], path.join(top, 'build')], [['build-x', '-DX=1'], path.join(top, 'build-x')],
                             [[absolute], absolute], [['-DX=1'], path.join(top, 'build')]]) {
    const [configure, build] = calls(args);
    assert.ok(`${configure} `.startsWith(`-S ${top} -B ${dir} -G Ninja `), configure);
    assert.equal(configure.endsWith(' -DX=1'), args.includes('-DX=1'));
    assert.ok(build.startsWith(`--build ${dir} --parallel `), build);
  }
});

test('VORN_JOBS sets the parallel jobs, every processor by default', () => {
  assert.match(calls([], { VORN_JOBS: '3' })[1], / --parallel 3$/);
  const nproc = execFileSync('nproc').toString().trim();
  assert.match(calls([])[1], new RegExp(` --parallel ${nproc}$`));
});

test('the debug defaults are given only to a folder not yet configured, so it keeps its build type', () => {
  const dir = path.join(stub, 'configured');
  fs.rmSync(dir, { recursive: true, force: true });
  assert.match(calls([dir])[0], / -DCMAKE_BUILD_TYPE=Debug /);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'CMakeCache.txt'), 'CMAKE_BUILD_TYPE:STRING=Release\n');
  const [configure] = calls([dir]);
  assert.doesNotMatch(configure, /CMAKE_BUILD_TYPE|FLAGS_DEBUG/);
  assert.match(calls([dir, '-DCMAKE_BUILD_TYPE=Debug'])[0], / -DCMAKE_BUILD_TYPE=Debug$/);
});
