// node/lib/scram.js -- the client's side of the SCRAM-SHA-256 password exchange (RFC 5802 with
// RFC 7677), as the handshake in docs/protocol.md carries it.
//
// The password never crosses the wire: the client proves it knows the key derived from it, and
// the server proves in turn that it holds the verifier, so a server that merely accepts any proof
// is caught. The key derivation runs off the event loop; secrets are compared in constant time.
'use strict';

const crypto = require('crypto');
const { promisify } = require('util');

const pbkdf2 = promisify(crypto.pbkdf2);

const MECHANISM = 'SCRAM-SHA-256';
const NONCE_BYTES = 18; // random bytes of the client's nonce (24 base64 characters)
const MAX_SALT_BYTES = 64;
const MAX_ITERATIONS = 10000000; // rounds a server may ask for at most
const CHANNEL_BINDING = 'c=biws'; // base64 of the gs2 header "n,,"
const SIGNATURE_MISMATCH_TEXT = 'Server could not prove the password';
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// The value of the first "<key>=" attribute of a comma-separated message, or null.
function attribute(message, key) {
  for (const piece of message.split(',')) if (piece.length >= 2 && piece[0] === key && piece[1] === '=') return piece.slice(2);
  return null;
}

// The user name as a SCRAM saslname: "=" and "," written "=3D" and "=2C".
const saslName = (user) => user.replace(/=/g, '=3D').replace(/,/g, '=2C');

const hmac = (key, message) => crypto.createHmac('sha256', key).update(message).digest();

// One exchange: the offer, the proof for the server's challenge, and the check of the server's
// signature. Messages from the server are strings of their bytes (latin1), so the signed text is
// exactly what crossed the wire.
class ScramExchange {
  constructor(user, password) {
    this.password = Buffer.from(password, 'utf8');
    this.nonce = crypto.randomBytes(NONCE_BYTES).toString('base64');
    this.firstBare = Buffer.from(`n=${saslName(user)},r=${this.nonce}`, 'utf8');
    this.expected = null;
  }

  // The user packet's payload, carrying the offer after the name's newline.
  userPayload(user) {
    return Buffer.concat([Buffer.from(`${user}\n${MECHANISM} n,,`, 'utf8'), this.firstBare]);
  }

  // The client-final message answering the server-first message; throws on one that cannot be
  // taken.
  async clientFinal(serverFirst) {
    const nonce = attribute(serverFirst, 'r');
    const saltText = attribute(serverFirst, 's');
    const roundsText = attribute(serverFirst, 'i');
    if (nonce === null || saltText === null || roundsText === null) throw new Error('incomplete server-first message');
    if (nonce.length <= this.nonce.length || !nonce.startsWith(this.nonce)) throw new Error("the server's nonce does not extend ours");
    const rounds = /^\d{1,8}$/.test(roundsText) ? Number(roundsText) : 0;
    const salt = BASE64.test(saltText) ? Buffer.from(saltText, 'base64') : null;
    if (salt === null || salt.length > MAX_SALT_BYTES || rounds < 1 || rounds > MAX_ITERATIONS) throw new Error('salt or iteration count out of range');
    const salted = await pbkdf2(this.password, salt, rounds, 32, 'sha256');
    const clientKey = hmac(salted, 'Client Key');
    const serverKey = hmac(salted, 'Server Key');
    const withoutProof = `${CHANNEL_BINDING},r=${nonce}`;
    const authMessage = Buffer.concat([this.firstBare, Buffer.from(`,${serverFirst},${withoutProof}`, 'latin1')]);
    const signature = hmac(crypto.createHash('sha256').update(clientKey).digest(), authMessage);
    const proof = Buffer.alloc(clientKey.length);
    for (let i = 0; i < proof.length; i++) proof[i] = clientKey[i] ^ signature[i];
    this.expected = Buffer.from(hmac(serverKey, authMessage).toString('base64'), 'latin1');
    return Buffer.from(`${withoutProof},p=${proof.toString('base64')}`, 'latin1');
  }

  // Whether the server-final message carries the signature only the verifier gives.
  serverProved(serverFinal) {
    const verifier = attribute(serverFinal, 'v');
    if (verifier === null || this.expected === null) return false;
    const given = Buffer.from(verifier, 'latin1');
    return given.length === this.expected.length && crypto.timingSafeEqual(given, this.expected);
  }
}

module.exports = { ScramExchange, SIGNATURE_MISMATCH_TEXT };
