// DrawCurve and the continuous curve models as JavaScript sees them: argument checks, the
// way properties are read, the points and the named models.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ADDON, limit } = require('./sim-helpers');

const addon = require(ADDON);

const near = (actual, expected, what, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

test('DrawCurve checks the count, then an object and two numbers', () => {
  const count = { name: 'TypeError', message: 'Wrong number of arguments' };
  const type = { name: 'TypeError', message: '参数类型错误' };
  assert.throws(() => addon.DrawCurve(), count);
  assert.throws(() => addon.DrawCurve(null, 200), count);  // the count comes before the types
  for (const args of [[null, 200, 100], [undefined, 200, 100], [5, 200, 100], ['S', 200, 100],
                      [{ curve_type: 'S' }, '200', 100], [{ curve_type: 'S' }, 200, new Number(100)],
                      [{ curve_type: 'S' }, 200]]) {
    assert.throws(() => addon.DrawCurve(...args), args.length < 3 ? count : type, String(args));
  }
  // Any object will do, an array or a function included.
  assert.deepEqual(addon.DrawCurve([], 200, 100), []);
  const fn = () => {};
  fn.curve_type = 'J';
  assert.equal(addon.DrawCurve(fn, 200, 100).length, 201);
});

test('DrawCurve draws 201 points of "S" and "J" curves, Y growing downwards', () => {
  const linear = addon.DrawCurve({ curve_type: 'S', lower: 0, center_lower: 0, center_upper: 0, upper: 0,
                                   zoom: 0, curve: 0 }, 200, 100);
  assert.equal(linear.length, 201);
  for (const i of [0, 37, 100, 163, 200]) {
    const x = (i - 100) * 0.01;
    assert.deepEqual(Object.keys(linear[i]), ['X', 'Y']);
    near(linear[i].X, (x + 1) * 100, `S X[${i}]`);
    near(linear[i].Y, (1 - (x + 1) * 0.5) * 100, `S Y[${i}]`);
  }
  // Curvature 6 at half travel, and its reversal; the integer properties are truncated and
  // may come as numeric texts.
  const curved = addon.DrawCurve({ curve_type: 'S', lower: 0, center_lower: '0', center_upper: 0.7, upper: -0.2,
                                   zoom: 0, curve: 6.9 }, 200, 100);
  near(curved[150].Y, (1 - (0.5 ** 3.6 + 1) * 0.5) * 100, 'S curve 6 at 0.5');
  const reversed = addon.DrawCurve({ curve_type: 'S', lower: 0, center_lower: 0, center_upper: 0, upper: 0,
                                     zoom: 0, curve: 6, is_reversed: 'yes' }, 200, 100);
  near(reversed[150].Y, (1 - (1 - 0.5 ** 3.6) * 0.5) * 100, 'S reversed by a truthy value');

  const spline = addon.DrawCurve({ curve_type: 'J', x_pos: 50, y_pos: 50 }, 200, 100);
  assert.equal(spline.length, 201);
  for (const i of [0, 61, 200]) {
    near(spline[i].X, i * 0.005 * 200, `J X[${i}]`);
    near(spline[i].Y, (1 - i * 0.005) * 100, `J Y[${i}]`);
  }
  const bent = addon.DrawCurve({ curve_type: 'J', x_pos: 30, y_pos: 80, is_reversed: true }, 1, 1);
  near(bent[0].Y, 0, 'reversed J starts at the top');
  near(bent[200].Y, 1, 'reversed J ends at the bottom');
  near(bent[60].Y, 0.2, 'reversed J passes its control point', 1e-12);
  // Knot positions outside 1..99 act as 1 and 99.
  assert.deepEqual(addon.DrawCurve({ curve_type: 'J', x_pos: 0, y_pos: 100 }, 200, 100),
                   addon.DrawCurve({ curve_type: 'J', x_pos: 1, y_pos: 99 }, 200, 100));
});

test('DrawCurve: unknown types, missing properties and a zero width', () => {
  assert.deepEqual(addon.DrawCurve({ curve_type: 's', curve: 0 }, 200, 100), []);
  assert.deepEqual(addon.DrawCurve({}, 200, 100), []);
  // Without "curve" the curvature reads as -2147483648: the flat line through the centre.
  const flat = addon.DrawCurve({ curve_type: 'S', lower: 0, center_lower: 0, center_upper: 0, upper: 0, zoom: 0 },
                               200, 100);
  assert.equal(flat.length, 201);
  assert.ok(flat.every((p) => p.Y === 50), 'flat at the centre');
  // Every property but "curve" missing still draws the whole curve.
  assert.equal(addon.DrawCurve({ curve_type: 'S', curve: 6 }, 200, 100).length, 201);
  const narrow = addon.DrawCurve({ curve_type: 'J', x_pos: 30, y_pos: 70 }, 0, 100);
  assert.ok(narrow.every((p) => p.X === 0));
});

const line = { x: [0, 1, 2], cv: [{ c: 0, v: [1, 3, 5] }] };  // y = 2x + 1
const grid = { x: [0, 1, 2], cv: [{ c: 0, v: [0, 0, 0] }, { c: 1, v: [10, 10, 10] }] };
const evaluate = (name, x, c = 0) => addon.ContinuousModelOperatoion(name, x, c);
const fails = { error: true, data: 0 };

test('a fitted polynomial model evaluates, clamps, extrapolates and is deleted', () => {
  assert.equal(addon.ContinuousModelInit('line', line, { degreeOfcurve: 1.9, vmin: -10, vmax: 15 }), undefined);
  const inside = evaluate('line', 1.5);
  assert.deepEqual(Object.keys(inside), ['error', 'data']);
  assert.equal(inside.error, false);
  near(inside.data, 4, 'inside', 1e-12);
  near(evaluate('line', 6).data, 13, 'extrapolated', 1e-12);
  assert.deepEqual(evaluate('line', 10), { error: false, data: 15 });
  assert.deepEqual(evaluate('line', -10), { error: false, data: -10 });
  assert.equal(evaluate('line', 'x').error, true);  // NaN has no value

  // A parabola of degree 2, its name given as a number.
  addon.ContinuousModelInit(7, { x: [-1, 0, 1, 2], cv: [{ c: 5, v: [1, 0, 1, 4] }] },
                            { degreeOfcurve: 2, vmin: -100, vmax: 100 });
  near(evaluate('7', 3).data, 9, 'parabola', 1e-12);

  assert.deepEqual(evaluate('never', 1), fails);
  assert.equal(addon.ContinuousModelDelete('line'), undefined);
  assert.deepEqual(evaluate('line', 1.5), fails);
  addon.ContinuousModelDelete('line');  // gone already: nothing happens
  addon.ContinuousModelDelete();
});

test('models that cannot be fitted or evaluated report an error', () => {
  const cases = [
    ['equal range', line, { degreeOfcurve: 1, vmin: 3, vmax: 3 }],
    ['degree 0', line, { degreeOfcurve: 0, vmin: -10, vmax: 10 }],
    ['degree not a number', line, { degreeOfcurve: 'one', vmin: -10, vmax: 10 }],
    ['degree missing', line, { vmin: -10, vmax: 10 }],
    ['degree above the cap', line, { degreeOfcurve: 65, vmin: -10, vmax: 10 }],
    ['one sample', { x: [1], cv: [{ c: 0, v: [1] }] }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['no curves', { x: [0, 1, 2], cv: [] }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['identical sample positions', { x: [1, 1, 1], cv: [{ c: 0, v: [1, 2, 3] }] }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['"x" not an array', { x: 3, cv: line.cv }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['"cv" not an array', { x: line.x, cv: { c: 0, v: [1, 3, 5] } }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['a "cv" element not an object', { x: line.x, cv: [line.cv[0], null] }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['a "v" not an array', { x: line.x, cv: [{ c: 0, v: '135' }] }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
    ['grid with two samples', { x: [0, 1], cv: grid.cv }, { degreeOfcurve: 1, vmin: -10, vmax: 10 }],
  ];
  for (const [what, data, params] of cases) {
    addon.ContinuousModelInit(what, data, params);
    assert.deepEqual(evaluate(what, 1, 0.5), fails, what);
    addon.ContinuousModelDelete(what);
  }
  // The highest degree still fits, and so does a degree above the sample count.
  addon.ContinuousModelInit('cap', line, { degreeOfcurve: 64, vmin: -10, vmax: 10 });
  assert.equal(evaluate('cap', 1).error, false);
  addon.ContinuousModelInit('two', { x: [0, 1], cv: [{ c: 0, v: [1, 3] }] }, { degreeOfcurve: 3, vmin: -10, vmax: 10 });
  const two = evaluate('two', 0.5);
  assert.equal(two.error, false);
  assert.ok(Number.isFinite(two.data));
});

test('a grid model interpolates inside, at its edges, and refuses outside', () => {
  addon.ContinuousModelInit('grid', grid, { degreeOfcurve: 1, vmin: -100, vmax: 100 });
  near(evaluate('grid', 1, 0.5).data, 5, 'centre');
  near(evaluate('grid', 0.3, 0.25).data, 2.5, 'inside');
  assert.deepEqual(evaluate('grid', 2, 1), { error: false, data: 10 });  // the last cell
  assert.deepEqual(evaluate('grid', 0, 0), { error: false, data: 0 });
  for (const [x, c] of [[1, 1.5], [1, -0.1], [2.1, 0.5], [-0.1, 0.5], [NaN, 0.5], [1, undefined]])
    assert.deepEqual(addon.ContinuousModelOperatoion('grid', x, c), fails, `${x}, ${c}`);

  // A refused re-fit (too few samples) keeps the previous grid, not storage it replaced.
  addon.ContinuousModelInit('grid', { x: [0, 1], cv: [{ c: 0, v: [7, 7] }, { c: 1, v: [8, 8] }] },
                            { degreeOfcurve: 1, vmin: -100, vmax: 100 });
  near(evaluate('grid', 1, 0.5).data, 5, 'previous grid');
  // Cells a short "v" leaves unwritten hold 0.
  addon.ContinuousModelInit('grid', { x: [0, 1, 2], cv: [{ c: 0, v: [0, 0, 0] }, { c: 1, v: [10] }] },
                            { degreeOfcurve: 1, vmin: -100, vmax: 100 });
  assert.equal(evaluate('grid', 0, 1).data, 10);
  assert.equal(evaluate('grid', 2, 1).data, 0);
  addon.ContinuousModelDelete('grid');
});

test('objects that cannot be converted end the call with the host\'s TypeError and change nothing', () => {
  addon.ContinuousModelInit('kept', line, { degreeOfcurve: 1, vmin: -10, vmax: 15 });
  assert.throws(() => addon.ContinuousModelInit('kept', null, { degreeOfcurve: 1, vmin: 0, vmax: 1 }), TypeError);
  assert.throws(() => addon.ContinuousModelInit('kept', line), TypeError);
  near(evaluate('kept', 6).data, 13, 'model unchanged', 1e-12);
  assert.throws(() => addon.ContinuousModelInit('fresh', undefined, {}), TypeError);
  assert.deepEqual(evaluate('fresh', 1), fails);
  assert.throws(() => addon.ContinuousModelCals(null, {}), TypeError);
  assert.throws(() => addon.ContinuousModelCals(line), TypeError);
  addon.ContinuousModelDelete('kept');
});

const cals = { degreeOfcurve: 1, xmin: 0, xmax: 2, vmin: -100, vmax: 100, density: 0.5, xscale: 10, vscale: 2, height: 50 };

test('ContinuousModelCals samples a polynomial from xmin and a grid from its first sample', () => {
  const [points, ...rest] = addon.ContinuousModelCals(line, cals);
  assert.deepEqual(rest, []);
  assert.equal(points.length, 5);
  points.forEach((p, i) => {
    near(p.X, i * 0.5 * 10, `X[${i}]`);
    near(p.Y, 50 - (2 * i * 0.5 + 1) * 2, `Y[${i}]`, 1e-12);
  });
  // Clamped into [vmin, vmax].
  assert.ok(addon.ContinuousModelCals(line, { ...cals, vmax: 2 })[0].every((p) => p.Y >= 50 - 2 * 2));

  const curves = addon.ContinuousModelCals(grid, { ...cals, xmin: -1, xmax: 3 });
  assert.equal(curves.length, 2);
  for (const [k, value] of [[0, 0], [1, 10]]) {
    assert.equal(curves[k].length, 5, 'from the first sample to the last; beyond it nothing');
    assert.equal(curves[k][0].X, 10);  // (x[0] - xmin) · xscale
    assert.ok(curves[k].every((p) => p.Y === 50 - value * 2));
  }
});

test('ContinuousModelCals returns arrays without points for steps that do not advance', () => {
  const started = Date.now();
  for (const density of [0, -1, NaN, undefined]) {
    assert.deepEqual(addon.ContinuousModelCals(line, { ...cals, density }), [[]], String(density));
    assert.deepEqual(addon.ContinuousModelCals(grid, { ...cals, density }), [[], []], String(density));
  }
  // Positive, but lost in the rounding of the start position.
  assert.deepEqual(addon.ContinuousModelCals(line, { ...cals, xmin: 1e6, xmax: 2e6, density: 1e-12 }), [[]]);
  assert.ok(Date.now() - started < limit(2000));
  assert.deepEqual(addon.ContinuousModelCals(line, { ...cals, vmin: 1, vmax: 1 }), [[]]);
  assert.deepEqual(addon.ContinuousModelCals(grid, { ...cals, vmin: 1, vmax: 0 }), [[], []]);
  assert.deepEqual(addon.ContinuousModelCals({ x: [], cv: [] }, cals), [[]]);
});
