// node/test/server.js -- a real norvd for the driver's tests: started on 127.0.0.1 on a free
// port under a fresh installation root and stopped by the test; every wait is bounded.
// NORVD names the server to run and NORVADMIN the administration program (CTest passes the
// built ones); NORV_NODE_PACKAGE the installed driver to test (the source folder by default).
'use strict';

const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const norv = require(process.env.NORV_NODE_PACKAGE || path.join(__dirname, '..'));

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Server {
  // `prepare` is called with the installation root before the server starts; `env` adds to the
  // server's environment.
  async start({ env: extraEnv = {}, prepare } = {}) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'norvroot.'));
    fs.mkdirSync(path.join(this.root, 'norvdb'));
    fs.mkdirSync(path.join(this.root, 'tmp'));
    if (prepare) prepare(this.root);
    for (let attempt = 0; attempt < 5; attempt++) {
      this.port = await freePort();
      const env = { ...process.env, NORV_HOME: this.root, NORV_TCP_PORT: String(this.port),
        NORV_BIND_ADDRESS: '127.0.0.1', NORV_IO_TIMEOUT: '5', ...extraEnv };
      delete env.NORV_DEBUG;
      delete env.TALBREN_DEBUG;
      this.stderr = '';
      this.exited = false;
      this.proc = spawn(process.env.NORVD || 'norvd', [], { cwd: this.root, env, stdio: ['ignore', 'ignore', 'pipe'] });
      this.proc.stderr.on('data', (d) => { this.stderr += d; });
      this.done = new Promise((resolve) => this.proc.on('exit', () => { this.exited = true; resolve(); }));
      if (await this.waitUp()) return this;
    }
    throw new Error(`norvd did not start: ${this.stderr}`);
  }

  async waitUp() {
    const pidFile = path.join(this.root, 'tmp', 'norvd.pid');
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && !this.exited) {
      try {
        if (fs.readFileSync(pidFile, 'latin1').trim() === String(this.proc.pid)) {
          await sleep(20); // the access rules load right after the PID file
          return true;
        }
      } catch (err) {
        // not written yet
      }
      await sleep(10);
    }
    if (!this.exited) this.proc.kill('SIGKILL');
    await this.done;
    return false;
  }

  makeDb(name) {
    fs.mkdirSync(path.join(this.root, 'norvdb', name), { recursive: true });
    return { host: '127.0.0.1', port: this.port, user: 'tester', database: name, timeout: 20000 };
  }

  async stop() {
    if (!this.exited) {
      this.proc.kill('SIGTERM');
      const killer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
      await this.done;
      clearTimeout(killer);
    }
    fs.rmSync(this.root, { recursive: true, force: true });
    assert.ok(!/Sanitizer|runtime error/.test(this.stderr), this.stderr);
  }
}

module.exports = { Server, norv, freePort };
