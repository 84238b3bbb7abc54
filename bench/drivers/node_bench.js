// bench/drivers/node_bench.js -- the Node.js driver against node-postgres ("pg") on PostgreSQL,
// in one run: ROWS one-row INSERTs awaited together, then fetching a SELECT of those ROWS rows.
// Each figure is the median of REPEATS runs; the ratio is pg's time over norv's (above 1: norv
// faster). Run by bench/drivers/run under driver_servers, which provides both servers; both
// packages are found through NODE_PATH.
'use strict';

const norv = require('norv');

const ROWS = Number(process.env.BENCH_ROWS || 100000);
const REPEATS = Number(process.env.BENCH_REPEATS || 3);
const ROW_DATA = Array.from({ length: ROWS }, (_, i) => [i, `name ${i}`, i * 0.5]);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function run(client, createSql, insertSql) {
  const inserts = [];
  const selects = [];
  for (let rep = 0; rep < REPEATS; rep++) {
    await client.query(createSql(rep));
    inserts.push(await timed(() => Promise.all(ROW_DATA.map((row) => client.query(insertSql(rep), row)))));
    selects.push(await timed(async () => {
      const { rows } = await client.query(`select k, s, r from t${rep}`);
      if (rows.length !== ROWS) throw new Error(`${rows.length} rows`);
    }));
  }
  return { insert: median(inserts), select: median(selects) };
}

async function main() {
  const client = await norv.connect({ database: process.env.NORV_BENCH_DATABASE, timeout: 600000 });
  const ours = await run(client, (rep) => `create table t${rep} (k int, s char(20), r real)`,
    (rep) => `insert into t${rep} values (?, ?, ?)`);
  await client.end();
  let peer = null;
  if (process.env.PGPORT) {
    const { Client } = require('pg');
    const pg = new Client(); // PGHOST, PGPORT, PGUSER, PGDATABASE
    await pg.connect();
    peer = await run(pg, (rep) => `drop table if exists t${rep}; create table t${rep} (k integer, s varchar(20), r double precision)`,
      (rep) => `insert into t${rep} values ($1, $2, $3)`);
    await pg.end();
  }
  console.log(`\nNode.js: ${ROWS} rows, median of ${REPEATS} runs (seconds)\n`);
  console.log('| workload | norv | pg | pg / norv |');
  console.log('|---|---:|---:|---:|');
  const labels = { insert: 'one-row INSERTs awaited together', select: 'rows of a SELECT' };
  for (const [key, label] of Object.entries(labels)) {
    if (peer === null) console.log(`| ${label} | ${ours[key].toFixed(3)} | - | - |`);
    else console.log(`| ${label} | ${ours[key].toFixed(3)} | ${peer[key].toFixed(3)} | ${(peer[key] / ours[key]).toFixed(2)} |`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
