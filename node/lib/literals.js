// node/lib/literals.js -- statements with parameters: each value written as a literal of its
// kind, by the rules libnorv's placeholder call follows (docs/protocol.md, "Literals").
//
// The scan follows the server's lexer: "'" starts a text literal that runs to the next "'" not
// taken by a backslash, and "#" outside a literal starts a comment that runs to the end of the
// line; placeholders there are the statement's own. A statement with an unterminated literal is
// refused. Placeholders are "?" (values from an array) or ":name" (values from an object).
'use strict';

const { NorvError } = require('./errors');

const INT_LOWEST = -2147483648;
const INT_HIGHEST = 2147483647;
const MAX_STATEMENT = 32765; // bytes of one statement: a packet less "3:" and "\n"

const TOKEN = /'(?:[^'\\]|\\[\s\S])*'|(')|#[^\n]*|(\?)|:([A-Za-z_][A-Za-z0-9_]*)|[^'#?:]+|:/g;
const WORD = /[A-Za-z0-9_.']/;
const ESCAPES = { '\\': '\\\\', "'": "\\'", '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b' };
const ESCAPED = /[\\'\n\r\t\b]/g;
const ESCAPED_BYTES = new Map([...Object.entries(ESCAPES)].map(([k, v]) => [k.charCodeAt(0), v]));

function refuse(message) {
  return new NorvError(message, 'value');
}

// The text literal of a string or Buffer, as a string (for a string) or a Buffer.
function escapeText(value) {
  if (typeof value === 'string') {
    if (value.includes('\0')) throw refuse('A text value cannot hold a NUL byte');
    return "'" + value.replace(ESCAPED, (c) => ESCAPES[c]) + "'";
  }
  if (value.includes(0)) throw refuse('A text value cannot hold a NUL byte');
  const parts = [Buffer.from("'")];
  let start = 0;
  for (let idx = 0; idx < value.length; idx++) {
    const escape = ESCAPED_BYTES.get(value[idx]);
    if (escape === undefined) continue;
    parts.push(value.subarray(start, idx), Buffer.from(escape));
    start = idx + 1;
  }
  parts.push(value.subarray(start), Buffer.from("'"));
  return Buffer.concat(parts);
}

// C's "%.<digits>g" of a finite, non-zero double.
function formatG(value, digits) {
  const [mantissa, exponentText] = value.toExponential(digits - 1).split('e');
  const exponent = Number(exponentText);
  const strip = (s) => (s.includes('.') ? s.replace(/\.?0+$/, '') : s);
  if (exponent < -4 || exponent >= digits) {
    const size = Math.abs(exponent);
    return strip(mantissa) + 'e' + (exponent < 0 ? '-' : '+') + (size < 10 ? '0' : '') + size;
  }
  return strip(value.toFixed(digits - 1 - exponent));
}

// A REAL literal that reads back as exactly `value`: the fewest of 15, 16 or 17 significant
// digits that do, always with a "."; the infinities as 1.0e+999 and -1.0e+999.
function realLiteral(value) {
  if (Number.isNaN(value)) throw refuse('A REAL value cannot be NaN');
  if (value === Infinity) return '1.0e+999';
  if (value === -Infinity) return '-1.0e+999';
  if (value === 0) return Object.is(value, -0) ? '-0.0' : '0.0';
  let text = '';
  for (let digits = 15; digits <= 17; digits++) {
    text = formatG(value, digits);
    if (Number(text) === value) break;
  }
  const at = text.indexOf('e');
  const mantissa = at < 0 ? text : text.slice(0, at);
  return (mantissa.includes('.') ? mantissa : mantissa + '.0') + (at < 0 ? '' : text.slice(at));
}

// The literal of one value: a string, or a Buffer for text given as a Buffer.
function literal(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'string' || Buffer.isBuffer(value)) return escapeText(value);
  if (typeof value === 'bigint') {
    if (value < BigInt(INT_LOWEST) || value > BigInt(INT_HIGHEST))
      throw refuse(`INT value ${value} is out of range`);
    return value.toString();
  }
  if (typeof value === 'number') {
    // Whole numbers in the INT range go as INT (which a REAL field takes too), others as REAL.
    if (Number.isInteger(value) && value >= INT_LOWEST && value <= INT_HIGHEST && !Object.is(value, -0))
      return String(value);
    return realLiteral(value);
  }
  if (typeof value === 'boolean') return value ? '1' : '0';
  throw refuse(`Cannot write a value of type ${value.constructor ? value.constructor.name : typeof value}`);
}

// A statement split at its placeholders: `pieces` around them, and per placeholder its name
// (null for "?") and the statement's characters next to it ('' at the ends, null for "the
// literal before").
class Template {
  constructor(sql, named) {
    this.named = named;
    this.pieces = [];
    this.slots = [];
    let current = '';
    TOKEN.lastIndex = 0;
    let match;
    while ((match = TOKEN.exec(sql)) !== null) {
      if (match[1] !== undefined) throw refuse('Unterminated quoted literal in the statement');
      const name = match[3];
      const isPlaceholder = match[2] !== undefined || (name !== undefined && named);
      if (!isPlaceholder) {
        current += match[0];
        continue;
      }
      if (match[2] !== undefined && named) throw refuse("A '?' placeholder needs an array of parameters");
      const before = current.length > 0 ? current[current.length - 1] : this.slots.length > 0 ? null : '';
      const end = TOKEN.lastIndex;
      this.pieces.push(current);
      this.slots.push({ name: name === undefined ? null : name, before, after: end < sql.length ? sql[end] : '' });
      current = '';
    }
    this.pieces.push(current);
  }

  // The statement with the literals of `params` in place, as a Buffer.
  render(params) {
    const slots = this.slots;
    let values;
    if (this.named) {
      if (params === null || typeof params !== 'object' || Array.isArray(params))
        throw refuse('Named placeholders need an object of parameters');
      values = slots.map((slot) => {
        if (!(slot.name in params)) throw refuse(`No parameter named ${slot.name}`);
        return params[slot.name];
      });
    } else {
      values = params === undefined || params === null ? [] : params;
      if (!Array.isArray(values)) throw refuse("'?' placeholders need an array of parameters");
      if (values.length !== slots.length)
        throw refuse(`The statement has ${slots.length} placeholders but ${values.length} values were given`);
    }
    const parts = [this.pieces[0]];
    let buffers = false;
    let previous = '';
    for (let idx = 0; idx < values.length; idx++) {
      const lit = literal(values[idx]);
      const isText = typeof lit !== 'string' || lit[0] === "'";
      const { after } = slots[idx];
      const before = slots[idx].before === null ? previous : slots[idx].before;
      if (isText ? before === "'" : before !== '' && WORD.test(before)) parts.push(' ');
      parts.push(lit);
      if (isText ? after === "'" : after !== '' && WORD.test(after)) parts.push(' ');
      if (typeof lit !== 'string') buffers = true;
      const piece = this.pieces[idx + 1];
      parts.push(piece);
      previous = piece.length > 0 ? piece[piece.length - 1] : typeof lit === 'string' ? lit[lit.length - 1] : "'";
    }
    const statement = buffers
      ? Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'utf8') : p)))
      : Buffer.from(parts.join(''), 'utf8');
    if (statement.length > MAX_STATEMENT) throw refuse('Query too long for one packet');
    return statement;
  }
}

const templates = new Map(); // statements used again keep their template
const TEMPLATES_KEPT = 128;

// `sql` with its placeholders replaced by the literals of `params`, as the Buffer to send.
// Without parameters the statement is sent as it is.
function formatQuery(sql, params) {
  if (params === undefined || params === null) {
    const statement = Buffer.from(sql, 'utf8');
    if (statement.length > MAX_STATEMENT) throw refuse('Query too long for one packet');
    return statement;
  }
  const named = !Array.isArray(params);
  const key = (named ? ':' : '?') + sql;
  let template = templates.get(key);
  if (template === undefined) {
    template = new Template(sql, named);
    if (templates.size >= TEMPLATES_KEPT) templates.delete(templates.keys().next().value);
    templates.set(key, template);
  }
  return template.render(params);
}

module.exports = { escapeText, realLiteral, literal, formatQuery, MAX_STATEMENT };
