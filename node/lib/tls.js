// node/lib/tls.js -- the client's TLS choice (as libnorv: NORV_TLS, NORV_TLS_CA, NORV_TLS_PORT)
// and the options of a TLS connection.
//
// Modes: null (NORV_TLS unset, empty or "disable") -- a plain connection; 'require' -- TLS, the
// server's certificate not checked; 'verify-full' -- TLS, the certificate chain must lead to the
// CA file (the system's store when none is given) and the certificate must name the host
// connected to. TLS 1.2 is the oldest version taken.
'use strict';

const fs = require('fs');
const net = require('net');
const { NorvError } = require('./errors');

const REQUIRE = 'require';
const VERIFY_FULL = 'verify-full';
const UNKNOWN_MODE_TEXT = 'Unknown NORV_TLS value (use require or verify-full)';

// The mode asked for by `value`, or by NORV_TLS when it is undefined; null for plain.
function chosenMode(value) {
  const mode = value !== undefined && value !== null ? value : process.env.NORV_TLS;
  if (mode === undefined || mode === '' || mode === 'disable') return null;
  if (mode === REQUIRE || mode === VERIFY_FULL) return mode;
  throw new NorvError(UNKNOWN_MODE_TEXT, 'value');
}

// The CA file: `value`, else NORV_TLS_CA; null (the system's store) when empty.
function chosenCa(value) {
  const ca = value !== undefined && value !== null ? value : process.env.NORV_TLS_CA;
  return ca ? ca : null;
}

// NORV_TLS_PORT when it names a port, else 0.
function chosenPort() {
  const match = /^\s*\+?(\d+)/.exec(process.env.NORV_TLS_PORT || '');
  const port = match ? Number(match[1]) : 0;
  return port > 0 && port < 65536 ? port : 0;
}

// The options of tls.connect for `host`; throws when the CA file cannot be read.
function connectOptions(mode, ca, host) {
  const options = { minVersion: 'TLSv1.2', rejectUnauthorized: mode === VERIFY_FULL };
  if (net.isIP(host) === 0) options.servername = host; // names only: no addresses in SNI
  if (mode === VERIFY_FULL && ca !== null) {
    try {
      options.ca = fs.readFileSync(ca);
    } catch (err) {
      throw new NorvError(`TLS setup failed: ${err.message}`, 'refused');
    }
  }
  return options;
}

module.exports = { chosenMode, chosenCa, chosenPort, connectOptions };
