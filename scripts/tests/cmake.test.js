// The build's own CMake code: where Node's headers are found, and a configure with nothing
// changed leaving the build with nothing to do.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const top = path.join(__dirname, '..', '..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-cmake-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function run(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8' });
  return { code: r.status, out: r.stdout + r.stderr };
}

// A file tree of empty headers under a folder of its own.
function layout(name, files) {
  const root = path.join(tmp, name);
  for (const file of files) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), '');
  }
  return root;
}

test('Node\'s headers are found where each layout puts them, or the message names the missing one and its package', () => {
  const script = path.join(tmp, 'find.cmake');
  fs.writeFileSync(script, `include(${top}/cmake/VornNodeHeaders.cmake)
vorn_find_node_headers(NODE_PREFIX \${ROOT}/\${PREFIX} INCLUDE_PATH \${ROOT}/usr/include)
message("node_api.h: \${VORN_NODE_INCLUDE_DIR}; uv.h: \${VORN_UV_INCLUDE_DIR}")
`);
  for (const { name, files, prefix = 'usr', defs = [], found, error } of [
    // Debian: libnode-dev and libuv1-dev.
    { name: 'debian', files: ['usr/include/node/node_api.h', 'usr/include/uv.h'],
      found: ['usr/include/node', 'usr/include'] },
    { name: 'debian-given', files: ['usr/include/node/node_api.h', 'usr/include/uv.h'],
      defs: ['usr/include/node'], found: ['usr/include/node', 'usr/include'] },
    // Node's own builds bring both beside the program; that uv.h is the one the compiler
    // meets first.
    { name: 'node-own', files: ['usr/include/node/node_api.h', 'usr/include/node/uv.h', 'usr/include/uv.h'],
      found: ['usr/include/node', 'usr/include/node'] },
    { name: 'opt', prefix: 'opt/node', files: ['opt/node/include/node/node_api.h', 'opt/node/include/node/uv.h'],
      found: ['opt/node/include/node', 'opt/node/include/node'] },
    { name: 'no-libuv', files: ['usr/include/node/node_api.h'], error: /uv\.h was not found.*install libuv1-dev/s },
    { name: 'no-headers', files: ['usr/include/uv.h'], error: /node_api\.h was not found.*install libnode-dev/s },
  ]) {
    const root = layout(name, files);
    const r = run('cmake', [`-DROOT=${root}`, `-DPREFIX=${prefix}`,
      ...defs.map((d) => `-DVORN_NODE_INCLUDE_DIR=${path.join(root, d)}`), '-P', script]);
    if (error) {
      assert.notEqual(r.code, 0, name);
      assert.match(r.out, error, name);
    } else {
      assert.equal(r.code, 0, `${name}: ${r.out}`);
      const [node, uv] = found.map((d) => path.join(root, d));
      assert.match(r.out, new RegExp(`node_api.h: ${node}; uv.h: ${uv}\n`), name);
    }
  }
});

test('configuring again with nothing changed leaves nothing to build (the export lists are link inputs)', () => {
  const src = path.join(tmp, 'exports-src');
  const build = path.join(tmp, 'exports-build');
  fs.mkdirSync(src);
  fs.writeFileSync(path.join(src, 'CMakeLists.txt'), `cmake_minimum_required(VERSION 3.25)
project(exports CXX)
set(VORN_TESTS OFF)
include(${top}/cmake/Vorn.cmake)
add_library(shown SHARED shown.cpp)
vorn_export_only(shown C shown_value CXX "shown::*")
`);
  fs.writeFileSync(path.join(src, 'shown.cpp'),
    'extern "C" int shown_value() { return 1; }\nnamespace shown { int twice(int x) { return 2 * x; } }\n');
  for (const args of [['-S', src, '-B', build, '-G', 'Ninja'], ['--build', build]]) {
    const r = run('cmake', args);
    assert.equal(r.code, 0, r.out);
  }
  const again = run('cmake', ['-S', src, '-B', build]);
  assert.equal(again.code, 0, again.out);
  const plan = run('ninja', ['-C', build, '-n', '-d', 'explain']);
  assert.equal(plan.code, 0, plan.out);
  assert.match(plan.out, /no work to do/, plan.out);
});
