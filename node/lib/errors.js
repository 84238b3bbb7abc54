// node/lib/errors.js -- the one error class of the driver.
'use strict';

// `message` is the server's own text for errors it reported. `kind` says where the error came
// from: 'server' (an error line; the connection stays usable), 'value' (a parameter or statement
// refused before anything was sent), 'refused' (the connection could not be made or was turned
// away), 'timeout' (a wait passed its bound; the connection is closed), 'connection' (the
// connection broke or is closed) and 'protocol' (a reply that could not be parsed).
class NorvError extends Error {
  constructor(message, kind) {
    super(message);
    this.name = 'NorvError';
    this.kind = kind;
  }
}

module.exports = { NorvError };
