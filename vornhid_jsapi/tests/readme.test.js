// The README's guides to the add-on and the simulator (docs/addon.md, docs/simulator.md): the
// list of the functions against what the add-on registers, and the examples run as written.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { ADDON, PLAIN_BUILD, startSimulator, runInGroup } = require('./sim-helpers');

const top = path.join(__dirname, '..', '..');
const readDoc = (name) => fs.readFileSync(path.join(top, 'docs', name), 'utf8');
const docs = { addon: readDoc('addon.md'), simulator: readDoc('simulator.md') };
// Written for the plain build, the examples would only run it again.
const examples = { skip: !PLAIN_BUILD && 'the examples run the plain build (build/bin)' };
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-readme-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// The text of a document from a heading line to the next heading of the same or a higher level.
function section(doc, heading) {
  const lines = docs[doc].split('\n');
  const start = lines.indexOf(heading);
  assert.ok(start >= 0, `docs/${doc}.md has no "${heading}"`);
  const level = heading.indexOf(' ');
  const end = lines.findIndex((l, i) => i > start && /^#+ /.test(l) && l.indexOf(' ') <= level);
  return lines.slice(start + 1, end < 0 ? undefined : end);
}

// The indented code block of a section whose first line starts with first, unindented.
function codeBlock(doc, heading, first) {
  const lines = section(doc, heading);
  const at = lines.findIndex((l) => l.trim().startsWith(first) && /^ {4,}/.test(l));
  assert.ok(at >= 0, `no code block starting with "${first}" under "${heading}"`);
  const indent = lines[at].match(/^ */)[0];
  const block = [];
  for (let i = at; i < lines.length && (lines[i].startsWith(indent) || lines[i] === ''); i++) block.push(lines[i]);
  while (block.at(-1) === '') block.pop();
  return block.map((l) => l.slice(indent.length)).join('\n') + '\n';
}

test('the list of functions is the registration order of the add-on', () => {
  const listed = section('addon', '## The 88 functions').map((l) => l.match(/^- `(\w+)\(/)).filter(Boolean).map((m) => m[1]);
  assert.deepEqual(listed, Object.keys(require(ADDON)));
});

test('the add-on example runs beside a simulator', examples, async () => {
  const sim = await startSimulator(path.join(top, 'tools', 'scenarios', 'demo.json'));
  try {
    const file = path.join(scratch, 'example.js');
    fs.writeFileSync(file, codeBlock('addon', '## Example', '// Lists the devices'));
    const { code, stdout, stderr, leftOver } = await runInGroup(process.execPath, [file], { env: { VORN_SIM: sim.dir } });
    assert.equal(code, 0, `${stdout}\n${stderr}`);
    assert.equal(leftOver, false);
    const lines = stdout.split('\n');
    for (const line of ['device Vorn Stick (1a2b:101)', 'device Rudder Pedals (f0e:1)',
                        'part be01 112233445566778899AABBCC firmware 2.03', 'part be03 33445566778899AABBCCDDEE firmware 1.00',
                        'input vid_1a2b&pid_0101 X 32767', 'flash 0x160: 1,0,0,0']) {
      assert.ok(lines.includes(line), `no line "${line}" in:\n${stdout}`);
    }
  } finally {
    await sim.stop();
  }
});

test('the simulator example waits for the simulator, moves the stick while the probe runs, and stops it', examples, async () => {
  const { code, stdout, stderr, leftOver } = await runInGroup('bash', ['-c', codeBlock('simulator', '# The device simulator', 'd=$(mktemp -d)')]);
  assert.equal(code, 0, `${stdout}\n${stderr}`);
  assert.equal(leftOver, false, 'the simulator is still running');
  const events = stdout.split('\n').filter((l) => l.startsWith('{"')).map((l) => JSON.parse(l));
  assert.ok(events.some((e) => e.event === 'devices'), stdout);
  assert.ok(events.some((e) => e.ok === true), stdout);
  assert.ok(events.some((e) => e.event === 'input' && e.path.includes('pid_0101') && e.axes[0] === 40000), stdout);
});

test('the mapper example maps through the add-on and ends mapper, and a start that fails ends it with status 1', examples, async () => {
  const script = path.join(scratch, 'mapping.js');
  fs.writeFileSync(script, codeBlock('addon', '## Mapping', '// Maps with examples/stick-mapping.xml'));
  const shell = codeBlock('addon', '## Mapping', 'd=$(mktemp -d)');
  assert.ok(shell.includes(' node mapping.js\n'));
  const run = async (commands) => {
    const pipes = fs.mkdtempSync(path.join(scratch, 'pipes-'));
    // The script's own status, beside the shell's.
    const result = await runInGroup('bash', ['-c', commands.replace(' node mapping.js\n', ` node ${script}; echo "status $?"\n`)],
                                    { env: { VORN_PIPE_DIR: pipes } });
    assert.equal(result.code, 0, `${result.stdout}\n${result.stderr}`);
    assert.equal(result.leftOver, false);
    const lines = result.stdout.split('\n');
    return { ...result, lines, status: Number(lines.find((l) => l.startsWith('status ')).slice(7)) };
  };
  const mapped = await run(shell);
  assert.equal(mapped.status, 0, `${mapped.stdout}\n${mapped.stderr}`);
  for (const line of ['mapper [2] Device num:1,AxisMap num:1,AxisEvent num:0,ButtonEvent num:1,CapEvent num:0',
                      'mapper [2] Start mapping!', 'mapper ended: 0']) {
    assert.ok(mapped.lines.includes(line), `no line "${line}" in:\n${mapped.stdout}`);
  }
  assert.ok(!mapped.lines.some((l) => l.startsWith('mapper [0]')), mapped.stdout);

  // Without vJoy the start fails: an ERROR line, then "Start mapping!" all the same.
  const unmapped = await run(shell.split('\n').filter((l) => !/"install"|vJoyConfig/.test(l)).join('\n'));
  assert.equal(unmapped.status, 1, `${unmapped.stdout}\n${unmapped.stderr}`);
  assert.ok(unmapped.lines.some((l) => l.startsWith('mapper [0] Failed to StartMapping!')), unmapped.stdout);
  assert.match(unmapped.stderr, /^mapping did not start: Failed to StartMapping!/m);
  assert.ok(unmapped.lines.includes('mapper ended: 0'), unmapped.stdout);
});

// Each library a shipped file needs (its NEEDED entries) is shipped beside it or comes with a
// system package that the section names.
test('the system packages of "What the application ships" bring every library the shipped files need',
     { skip: !PLAIN_BUILD && 'the shipped files are those of the plain build' }, () => {
  const text = section('addon', '## What the application ships').join('\n');
  const named = (part) => [...part.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
  // The sentence about the simulator's files names what is not shipped.
  const shipped = named(text.split(/The\s+simulator's files/)[0]).filter((n) => /\.(so|node)$/.test(n) || n === 'mapper');
  const BIN = path.dirname(ADDON);
  const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
  const needs = [];  // [shipped file, library, where the loader finds it]
  for (const file of shipped) {
    const where = path.join(BIN, file);
    const needed = [...run('readelf', ['-d', where]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map((m) => m[1]);
    // "name => path (address)", and the loader itself as "path (address)".
    const found = new Map([...run('ldd', [where]).matchAll(/^\s*(?:(\S+) => )?(\/\S+) \(/gm)]
      .map((m) => [m[1] || path.basename(m[2]), m[2]]));
    for (const lib of needed.filter((n) => !shipped.includes(n))) {
      assert.ok(found.has(lib), `${file} needs ${lib}, which the loader does not find`);
      needs.push([file, lib, found.get(lib)]);
    }
  }
  // dpkg knows a file by one of its names (with or without /usr in front, or its target).
  const names = (file) => {
    const real = fs.realpathSync(file);
    return [file, real, real.replace(/^\/usr\//, '/'), file.replace(/^\/(?!usr\/)/, '/usr/')];
  };
  const owners = new Map();
  const listing = spawnSync('dpkg', ['-S', ...new Set(needs.flatMap(([, , file]) => names(file)))], { encoding: 'utf8' }).stdout;
  for (const m of listing.matchAll(/^([^:\s]+)(?::\S+)?: (\S+)$/gm)) owners.set(m[2], m[1]);
  const missing = new Map();
  for (const [file, lib, where] of needs) {
    const pkg = names(where).map((n) => owners.get(n)).find(Boolean);
    assert.ok(pkg, `no package holds ${where} (${file} needs ${lib})`);
    if (!named(text).includes(pkg)) missing.set(pkg, `${file} needs ${lib}`);
  }
  assert.deepEqual([...missing], []);
});
