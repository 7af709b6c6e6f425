// Under the address sanitizer's leak checker (its runtime preloaded into Node, with
// node.lsan.supp): Node's and V8's own blocks, left standing when a script ends, are not
// reported; a block that our code forgets is, however the script ends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode } = require('./sim-helpers');

const checked = { skip: !/libasan/.test(process.env.LD_PRELOAD || '') && 'needs the address sanitizer preloaded into Node' };

test('the leak checker reports a block our code forgets, and nothing of Node\'s own', checked, async () => {
  for (const [what, end, code] of [['process.exit()', 'process.exit(3);', 3], ['a natural exit', '', 0]]) {
    const clean = await runNode(`require(process.env.VORN_ADDON); require(process.env.VORN_HOOKS); ${end}`);
    assert.equal(clean.code, code, `${what}: ${clean.stderr}`);
    assert.doesNotMatch(clean.stderr, /LeakSanitizer/, what);

    const leaking = await runNode(`require(process.env.VORN_ADDON); require(process.env.VORN_HOOKS).LeakBlock(4321); ${end}`);
    assert.notEqual(leaking.code, code, what);
    assert.match(leaking.stderr, /Direct leak of 4321 byte\(s\) in 1 object\(s\) allocated from:\n.*\n.*TestHooks\.cpp/, what);
  }
});

// Blocks of dynamic TLS (the TLS of a module loaded by dlopen, as the add-on and its libraries
// are) come from malloc; the sanitizer runtime of GCC 12 takes one that begins 16 bytes into a
// page for a block of glibc 2.19 and reads a bounds header before it, and its tracer dies on
// the bounds it finds there (intercept_tls_get_addr=0 leaves those blocks to the heap scan).
// Many threads, each with such a block, make one certain; their blocks still count as held.
test('the leak checker ends normally beside threads with blocks in dynamic TLS, and finds those blocks held', checked, async () => {
  const r = await runNode('require(process.env.VORN_HOOKS).HoldThreads(512); process.exit(3);', { timeoutMs: 60000 });
  assert.equal(r.code, 3, r.stderr);
  assert.doesNotMatch(r.stderr, /LeakSanitizer|Tracer caught/);
});
