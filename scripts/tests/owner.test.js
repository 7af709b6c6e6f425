// Run by root in a checkout of another user, the scripts that write into the checkout do it
// as that user. A copy of the scripts in a checkout of its own, with stand-in cmake and npm
// on the PATH that record who runs them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const top = path.join(__dirname, '..', '..');
const asRoot = { skip: process.getuid() !== 0 && 'needs root (it runs the scripts as root in a checkout of another user)' };

test('as root, build.sh and setup.sh work in the checkout as its owner, with the owner\'s home', asRoot, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-owner-'));
  try {
    fs.chmodSync(tmp, 0o755);
    const stub = path.join(tmp, 'stub');
    fs.mkdirSync(stub);
    for (const tool of ['cmake', 'npm']) {
      fs.writeFileSync(path.join(stub, tool),
                       `#!/bin/sh\necho "${tool} $(id -u) $HOME" >> "$CALLS"\n`,
                       { mode: 0o755 });
    }
    const nobody = spawnSync('getent', ['passwd', 'nobody'], { encoding: 'utf8' }).stdout.split(':');
    const [uid, home] = [Number(nobody[2]), nobody[5]];
    for (const { owner, calls, error } of [
      { owner: uid, calls: [`cmake ${uid} ${home}`, `cmake ${uid} ${home}`, `npm ${uid} ${home}`] },
      { owner: 0, calls: ['cmake 0 /root', 'cmake 0 /root', 'npm 0 /root'] },
      // A user id without an account: nobody to become.
      { owner: 54321, error: /belongs to user id 54321, which has no account/ },
    ]) {
      const checkout = fs.mkdtempSync(path.join(tmp, 'checkout-'));
      fs.cpSync(path.join(top, 'scripts'), path.join(checkout, 'scripts'), { recursive: true });
      fs.writeFileSync(path.join(checkout, 'package.json'), '{}');
      const log = path.join(checkout, 'calls.txt');
      fs.writeFileSync(log, '');
      fs.chmodSync(log, 0o666);
      for (const f of [checkout, path.join(checkout, 'scripts'), log]) fs.chownSync(f, owner, owner);
      const env = { ...process.env, PATH: `${stub}:${process.env.PATH}`, HOME: '/root', CALLS: log };
      const results = ['build.sh', 'setup.sh'].map((script) =>
        spawnSync(path.join(checkout, 'scripts', script), [], { cwd: tmp, env, encoding: 'utf8' }));
      if (error) {
        for (const r of results) {
          assert.notEqual(r.status, 0);
          assert.match(r.stderr, error);
        }
        continue;
      }
      for (const r of results) assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(fs.readFileSync(log, 'utf8').trimEnd().split('\n'), calls, `owner ${owner}`);
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
