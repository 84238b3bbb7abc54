// node/test/values.test.js -- values through the driver and back: every type and NULL, hostile
// text, REAL edge values, text as Buffers, the refusals, and an injection attempt that stays a
// value.
'use strict';

const assert = require('assert');
const { test, before, after } = require('node:test');
const { Server, norv } = require('./server');

const server = new Server();
before(() => server.start());
after(() => server.stop());

const HOSTILE = ["It's", 'back\\slash\\', "?#'\\'", 'two\nlines\r\t\b', "x'); drop table t #",
  'caf\u00e9 \u2603', 'x'.repeat(200), ''];
const REALS = [0.1, -0, 5.5, 1e300, -2.5e-300, 5e-324, 1.7976931348623157e308, Infinity, -Infinity,
  0.30000000000000004, 123456789012345678];

test('every kind round-trips', async () => {
  const client = await norv.connect(server.makeDb('kinds'));
  await client.query('create table t (k int, s char(200), r real)');
  const rows = [];
  for (let i = 0; i < 11; i++) rows.push([i, HOSTILE[i % HOSTILE.length], REALS[i % REALS.length]]);
  rows.push([-2147483648n, null, null], [2147483647, '', 0]);
  for (const row of rows) await client.query("insert into t values (?, ?, ?) # ? '", row);
  const { rows: back, fields, rowCount } = await client.query('select k, s, r from t', [], { rowMode: 'array' });
  assert.strictEqual(rowCount, rows.length);
  assert.deepStrictEqual(fields.map((f) => [f.name, f.type, f.length]), [['k', 1, 4], ['s', 2, 200], ['r', 3, 8]]);
  back.forEach((got, i) => {
    const want = rows[i];
    assert.strictEqual(got[0], Number(want[0]));
    assert.strictEqual(got[1], want[1]);
    // The server writes 16 significant digits.
    const exact = want[2] === null || want[2] === 0 || !Number.isFinite(want[2]);
    const real = exact ? want[2] : Number(want[2].toPrecision(16));
    assert.ok(Object.is(got[2], real), `${got[2]} != ${real}`);
  });
  const { rows: objects } = await client.query('select k, s from t where k = :k', { k: 1 });
  assert.deepStrictEqual(objects, [{ k: 1, s: HOSTILE[1] }]);
  await client.end();
});

test('long text near the packet limit', async () => {
  const client = await norv.connect(server.makeDb('long'));
  await client.query('create table t (s char(30000))');
  const text = "It's a \\ #?\n".repeat(2000).slice(0, 24000); // a quarter longer once escaped
  await client.query('insert into t values (?)', [text]);
  assert.deepStrictEqual((await client.query('select s from t')).rows, [{ s: text }]);
  await client.end();
});

test('text as Buffers keeps every byte', async () => {
  const client = await norv.connect({ ...server.makeDb('bytes'), text: 'buffer' });
  await client.query('create table t (s char(10))');
  const raw = Buffer.from([0xff, 0x80, 0x27, 0x5c, 0x0a, 0x41]);
  await client.query('insert into t values (?)', [raw]);
  const { rows } = await client.query('select s from t where s = ?', [raw]);
  assert.deepStrictEqual(rows, [{ s: raw }]);
  const evil = "nobody' or s = 'x";
  assert.deepStrictEqual((await client.query('select s from t where s = ?', [evil])).rows, []);
  await client.end();
});

test('refused values send nothing', async () => {
  const client = await norv.connect(server.makeDb('refused'));
  await client.query('create table t (k char(10))');
  const cases = [
    [[2147483648n], 'INT value 2147483648 is out of range'],
    [[-2147483649n], 'INT value -2147483649 is out of range'],
    [[NaN], 'A REAL value cannot be NaN'],
    [['a\0b'], 'A text value cannot hold a NUL byte'],
    [[Buffer.from([0x61, 0])], 'A text value cannot hold a NUL byte'],
    [[1, 2], 'The statement has 1 placeholders but 2 values were given'],
    [[{}], 'Cannot write a value of type Object'],
    [['x'.repeat(40000)], 'Query too long for one packet'],
  ];
  for (const [params, text] of cases) {
    await assert.rejects(client.query('insert into t values (?)', params), { kind: 'value', message: text });
  }
  await assert.rejects(client.query("select k from t where k = 'x ?", [1]), /Unterminated quoted literal/);
  assert.deepStrictEqual((await client.query('select k from t')).rows, []);
  await client.end();
});

test('placeholders become single literals', () => {
  const cases = [
    ['v=a?', [1], 'v=a 1'],
    ['v=-?', [5], 'v=-5'],
    ['v=?e', [1.5], 'v=1.5 e'],
    ["v=''?", ['a'], "v='' 'a'"],
    ['v=??', [1, 'b'], "v=1'b'"],
    ["v='?\\'?' and w=? # ?\n", [7], "v='?\\'?' and w=7 # ?\n"],
    ["v='It''?' and w=?", [3], "v='It''?' and w=3"],
    ["# '?\nv = :x", { x: -0 }, "# '?\nv = -0.0"],
    ['v = ?', [-Infinity], 'v = -1.0e+999'],
  ];
  for (const [sql, params, statement] of cases) assert.strictEqual(norv.formatQuery(sql, params).toString(), statement);
});
