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
