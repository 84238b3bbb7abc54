// node/lib/index.js -- norv, the Node.js driver for the Norv database server, without
// dependencies.
//
//   const norv = require('norv');
//   const client = await norv.connect('norv://me@localhost:4333/test');
//   await client.query('insert into t values (?, ?)', [1, "It's"]);
//   const { rows, fields, rowCount } = await client.query('select a, b from t where a = :a', { a: 1 });
//   await client.end();
//
// A password (the `password` option, NORV_PASSWORD or ~/.norvpass) is proven with SCRAM-SHA-256;
// `tls: 'require' | 'verify-full'` (NORV_TLS, with tlsCa or NORV_TLS_CA) connects with TLS.
'use strict';

const { Client, connect } = require('./client');
const { Pool } = require('./pool');
const { NorvError } = require('./errors');
const { escapeText, formatQuery } = require('./literals');

module.exports = { connect, Client, Pool, NorvError, escapeText, formatQuery };
