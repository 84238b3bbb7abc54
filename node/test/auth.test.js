// node/test/auth.test.js -- passwords (SCRAM-SHA-256) and TLS against a real norvd whose user
// file norvadmin wrote and whose certificate the openssl program made: right, wrong and missing
// passwords, the password sources in order, a server that cannot prove the password, and TLS in
// both modes with the host name checked.
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { test, before, after } = require('node:test');
const { Server, norv, freePort } = require('./server');

const PASSWORD = 's3c:r@t\\'; // ":" and "\" need escapes in ~/.norvpass, ":" and "@" in a URL
const server = new Server();
const certs = fs.mkdtempSync(path.join(os.tmpdir(), 'norvtls.'));
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'norvhome.'));
let tlsPort;

// No password or TLS choice from the developer's environment, and a HOME of the test's.
for (const name of ['NORV_PASSWORD', 'NORV_TLS', 'NORV_TLS_CA', 'NORV_TLS_PORT']) delete process.env[name];
process.env.HOME = home;

before(async () => {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost', '-keyout', path.join(certs, 'key.pem'), '-out', path.join(certs, 'cert.pem')],
  { stdio: 'ignore', timeout: 60000 });
  tlsPort = await freePort();
  await server.start({
    env: { NORV_TLS_PORT: String(tlsPort), NORV_TLS_CERT: path.join(certs, 'cert.pem'), NORV_TLS_KEY: path.join(certs, 'key.pem') },
    prepare: (root) => {
      execFileSync(process.env.NORVADMIN || 'norvadmin', ['password', 'alice'],
        { env: { ...process.env, NORV_HOME: root }, input: `${PASSWORD}\n`, stdio: ['pipe', 'ignore', 'inherit'], timeout: 30000 });
      fs.mkdirSync(path.join(root, 'norvdb', 'auth'));
    },
  });
});

after(async () => {
  await server.stop();
  fs.rmSync(certs, { recursive: true, force: true });
  fs.rmSync(home, { recursive: true, force: true });
});

// '' when served (the database "auth" selected), else the error's text.
async function login(options) {
  try {
    const client = await norv.connect({ host: '127.0.0.1', database: 'auth', timeout: 20000, ...options });
    await client.end();
    return '';
  } catch (err) {
    return err.message;
  }
}

test('right, wrong and missing passwords', async () => {
  const { port } = server;
  const cases = [
    ['alice', PASSWORD, ''],
    ['ALICE', PASSWORD, ''], // listed ignoring case
    ['alice', 'wrong', 'Password authentication failed'],
    ['alice', undefined, 'Password required'],
    ['bob', undefined, ''], // unlisted: served as before passwords existed
    ['bob', 'anything', ''],
  ];
  for (const [user, password, expected] of cases) assert.strictEqual(await login({ port, user, password }), expected, `${user}/${password}`);
  await assert.rejects(norv.connect({ host: '127.0.0.1', port, user: 'alice', password: 'wrong' }), { kind: 'refused' });
  assert.strictEqual(await login({ host: undefined, url: `norv://alice:${encodeURIComponent(PASSWORD)}@127.0.0.1:${port}/auth` }), '');
});

test('password sources in order: the call, NORV_PASSWORD, ~/.norvpass', async () => {
  const { port } = server;
  process.env.NORV_PASSWORD = PASSWORD;
  assert.strictEqual(await login({ port, user: 'alice' }), '');
  process.env.NORV_PASSWORD = 'wrong';
  assert.strictEqual(await login({ port, user: 'alice', password: PASSWORD }), ''); // the call's first
  delete process.env.NORV_PASSWORD;

  // Only the last line matches: another port, another host, then the user in other case.
  const escaped = PASSWORD.replace(/\\/g, '\\\\').replace(/:/g, '\\:');
  const passFile = path.join(home, '.norvpass');
  fs.writeFileSync(passFile, `# mine\n\n127.0.0.1:1:alice:wrong\nlocalhost:*:*:wrong\n127.0.0.1:${port}:ALICE:${escaped}\n`);
  fs.chmodSync(passFile, 0o644);
  const warnings = [];
  const write = process.stderr.write;
  process.stderr.write = (text) => warnings.push(String(text));
  try {
    assert.strictEqual(await login({ port, user: 'alice' }), 'Password required');
  } finally {
    process.stderr.write = write;
  }
  assert.deepStrictEqual(warnings, [`Warning: ${passFile} ignored: others may read it (it must have mode 0600)\n`]);
  fs.chmodSync(passFile, 0o600);
  assert.strictEqual(await login({ port, user: 'alice' }), '');
  process.env.NORV_PASSWORD = 'wrong';
  assert.strictEqual(await login({ port, user: 'alice' }), 'Password authentication failed'); // before the file
  delete process.env.NORV_PASSWORD;
});

const framed = (buf) => {
  const head = Buffer.alloc(4);
  head.writeInt32LE(buf.length);
  return Buffer.concat([head, buf]);
};

// A server that answers the offer with `nonceTail` added to the client's nonce, then the proof
// with `final`.
function fakeServer(nonceTail, final) {
  const fake = net.createServer((peer) => {
    let got = Buffer.alloc(0);
    let step = 0;
    peer.setTimeout(10000, () => peer.destroy());
    peer.on('error', () => {});
    peer.on('data', (chunk) => {
      got = Buffer.concat([got, chunk]);
      while (got.length >= 4 && got.length >= 4 + got.readInt32LE(0)) {
        const payload = got.subarray(4, 4 + got.readInt32LE(0)).toString('latin1');
        got = got.subarray(4 + payload.length);
        if (step++ === 0) {
          const nonce = payload.split(',r=')[1];
          peer.write(framed(Buffer.from(`1:r=${nonce}${nonceTail},s=c2FsdA==,i=4096\n`, 'latin1')));
        } else {
          peer.write(framed(Buffer.from(final, 'latin1')));
        }
      }
    });
    peer.write(framed(Buffer.from('0:6:1.0.16 for OS/2\n', 'latin1')));
  });
  return new Promise((resolve) => fake.listen(0, '127.0.0.1', () => resolve(fake)));
}

test('a server that cannot prove the password is refused', async () => {
  const cases = [
    ['AAAA', '-100:\n', 'Server could not prove the password'], // skips the check
    ['AAAA', `-100:v=${'A'.repeat(43)}=\n`, 'Server could not prove the password'],
    ['', '-100:\n', 'Bad packet received from server'], // the nonce is only ours
  ];
  for (const [nonceTail, final, expected] of cases) {
    const fake = await fakeServer(nonceTail, final);
    try {
      await assert.rejects(norv.connect({ host: '127.0.0.1', port: fake.address().port, user: 'alice', password: 'any', timeout: 20000 }),
        { message: expected, kind: 'protocol' });
    } finally {
      await new Promise((resolve) => fake.close(resolve));
    }
  }
});

test('TLS: require, verify-full with the host name checked', async () => {
  const client = await norv.connect({ host: '127.0.0.1', port: tlsPort, user: 'alice', password: PASSWORD,
    database: 'auth', tls: 'require', timeout: 20000, rowMode: 'array' });
  await client.query('create table t (k int, s char(200))');
  const rows = Array.from({ length: 500 }, (_, k) => [k, 'x'.repeat(200)]); // replies of many TLS records
  await Promise.all(rows.map((row) => client.query('insert into t values (?, ?)', row)));
  assert.deepStrictEqual((await client.query('select k, s from t')).rows, rows);
  await client.end();

  // From the environment, to NORV_TLS_PORT as no port is given.
  process.env.NORV_TLS = 'verify-full';
  process.env.NORV_TLS_CA = path.join(certs, 'cert.pem');
  process.env.NORV_TLS_PORT = String(tlsPort);
  try {
    assert.strictEqual(await login({ host: 'localhost', user: 'alice', password: PASSWORD }), '');
    // The certificate names localhost, not the address; nor does the system's store know it.
    assert.match(await login({ user: 'alice', password: PASSWORD }), /^TLS handshake with 127\.0\.0\.1 failed: /);
    assert.match(await login({ host: 'localhost', user: 'bob', tlsCa: '' }), /^TLS handshake with localhost failed: self-signed certificate/);
    // The plain port does not speak TLS.
    assert.match(await login({ port: server.port, user: 'bob', tls: 'require' }), /^TLS handshake with 127\.0\.0\.1 failed: /);
    process.env.NORV_TLS = 'sometimes';
    assert.strictEqual(await login({ user: 'bob' }), 'Unknown NORV_TLS value (use require or verify-full)');
  } finally {
    for (const name of ['NORV_TLS', 'NORV_TLS_CA', 'NORV_TLS_PORT']) delete process.env[name];
  }
});
