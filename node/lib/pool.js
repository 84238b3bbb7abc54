// node/lib/pool.js -- a small pool of connections: up to `max` clients, opened when needed and
// reused; callers beyond that wait (bounded by the timeout) for one to come back.
'use strict';

const { Client, settings } = require('./client');
const { NorvError } = require('./errors');

class Pool {
  constructor(config) {
    this.config = typeof config === 'string' ? { url: config } : { ...(config || {}) };
    this.max = this.config.max > 0 ? this.config.max : 10;
    this.timeout = settings(this.config).timeout;
    this.idle = [];
    this.count = 0; // clients open or opening
    this.queue = []; // callers waiting for a client
    this.ended = false;
  }

  // A client of the pool; give it back with client.release() (release(err) drops it).
  async connect() {
    if (this.ended) throw new NorvError('The pool has ended', 'connection');
    let client = this.idle.pop();
    if (client === undefined && this.count < this.max) {
      this.count++;
      try {
        client = await new Client(this.config).connect();
      } catch (err) {
        this.count--;
        this.wakeNext();
        throw err;
      }
    }
    if (client === undefined) {
      client = await new Promise((resolve, reject) => {
        const waiter = { resolve, reject };
        waiter.timer = setTimeout(() => {
          this.queue.splice(this.queue.indexOf(waiter), 1);
          reject(new NorvError(`Timed out after ${this.timeout} ms waiting for a pooled connection`, 'timeout'));
        }, this.timeout);
        this.queue.push(waiter);
      });
    }
    client.release = (err) => this.giveBack(client, err);
    return client;
  }

  // Runs one statement on a pooled client.
  async query(sql, params, options) {
    const client = await this.connect();
    try {
      const result = await client.query(sql, params, options);
      client.release();
      return result;
    } catch (err) {
      client.release(err.kind !== 'server' && err.kind !== 'value' ? err : undefined);
      throw err;
    }
  }

  // Closes the idle clients now and the others as they come back.
  async end() {
    this.ended = true;
    for (const waiter of this.queue.splice(0)) {
      clearTimeout(waiter.timer);
      waiter.reject(new NorvError('The pool has ended', 'connection'));
    }
    await Promise.all(this.idle.splice(0).map((c) => c.end()));
  }

  giveBack(client, err) {
    client.release = () => {};
    if (err || client.closed || this.ended) {
      this.count--;
      client.end().catch(() => {});
      this.wakeNext();
      return;
    }
    const waiter = this.queue.shift();
    if (waiter) {
      clearTimeout(waiter.timer);
      client.release = (e) => this.giveBack(client, e);
      waiter.resolve(client);
    } else {
      this.idle.push(client);
    }
  }

  // A slot became free: the next waiter opens a client of its own.
  wakeNext() {
    const waiter = this.queue.shift();
    if (!waiter) return;
    clearTimeout(waiter.timer);
    this.connect().then(waiter.resolve, waiter.reject);
  }
}

module.exports = { Pool };
