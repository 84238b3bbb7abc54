// node/test/cancel.test.js -- cancel() against a norvd that runs statements on its worker pool:
// a long join stopped while its query waits, cancels with nothing running or without the key,
// and the connection in step afterwards.
'use strict';

const assert = require('assert');
const { test, before, after } = require('node:test');
const { Server, norv } = require('./server');

const server = new Server();
before(() => server.start({ env: { NORV_WORKERS: '4' } }));
after(() => server.stop());

const LONG_JOIN = 'select a.v from wide a, wide b, wide c where a.v < b.v and b.v < c.v and c.v < a.v';

test('cancel stops the running statement and the connection goes on', async () => {
  server.makeDb('db');
  const client = await norv.connect({ host: '127.0.0.1', port: server.port, user: 'tester', database: 'db', timeout: 60000 });
  await assert.rejects(client.cancel(), { message: 'Cancel is not enabled on this connection' });
  await client.enableCancel();
  await client.cancel(); // nothing running: nothing happens
  await client.query('create table wide (v int)');
  const inserts = [];
  for (let v = 1; v <= 1000; v++) inserts.push(client.query('insert into wide values (?)', [v]));
  await Promise.all(inserts);

  let settled = false;
  const running = client.query(LONG_JOIN).finally(() => { settled = true; });
  running.catch(() => {});
  // A request before the statement reaches a worker does nothing: repeated until it answers.
  for (let tries = 0; tries < 3000 && !settled; tries++) {
    await client.cancel();
    await new Promise((ok) => setTimeout(ok, 20));
  }
  await assert.rejects(running, { kind: 'server', message: 'Statement cancelled' });

  await client.cancel();
  assert.deepStrictEqual((await client.query('select v from wide where v = 7')).rows, [{ v: 7 }]);
  assert.strictEqual((await client.query('select v from wide')).rowCount, 1000);
  await client.end();
});
