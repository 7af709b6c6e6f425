// The README's reference of the mapping configuration (docs/mapping-configuration.md) against a
// file that uses every element: each element, attribute and JavaScript key is described there.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { spawnSync } = require('child_process');
const { ADDON } = require('./sim-helpers');

const top = path.join(__dirname, '..', '..');
const reference = fs.readFileSync(path.join(top, 'docs', 'mapping-configuration.md'), 'utf8');
const COMPLETE = path.join(top, 'mapconfig', 'tests', 'data', 'complete.xml');

function keysOf(value, keys = new Set()) {
  if (Array.isArray(value)) value.forEach((v) => keysOf(v, keys));
  else if (value && typeof value === 'object')
    for (const [k, v] of Object.entries(value)) {
      if (!/^\d+$/.test(k)) keys.add(k);
      keysOf(v, keys);
    }
  return keys;
}

test('the README describes every element, attribute and JavaScript key of a mapping configuration', () => {
  const xml = fs.readFileSync(COMPLETE, 'utf8');
  const names = new Set();
  for (const [, element, attributes] of xml.matchAll(/<([A-Za-z]+)((?:\s+[a-z_]+="[^"]*")*)\s*\/?>/g)) {
    names.add(element);
    for (const [, attribute] of attributes.matchAll(/([a-z_]+)="/g)) names.add(attribute);
  }
  const config = require(ADDON).ReadMapConfig(COMPLETE);
  assert.equal(config.Error, true, config.ErrorMessage);
  const keys = keysOf(config);
  keys.delete('Error');
  // Named in code: in backticks, or in the indented outline of the elements.
  const code = [...reference.matchAll(/`([^`]+)`/g)].map((m) => m[1]).join(' ') +
    reference.split('\n').filter((l) => l.startsWith('    ')).join(' ');
  const named = new Set(code.match(/[A-Za-z_]+/g));
  for (const name of [...names, ...keys]) {
    const described = named.has(name);
    assert.ok(described, `"${name}" is not described in docs/mapping-configuration.md`);
  }
});

// The README's complete configuration object: saved by WriteMapConfig, read back as it is, and
// free of the values that load but map wrongly.
test('the README\'s complete configuration object saves and reads back unchanged', (t) => {
  const lead = reference.indexOf('A complete\nconfiguration object');
  assert.ok(lead >= 0, 'docs/mapping-configuration.md has no complete configuration object');
  const start = reference.indexOf('\n    {\n', lead);
  const end = reference.indexOf('\n    }\n', start);
  assert.ok(start >= 0 && end > start, 'the object is an indented block');
  const config = vm.runInNewContext(`(${reference.slice(start, end + 6)})`);
  const addon = require(ADDON);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-readme-config-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'config.xml');
  assert.equal(addon.WriteMapConfig(file, config), 0);
  const back = addon.ReadMapConfig(file);
  assert.equal(back.Error, true, back.ErrorMessage);
  delete back.Error;
  assert.deepStrictEqual(JSON.parse(JSON.stringify(back)), JSON.parse(JSON.stringify(config)));
  const check = spawnSync(path.join(path.dirname(ADDON), 'mapconfig-check'), ['--strict', file], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stderr);
});
