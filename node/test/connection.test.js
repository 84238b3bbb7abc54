// node/test/connection.test.js -- connecting and its defaults, the server's errors, pipelining
// order, a large result, the pool, and refused, timed-out and broken connections.
'use strict';

const assert = require('assert');
const net = require('net');
const { test, before, after } = require('node:test');
const { Server, norv, freePort } = require('./server');

const server = new Server();
before(() => server.start());
after(() => server.stop());

const framed = (text) => {
  const body = Buffer.from(text, 'latin1');
  const head = Buffer.alloc(4);
  head.writeInt32LE(body.length);
  return Buffer.concat([head, body]);
};

test('URL, defaults and server errors', async () => {
  server.makeDb('urldb');
  process.env.NORV_TCP_PORT = String(server.port);
  process.env.NORV_HOST = '127.0.0.1';
  const client = await norv.connect({ database: 'urldb' });
  assert.strictEqual(client.serverVersion, '1.0.16 for OS/2');
  assert.deepStrictEqual(await client.query('create table t (k int primary key, v char(3) not null)'),
    { rows: [], fields: [], rowCount: null });
  await client.query('insert into t values (1, ?)', ['a']);
  const failures = [
    ["insert into t values (1, 'b')", "Non unique key value in field 'k'"],
    ["insert into t values (2, 'long')", "Value for field 'v' is too large"],
    ['select nosuch from t', 'Unknown field "t.nosuch"'],
  ];
  for (const [sql, text] of failures) await assert.rejects(client.query(sql), { kind: 'server', message: text });
  await client.end();
  await assert.rejects(client.query('select k from t'), { kind: 'connection' });
  const byUrl = await norv.connect(`norv://tester@127.0.0.1:${server.port}/urldb`);
  assert.deepStrictEqual((await byUrl.query('select k, v from t')).rows, [{ k: 1, v: 'a' }]);
  await assert.rejects(norv.connect(`norv://tester@127.0.0.1:${server.port}/nosuchdb`), { kind: 'server' });
  await byUrl.end();
});

test('pipelined queries settle in order, failures included', async () => {
  const client = await norv.connect(server.makeDb('pipe'));
  await client.query('create table t (k int primary key, n int)');
  const inserts = [];
  for (let i = 0; i < 3000; i++) inserts.push(client.query('insert into t values (?, ?)', [i, i * 2]));
  inserts.push(client.query('insert into t values (?, 0)', [7]));  // a duplicate key
  inserts.push(client.query('select count from t'));
  const selected = client.query('select k, n from t', undefined, { rowMode: 'array' });
  const settled = await Promise.allSettled([...inserts, selected]);
  assert.ok(settled.slice(0, 3000).every((s) => s.status === 'fulfilled'));
  assert.strictEqual(settled[3000].reason.message, "Non unique key value in field 'k'");
  assert.strictEqual(settled[3001].reason.kind, 'server');
  const { rows } = settled[3002].value;
  assert.strictEqual(rows.length, 3000);
  assert.deepStrictEqual(rows[2999], [2999, 5998]);
  await client.end();
});

test('a large result', async () => {
  const client = await norv.connect(server.makeDb('large'));
  await client.query('create table t (k int, s char(30), r real)');
  const inserts = [];
  for (let i = 0; i < 20000; i++) inserts.push(client.query('insert into t values (?, ?, ?)', [i, `row ${i}`, i / 4]));
  await Promise.all(inserts);
  const { rows, rowCount } = await client.query('select k, s, r from t');
  assert.strictEqual(rowCount, 20000);
  assert.deepStrictEqual(rows[19999], { k: 19999, s: 'row 19999', r: 4999.75 });
  await client.end();
});

test('a pool reuses its clients', async () => {
  const pool = new norv.Pool({ ...server.makeDb('pool'), max: 2 });
  await pool.query('create table t (k int)');
  await Promise.all(Array.from({ length: 20 }, (_, i) => pool.query('insert into t values (?)', [i])));
  assert.strictEqual((await pool.query('select k from t')).rowCount, 20);
  assert.ok(pool.count <= 2);
  await assert.rejects(pool.query('select nosuch from t'), { kind: 'server' });
  await pool.end();
});

test('refused, timed-out and broken connections', async () => {
  const port = await freePort();
  await assert.rejects(norv.connect({ host: '127.0.0.1', port, timeout: 5000 }),
    { kind: 'refused', message: new RegExp(`^Can't connect to NORV server on 127.0.0.1:${port}`) });
  // A listener that never greets, then one that closes in the middle of a reply.
  const fake = net.createServer((peer) => {
    if (fake.silent) return;
    peer.write(framed('0:6:1.0.16 for OS/2\n'));
    peer.once('data', () => {
      peer.write(framed('-100:\n'));
      peer.once('data', () => peer.end(Buffer.concat([framed('1:1:\n'), framed('1:5\n').subarray(0, 6)])));
    });
  });
  await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
  const fakePort = fake.address().port;
  fake.silent = true;
  await assert.rejects(norv.connect({ host: '127.0.0.1', port: fakePort, timeout: 300 }), { kind: 'timeout' });
  fake.silent = false;
  const client = await norv.connect({ host: '127.0.0.1', port: fakePort, timeout: 5000 });
  await assert.rejects(client.query('select a from t'), { kind: 'connection', message: /NORV server has gone away/ });
  await assert.rejects(client.query('select a from t'), { kind: 'connection' });
  await new Promise((resolve) => fake.close(resolve));
});
