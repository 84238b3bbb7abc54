// node/lib/client.js -- one connection to norvd: settings and defaults, packet framing, the
// handshake (with a password: scram.js, passfile.js; over TLS when asked: tls.js), and the
// replies of statements, read in the order the statements were sent.
//
// Statements are written as soon as query() is called (gathered into one write per turn of the
// event loop), so queries awaited together are pipelined: norvd answers them one after the other
// and each reply settles the oldest query still waiting. Every wait is bounded by `timeout`;
// a broken connection, a timeout or an unparsable reply fails every query still waiting and
// closes the socket (docs/protocol.md).
'use strict';

const fs = require('fs');
const net = require('net');
const tls = require('tls');
const { NorvError } = require('./errors');
const { formatQuery } = require('./literals');
const { findPassword } = require('./passfile');
const { ScramExchange, SIGNATURE_MISMATCH_TEXT } = require('./scram');
const { chosenCa, chosenMode, chosenPort, connectOptions } = require('./tls');

const WIRE_VERSION = 6;
const DEFAULT_TCP_PORT = 4333;
const DEFAULT_TIMEOUT = 30000; // ms any one wait may take
const MAX_PACKET = 32768; // payload bytes
const REQ_QUIT = 1;
const REQ_INIT_DB = 2;
const REQ_QUERY = 3;
const REQ_CANCEL_KEY = 64;
const REQ_CANCEL = 65;
const TYPE_INT = 1;
const TYPE_REAL = 3;
const DESC_VALUES = 6;
const GONE_AWAY_TEXT = 'NORV server has gone away';
const BAD_PACKET_TEXT = 'Bad packet received from server';
const COLON = 0x3a;
const MINUS = 0x2d;

// The leading decimal integer of `text` (libnorv's reading of NORV_TCP_PORT), NaN without one.
function leadingInt(text) {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number(match[1]) : NaN;
}

// NORV_TCP_PORT, else the "norv"/"tcp" services entry, else 4333 (as libnorv).
function defaultPort() {
  const env = process.env.NORV_TCP_PORT;
  if (env !== undefined) {
    const port = leadingInt(env);
    return Number.isNaN(port) ? 0 : port;
  }
  try {
    const line = fs.readFileSync('/etc/services', 'latin1').split('\n')
      .find((l) => /^norv\s+\d+\/tcp\b/.test(l));
    if (line) return Number(/\s(\d+)\//.exec(line)[1]);
  } catch (err) {
    // no services database: the built-in port
  }
  return DEFAULT_TCP_PORT;
}

// The settings of a connection from a URL norv://user:password@host:port/database or an object
// (whose `url` may hold such a URL that the other members override). A password not given is
// looked up when connecting; with TLS and no port, NORV_TLS_PORT comes first.
function settings(config) {
  let options = typeof config === 'string' ? { url: config } : { ...(config || {}) };
  if (options.url) {
    const url = new URL(options.url);
    if (url.protocol !== 'norv:') throw new NorvError(`Not a norv:// URL: ${options.url}`, 'value');
    const fromUrl = {};
    if (url.hostname) fromUrl.host = url.hostname.replace(/^\[|\]$/g, '');
    if (url.port) fromUrl.port = Number(url.port);
    if (url.username) fromUrl.user = decodeURIComponent(url.username);
    if (url.password) fromUrl.password = decodeURIComponent(url.password);
    if (url.pathname.length > 1) fromUrl.database = decodeURIComponent(url.pathname.slice(1));
    options = { ...fromUrl, ...Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined)) };
  }
  const tlsMode = chosenMode(options.tls);
  const tlsPort = tlsMode !== null ? chosenPort() : 0;
  return {
    host: options.host || process.env.NORV_HOST || 'localhost',
    port: options.port > 0 ? options.port : tlsPort || defaultPort(),
    user: options.user !== undefined ? options.user : process.env.USER || 'Norv',
    database: options.database,
    timeout: options.timeout > 0 ? options.timeout : DEFAULT_TIMEOUT,
    text: options.text === 'buffer' ? 'buffer' : 'string',
    rowMode: options.rowMode === 'array' ? 'array' : 'object',
    password: typeof options.password === 'string' ? options.password : null,
    tls: tlsMode,
    tlsCa: tlsMode !== null ? chosenCa(options.tlsCa) : null,
  };
}

function frame(code, body) {
  const packet = Buffer.allocUnsafe(4 + String(code).length + 2 + body.length);
  let at = packet.writeInt32LE(packet.length - 4, 0);
  at += packet.write(`${code}:`, at, 'latin1');
  at += body.copy(packet, at);
  packet[at] = 0x0a;
  return packet;
}

// The leading integer of a reply line in buf[start, end).
function statusOf(buf, start, end) {
  let at = start;
  const negative = buf[at] === MINUS;
  if (negative) at++;
  let value = 0;
  while (at < end && buf[at] >= 0x30 && buf[at] <= 0x39) value = value * 10 + buf[at++] - 0x30;
  return negative ? -value : value;
}

// The text of a reply line in buf[start, end): after the first ":", one trailing "\n" removed;
// null without a ":".
function lineText(buf, start, end, encoding) {
  const colon = buf.indexOf(COLON, start);
  if (colon < 0 || colon >= end) return null;
  return buf.toString(encoding, colon + 1, buf[end - 1] === 0x0a ? end - 1 : end);
}

function errorText(buf, start, end) {
  const text = lineText(buf, start, end, 'utf8');
  return text === null ? 'Unknown NORV error' : text;
}

function isEndLine(buf, start, end) {
  return end - start === 6 && buf.toString('latin1', start, end) === '-100:\n';
}

function isErrorLine(buf, start, end) {
  return end - start >= 3 && buf[start] === MINUS && buf[start + 1] === 0x31 && buf[start + 2] === COLON;
}

// The values of one row packet in buf[start, end): "<length>:<bytes>" each, "-2:" for NULL; a
// result row ends with "\n", a field description does not. Appends the spans of the values to
// `spans`, start and end of each in turn (-1 and -1 for NULL), and returns it; null when the
// packet is malformed.
function parseRow(buf, start, end, spans = []) {
  if (end > start && buf[end - 1] === 0x0a) end--;
  let at = start;
  while (at < end) {
    let negative = false;
    if (buf[at] === MINUS) {
      negative = true;
      at++;
    }
    const digits = at;
    let length = 0;
    while (at < end && buf[at] >= 0x30 && buf[at] <= 0x39) length = length * 10 + buf[at++] - 0x30;
    if (at === digits || at >= end || buf[at] !== COLON) return null;
    at++;
    if (negative) {
      if (length !== 2) return null;
      spans.push(-1, -1);
      continue;
    }
    if (at + length > end) return null;
    spans.push(at, at + length);
    at += length;
  }
  return spans;
}

// Converters of a value in buf[start, end), by field type.
function intValue(buf, start, end) {
  let at = start;
  const negative = buf[at] === MINUS;
  if (negative) at++;
  let value = 0;
  for (; at < end; at++) value = value * 10 + buf[at] - 0x30;
  return negative ? -value : value;
}

const SPECIAL_REALS = { inf: Infinity, '-inf': -Infinity, nan: NaN, '-nan': NaN };

const POWERS_OF_TEN = Array.from({ length: 23 }, (_, n) => 10 ** n); // exact as doubles

// A REAL's text as the double it names. Plain decimals of at most 15 digits take the exact path
// (an integer below 2^53 divided by an exact power of ten rounds correctly); anything else is
// parsed by Number.
function realValue(buf, start, end) {
  let at = start;
  const negative = buf[at] === MINUS;
  if (negative) at++;
  let mantissa = 0;
  let digits = 0;
  let scale = -1;
  for (; at < end; at++) {
    const c = buf[at];
    if (c >= 0x30 && c <= 0x39) {
      mantissa = mantissa * 10 + c - 0x30;
      digits++;
      if (scale >= 0) scale++;
    } else if (c === 0x2e && scale < 0) {
      scale = 0;
    } else {
      break;
    }
  }
  if (at === end && digits > 0 && digits <= 15 && !(negative && mantissa === 0)) {
    const value = scale > 0 ? mantissa / POWERS_OF_TEN[scale] : mantissa;
    return negative ? -value : value;
  }
  const text = buf.toString('latin1', start, end);
  const special = SPECIAL_REALS[text];
  return special !== undefined ? special : Number(text);
}

// Text as UTF-8; ASCII text (the usual case) takes the cheaper one-byte decoding.
function textValue(buf, start, end) {
  for (let at = start; at < end; at++) if (buf[at] >= 0x80) return buf.toString('utf8', start, end);
  return buf.toString('latin1', start, end);
}
const bufferValue = (buf, start, end) => Buffer.from(buf.subarray(start, end));

// A first-in first-out list whose shift() costs the same however long the list is.
class Fifo {
  constructor() {
    this.items = [];
    this.head = 0;
  }

  get length() {
    return this.items.length - this.head;
  }

  push(item) {
    this.items.push(item);
  }

  peek() {
    return this.items[this.head];
  }

  shift() {
    const item = this.items[this.head];
    this.items[this.head++] = undefined;
    if (this.head >= 1024 && this.head * 2 >= this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }

  toArray() {
    return this.items.slice(this.head);
  }

  drain() {
    const items = this.toArray();
    this.items = [];
    this.head = 0;
    return items;
  }
}

class Client {
  constructor(config) {
    this.config = settings(config);
    this.socket = null;
    this.buffer = Buffer.alloc(0);
    this.pos = 0;
    this.waiting = new Fifo(); // replies still to come, oldest first
    this.closed = true;
    this.corked = false;
    this.failure = null; // the error that ended the connection
    this.serverVersion = '';
    this.queriesSent = 0; // Query packets sent: the number a cancel request names
    this.cancelKey = null; // from enableCancel()
  }

  // Opens the connection, runs the handshake and selects the database given.
  connect() {
    const { host, port, database, timeout } = this.config;
    const where = `${host}:${port}`;
    return new Promise((resolve, reject) => {
      let socket;
      try {
        socket = this.config.tls === null ? net.connect({ host, port })
          : tls.connect({ host, port, ...connectOptions(this.config.tls, this.config.tlsCa, host) });
      } catch (err) {
        reject(err);
        return;
      }
      this.socket = socket;
      this.closed = false;
      socket.setNoDelay(true);
      socket.setTimeout(timeout);
      let opened = false;
      let secured = this.config.tls === null;
      socket.on('connect', () => {
        opened = true;
      });
      socket.on('secureConnect', () => {
        secured = true;
      });
      socket.on('data', (chunk) => this.receive(chunk));
      socket.on('timeout', () => {
        if (this.waiting.length > 0)
          this.fail(new NorvError(`Timed out after ${timeout} ms waiting for the NORV server`, 'timeout'));
      });
      socket.on('error', (err) => {
        if (!opened) {
          const text = err.code === 'ENOTFOUND' || err.code === 'EAI_AGAIN'
            ? `Unknown NORV Server Host (${host})`
            : `Can't connect to NORV server on ${where} (${err.code || err.message})`;
          this.fail(new NorvError(text, 'refused'));
        } else if (!secured) {
          this.fail(new NorvError(`TLS handshake with ${host} failed: ${err.message}`, 'refused'));
        } else {
          this.fail(new NorvError(`${GONE_AWAY_TEXT} (${err.code || err.message})`, 'connection'));
        }
      });
      socket.on('close', () => this.fail(new NorvError(GONE_AWAY_TEXT, 'connection')));
      const greeted = new Promise((ok, bad) => this.waiting.push({ greeting: true, resolve: ok, reject: bad }));
      greeted
        .then(() => this.login())
        .then(() => (database !== undefined ? this.request(REQ_INIT_DB, Buffer.from(database, 'utf8')) : null))
        .then(() => resolve(this), (err) => {
          this.destroy();
          reject(err);
        });
    });
  }

  // Runs one statement; parameters fill its "?" (an array) or ":name" (an object). Resolves to
  // {rows, fields, rowCount}: rowCount is the number of rows of a SELECT and null otherwise.
  query(sql, params, options) {
    let statement;
    try {
      statement = formatQuery(sql, params);
    } catch (err) {
      return Promise.reject(err);
    }
    if (!this.closed) this.queriesSent += 1; // before it leaves: a cancel sent while it runs names it
    return this.request(REQ_QUERY, statement, options);
  }

  // Fetches the connection's cancel key, which cancel() needs (one request and its reply, made
  // once). Rejects with "The server cannot cancel statements" (kind 'refused') for a server
  // without the feature; the connection stays usable either way.
  async enableCancel() {
    if (this.cancelKey !== null) return;
    let reply = null;
    try {
      reply = await this.send(Buffer.from(`${REQ_CANCEL_KEY}:`, 'latin1'));
    } catch (err) {
      if (err.kind !== 'refused' || this.closed) throw err;
    }
    if (reply === null || reply.status !== 1 || !reply.text) throw new NorvError('The server cannot cancel statements', 'refused');
    this.cancelKey = reply.text;
  }

  // Asks the server to stop the statement this connection runs now (the one sent last), over a
  // second connection with the same settings and password source. Resolving says that the server
  // took the request, not that a statement stopped: a stopped one rejects with "Statement
  // cancelled" (kind 'server'), one that has ended is not touched.
  async cancel() {
    if (this.cancelKey === null) throw new NorvError('Cancel is not enabled on this connection', 'refused');
    const request = Buffer.from(`${REQ_CANCEL}:${this.cancelKey} ${this.queriesSent}\n`, 'latin1');
    const second = await new Client({ ...this.config, database: undefined }).connect();
    try {
      await second.send(request);
    } finally {
      await second.end();
    }
  }

  // Sends one request and resolves with its reply.
  request(code, body, options) {
    if (this.closed) return Promise.reject(this.failure || new NorvError('The connection is closed', 'connection'));
    const opts = options ? { ...this.config, ...options } : this.config;
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject, opts, state: 0, fields: 0, bufs: [], spans: [], descs: [], error: null });
      this.write(frame(code, body));
    });
  }

  // Waits for the replies still due, tells the server Quit and closes.
  async end() {
    if (this.closed) return;
    const due = this.waiting.toArray().map((w) => new Promise((ok) => {
      const { resolve, reject } = w;
      w.resolve = (v) => { resolve(v); ok(); };
      w.reject = (e) => { reject(e); ok(); };
    }));
    await Promise.all(due);
    if (this.closed) return;
    const socket = this.socket;
    this.closed = true;
    this.failure = new NorvError('The connection is closed', 'connection');
    await new Promise((resolve) => {
      socket.once('close', resolve);
      socket.end(frame(REQ_QUIT, Buffer.alloc(0)));
      setTimeout(() => socket.destroy(), this.config.timeout).unref();
    });
  }

  // ---- Inside the driver ----

  write(packet) {
    if (!this.corked) {
      this.corked = true;
      this.socket.cork();
      process.nextTick(() => {
        this.corked = false;
        if (this.socket) this.socket.uncork();
      });
    }
    this.socket.write(packet);
  }

  // The user packet, and for a user the server lists (it answers "1:" to the offer) the
  // password exchange. A server that does not list the user answers the end line at once.
  async login() {
    const { host, port, user } = this.config;
    const password = this.config.password !== null ? this.config.password : findPassword(host, port, user);
    if (password === null) {
      await this.send(Buffer.from(`${user}\n`, 'utf8'));
      return;
    }
    const exchange = new ScramExchange(user, password);
    const first = await this.send(exchange.userPayload(user));
    if (first.status !== 1) return;
    let final;
    try {
      final = await exchange.clientFinal(first.text);
    } catch (err) {
      throw this.failWith(BAD_PACKET_TEXT, 'protocol');
    }
    const last = await this.send(final);
    if (last.status !== -100 || !exchange.serverProved(last.text)) throw this.failWith(SIGNATURE_MISMATCH_TEXT, 'protocol');
  }

  // Sends one handshake packet; resolves with its reply line's status and text (latin1), or
  // rejects with the server's error line.
  send(payload) {
    if (this.closed) return Promise.reject(this.failure || new NorvError(GONE_AWAY_TEXT, 'connection'));
    const reply = new Promise((resolve, reject) => this.waiting.push({ resolve, reject, opts: this.config, state: 0, status: true }));
    const packet = Buffer.allocUnsafe(4 + payload.length);
    packet.writeInt32LE(payload.length, 0);
    payload.copy(packet, 4);
    this.write(packet);
    return reply;
  }

  failWith(text, kind) {
    const err = new NorvError(text, kind);
    this.fail(err);
    return err;
  }

  destroy() {
    this.closed = true;
    if (this.socket) this.socket.destroy();
  }

  // Fails every reply still due and closes; the first failure is the one kept.
  fail(err) {
    if (!this.failure) this.failure = err;
    this.closed = true;
    for (const w of this.waiting.drain()) w.reject(this.failure);
    if (this.socket) this.socket.destroy();
  }

  receive(chunk) {
    let buf = this.pos < this.buffer.length ? Buffer.concat([this.buffer.subarray(this.pos), chunk]) : chunk;
    let pos = 0;
    while (buf.length - pos >= 4) {
      const length = buf.readInt32LE(pos);
      if (length < 1 || length > MAX_PACKET) {
        this.fail(new NorvError(BAD_PACKET_TEXT, 'protocol'));
        return;
      }
      if (buf.length - pos - 4 < length) break;
      const start = pos + 4;
      pos = start + length;
      if (!this.packet(buf, start, pos)) {
        if (!this.failure) this.fail(new NorvError(BAD_PACKET_TEXT, 'protocol'));
        return;
      }
    }
    this.buffer = buf;
    this.pos = pos;
  }

  // One packet for the oldest reply due. False when it cannot be taken.
  packet(buf, start, end) {
    const w = this.waiting.peek();
    if (w === undefined) return false;
    if (w.greeting) return this.greeting(w, buf, start, end);
    if (w.state === 0) {
      if (isErrorLine(buf, start, end)) {
        const text = errorText(buf, start, end);
        return this.settle(w, null, w.status ? new NorvError(text, 'refused') : serverError(text));
      }
      if (w.status) return this.settle(w, { status: statusOf(buf, start, end), text: lineText(buf, start, end, 'latin1') || '' });
      const colon = buf.indexOf(COLON, start);
      w.fields = colon >= 0 && colon < end ? statusOf(buf, colon + 1, end) : 0;
      if (w.fields <= 0) return this.settle(w, { rows: [], fields: [], rowCount: null });
      w.state = 1;
      return true;
    }
    if (isEndLine(buf, start, end)) {
      if (w.state === 2) return this.finish(w);
      w.state = 2;
      return true;
    }
    if (isErrorLine(buf, start, end)) return this.settle(w, null, serverError(errorText(buf, start, end)));
    if (w.state === 1) {
      // Rows: their buffers in one list and the spans of all their values in another, so that
      // a large result costs no objects per row until its values are made.
      const before = w.spans.length;
      if (parseRow(buf, start, end, w.spans) === null || w.spans.length - before !== 2 * w.fields) return false;
      w.bufs.push(buf);
      return true;
    }
    const spans = parseRow(buf, start, end);
    if (spans === null || spans.length !== 2 * DESC_VALUES) return false;
    w.descs.push({ buf, spans });
    return true;
  }

  greeting(w, buf, start, end) {
    this.waiting.shift();
    if (isErrorLine(buf, start, end)) {
      w.reject(new NorvError(errorText(buf, start, end), 'refused'));
      return true;
    }
    const parts = buf.toString('utf8', start, end).split(':');
    const version = parts.length > 1 ? leadingInt(parts[1]) : NaN;
    if (version !== WIRE_VERSION) {
      w.reject(new NorvError(`Protocol mismatch. Server Version = ${version} Client Version = ${WIRE_VERSION}`, 'refused'));
      return true;
    }
    this.serverVersion = parts.slice(2).join(':').replace(/\n$/, '');
    w.resolve();
    return true;
  }

  settle(w, value, err) {
    this.waiting.shift();
    if (err) w.reject(err);
    else w.resolve(value);
    return true;
  }

  finish(w) {
    if (w.descs.length !== w.fields || w.descs.some((d) => d.spans.includes(-1))) return false;
    const { text, rowMode } = w.opts;
    const fields = w.descs.map(({ buf, spans: v }) => ({
      table: textValue(buf, v[0], v[1]),
      name: textValue(buf, v[2], v[3]),
      type: intValue(buf, v[4], v[5]),
      length: intValue(buf, v[6], v[7]),
      notNull: buf[v[8]] === 0x59,
      primaryKey: buf[v[10]] === 0x59,
    }));
    const converters = fields.map((f) => {
      if (f.type === TYPE_INT) return intValue;
      if (f.type === TYPE_REAL) return realValue;
      return text === 'buffer' ? bufferValue : textValue;
    });
    const count = fields.length;
    const names = fields.map((f) => f.name);
    const { bufs, spans } = w;
    const rows = new Array(bufs.length);
    for (let rowIdx = 0, at = 0; rowIdx < rows.length; rowIdx++, at += 2 * count) {
      const buf = bufs[rowIdx];
      const row = rowMode === 'array' ? new Array(count) : {};
      for (let idx = 0; idx < count; idx++) {
        const from = spans[at + 2 * idx];
        const value = from < 0 ? null : converters[idx](buf, from, spans[at + 2 * idx + 1]);
        if (rowMode === 'array') row[idx] = value;
        else row[names[idx]] = value;
      }
      rows[rowIdx] = row;
    }
    return this.settle(w, { rows, fields, rowCount: rows.length });
  }
}

function serverError(text) {
  return new NorvError(text, 'server');
}

// Opens a connection: `config` is a URL norv://user:password@host:port/database or an object with
// host, port, user, password, database, timeout (ms), tls ('require' or 'verify-full'), tlsCa (a
// CA file), text ('string' or 'buffer') and rowMode ('object' or 'array'); missing parts take
// libnorv's defaults.
function connect(config) {
  return new Client(config).connect();
}

module.exports = { Client, connect, settings };
