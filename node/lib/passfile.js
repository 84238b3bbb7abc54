// node/lib/passfile.js -- where a connection's password comes from when the program gives none:
// NORV_PASSWORD, else the first matching line of ~/.norvpass (as libnorv).
//
// ~/.norvpass holds lines "host:port:user:password"; "*" in the first three fields matches
// anything, and "\" makes the next character (":" or "\") part of a field. Host and user match
// ignoring case. Lines starting with "#" and blank lines are skipped. The file is read only when
// no one but its owner may read or write it (mode 0600 or stricter); otherwise it is ignored
// with a warning on standard error. Fields are handled as their bytes (latin1 strings).
'use strict';

const fs = require('fs');
const path = require('path');

const FIELDS = 4;
const PASSWORD_SIZE = 1024; // a password from the file has fewer bytes than this

// The four fields of a line, escapes removed; null when it has fewer.
function splitFields(line) {
  const fields = [''];
  for (let at = 0; at < line.length; at++) {
    if (line[at] === '\\' && at + 1 < line.length) fields[fields.length - 1] += line[++at];
    else if (line[at] === ':' && fields.length < FIELDS) fields.push('');
    else fields[fields.length - 1] += line[at];
  }
  return fields.length === FIELDS ? fields : null;
}

const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const bytesOf = (text) => Buffer.from(text, 'utf8').toString('latin1');

function matches(field, value, ignoreCase) {
  if (field === '*') return true;
  return ignoreCase ? asciiLower(field) === asciiLower(value) : field === value;
}

function readPrivate(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch (err) {
    return null;
  }
  try {
    const info = fs.fstatSync(fd);
    if (!info.isFile() || (info.mode & 0o077) !== 0) {
      process.stderr.write(`Warning: ${file} ignored: others may read it (it must have mode 0600)\n`);
      return null;
    }
    return fs.readFileSync(fd).toString('latin1');
  } catch (err) {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

function fromFile(host, port, user) {
  const home = process.env.HOME;
  if (!home) return null;
  const content = readPrivate(path.join(home, '.norvpass'));
  if (content === null) return null;
  const wanted = [bytesOf(host), String(port), bytesOf(user)];
  for (const raw of content.split('\n')) {
    const line = raw.split('\r', 1)[0];
    if (line === '' || line[0] === '#') continue;
    const fields = splitFields(line);
    if (fields !== null && matches(fields[0], wanted[0], true) && matches(fields[1], wanted[1], false)
        && matches(fields[2], wanted[2], true) && fields[3].length < PASSWORD_SIZE) {
      return Buffer.from(fields[3], 'latin1').toString('utf8');
    }
  }
  return null;
}

// NORV_PASSWORD when set, else the password of the first ~/.norvpass line for this host, port
// and user; null when neither has one.
function findPassword(host, port, user) {
  const env = process.env.NORV_PASSWORD;
  if (env !== undefined) return env;
  return fromFile(host, port, user);
}

module.exports = { findPassword };
