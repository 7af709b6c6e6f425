// scripts/test.sh's account of its stages when one fails, and --help of test.sh and build.sh:
// copies of the scripts in a checkout of their own, with stand-ins for what they run.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const top = path.join(__dirname, '..', '..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-stages-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// One checkout with stand-in setup and build scripts, one with the scripts as they are.
const [checkout, plain] = ['checkout', 'plain'].map((name) => path.join(tmp, name));
for (const dir of [checkout, plain]) fs.cpSync(path.join(top, 'scripts'), path.join(dir, 'scripts'), { recursive: true });
const stub = path.join(tmp, 'stub');
fs.mkdirSync(stub);
const calls = path.join(tmp, 'calls.txt');
const script = (file, body) => fs.writeFileSync(file, `#!/bin/sh\necho "$(basename "$0") $*" >> ${calls}\n${body}\n`, { mode: 0o755 });
// Setting up and building succeed; the first test stage fails.
script(path.join(checkout, 'scripts', 'setup.sh'), 'exit 0');
script(path.join(checkout, 'scripts', 'build.sh'), 'exit 0');
script(path.join(stub, 'ctest'), 'exit 8');
script(path.join(stub, 'cmake'), 'exit 0');

function run(name, args = [], where = checkout) {
  fs.rmSync(calls, { force: true });
  const r = spawnSync(path.join(where, 'scripts', name), args,
                      { env: { ...process.env, PATH: `${stub}:${process.env.PATH}` }, encoding: 'utf8' });
  return { ...r, calls: fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8') : '' };
}

test('a failing stage ends the run with the time of every stage so far and the name of the one that failed', () => {
  const r = run('test.sh');
  assert.equal(r.status, 8, r.stderr);
  const summary = r.stdout.slice(r.stdout.lastIndexOf('== ctest\n') + '== ctest\n'.length).split('\n');
  assert.match(summary[0], /^== ctest: \d+ s, cpu \d+ s$/);
  for (const [k, name] of ['setup', 'build', 'ctest'].entries()) {
    assert.match(summary[1 + k], new RegExp(`^== ${name}: \\d+ s, cpu \\d+ s$`), r.stdout);
  }
  assert.equal(summary[4], '== failed in stage: ctest (exit status 8)');
  assert.doesNotMatch(r.stdout, /all tests passed/);
});

test('--help prints the usage on stdout and does nothing else', () => {
  for (const name of ['test.sh', 'build.sh']) {
    for (const flag of ['--help', '-h']) {
      const r = run(name, [flag], plain);
      assert.equal(r.status, 0, `${name} ${flag}: ${r.stderr}`);
      assert.match(r.stdout, new RegExp(`^usage: scripts/${name.replace('.', '\\.')} `), name);
      assert.equal(r.stderr, '', name);
      assert.equal(r.calls, '', `${name} ${flag} ran: ${r.calls}`);
    }
  }
  assert.ok(!fs.existsSync(path.join(plain, '--help')));
});
