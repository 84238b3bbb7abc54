// tools/norvsql/copy.cpp -- \copy's arguments, CSV records and their INSERTs.
#include "copy.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include "statement_text.h"

namespace {

// The cast matters: isspace is undefined for negative values, which a plain char can hold for
// bytes above 127.
void skipBlanks(const std::string& text, size_t* pos) {
  while (*pos < text.size() && isspace((unsigned char)text[*pos])) ++*pos;
}

// The next word, or a text quoted with ' or ".
std::string nextWord(const std::string& text, size_t* pos) {
  // Leaves `pos` just behind the word. At the end of the text the word is empty, which parseCopy
  // takes as missing.
  skipBlanks(text, pos);
  if (*pos < text.size() && (text[*pos] == '\'' || text[*pos] == '"')) {
    // 'my file.csv' gives my file.csv. There is no escape for the quote itself, but the other kind
    // of quote may appear inside.
    char quote = text[(*pos)++];
    size_t close = text.find(quote, *pos);
    // A quote that is never closed takes the rest of the text.
    if (close == std::string::npos) close = text.size();
    std::string word = text.substr(*pos, close - *pos);
    *pos = close < text.size() ? close + 1 : close;
    return word;
  }
  // Quotes count only at the start of a word; further in they are ordinary characters.
  size_t start = *pos;
  while (*pos < text.size() && !isspace((unsigned char)text[*pos])) ++*pos;
  return text.substr(start, *pos - start);
}

// An INT literal: an optional "-", then digits.
bool isIntLiteral(const std::string& text) {
  // Empty text is fine here, since text[0] is then the terminating zero. A lone "-" fails the size
  // test below. The range is not checked.
  size_t start = text[0] == '-' ? 1 : 0;
  return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// A REAL literal the dialect reads: the text itself when it is digits with an optional fraction
// and a signed exponent, else the number strtod reads, written with a "." and a signed exponent.
bool realLiteral(const std::string& text, std::string* literal) {
  // The literal is always rebuilt from the parsed value: "5" becomes 5.0, "1e20" becomes 1.0e+20
  // and "0.1" becomes 0.10000000000000001.
  char* end = nullptr;
  double value = strtod(text.c_str(), &end);
  // strtod skips leading blanks by itself, so they are tested for separately; anything left over
  // behind the number shows at `end`.
  if (text.empty() || *end != '\0' || isnan(value) || isspace((unsigned char)text[0])) return false;
  char written[40];
  // 17 significant digits bring back the same double. The decimal point follows LC_NUMERIC, which
  // useTextLocale leaves alone by setting only LC_CTYPE.
  snprintf(written, sizeof written, "%.17g", value);
  std::string out = written;
  // The letters i and n keep "inf" from getting a fraction; it is replaced below.
  if (out.find_first_of(".ein") == std::string::npos) out += ".0";
  size_t exponent = out.find('e');
  if (exponent != std::string::npos && out.find('.') == std::string::npos)
    out.insert(exponent, ".0");
  // "inf" is not a number literal, so a value such as 1e999 is written with an exponent beyond the
  // range of a double.
  if (isinf(value)) out = value < 0 ? "-1.0e+999" : "1.0e+999";
  *literal = out;
  return true;
}

// it's becomes 'it\'s'. Backslashes are doubled as well, or one at the end of the text would
// escape the closing quote.
void appendTextLiteral(std::string* out, const std::string& text) {
  out->push_back('\'');
  for (char c : text) {
    switch (c) {
      case '\'':
      case '\\':
        out->push_back('\\');
        out->push_back(c);
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        out->push_back(c);
    }
  }
  out->push_back('\'');
}

}  // namespace

// Fills `copy` while reading, also when it then returns false, so pass a fresh one and ignore it
// after a failure.
bool parseCopy(const std::string& args, CopyCommand* copy, std::string* error) {
  size_t pos = 0;
  skipBlanks(args, &pos);
  if (pos < args.size() && args[pos] == '(') {
    // The SELECT runs to the ")" that closes the "(", outside strings.
    QuoteState quotes;
    // The first "(" makes this 1, so inner pairs never bring it to 0. The quote state is stepped
    // after the tests, so a ")" in a string such as ')' is not counted.
    int depth = 0;
    size_t close = pos;
    for (; close < args.size(); ++close) {
      char c = args[close];
      if (!quotes.inString && c == '(') ++depth;
      if (!quotes.inString && c == ')' && --depth == 0) break;
      stepQuote(&quotes, c);
    }
    if (close >= args.size()) {
      *error = "\\copy: the ( before the SELECT is not closed";
      return false;
    }
    copy->query = args.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  } else {
    copy->table = nextWord(args, &pos);
  }
  std::string direction = nextWord(args, &pos);
  copy->path = nextWord(args, &pos);
  std::string option = nextWord(args, &pos);
  copy->fromFile = strcasecmp(direction.c_str(), "from") == 0;
  copy->header = strcasecmp(option.c_str(), "header") == 0;
  // With trailing blanks skipped, anything still left is an extra argument and gets the usage
  // message.
  skipBlanks(args, &pos);
  bool directionKnown = copy->fromFile || strcasecmp(direction.c_str(), "to") == 0;
  if ((copy->table.empty() && copy->query.empty()) || !directionKnown || copy->path.empty() ||
      (!option.empty() && !copy->header) || pos < args.size()) {
    *error =
        "usage: \\copy TABLE from FILE [header], \\copy TABLE to FILE [header] or "
        "\\copy (SELECT ...) to FILE [header]";
    return false;
  }
  if (copy->fromFile && !copy->query.empty()) {
    *error = "\\copy: a SELECT can only be copied to a file";
    return false;
  }
  return true;
}

// False means only the end of the file. A malformed record returns true with `error` set, so
// callers must look at `error` before using the fields. An empty line is a record with one NULL
// field.
bool CsvReader::next(std::vector<CsvField>* fields, long* line, std::string* error) {
  fields->clear();
  error->clear();
  int c = getc(in_);
  if (c == EOF) return false;
  *line = ++lineNo_;
  CsvField field;
  for (;;) {
    if (c == '"') {
      // A quoted field: "" stands for one quote; it may hold commas and line ends.
      field.isNull = false;
      for (;;) {
        c = getc(in_);
        if (c == EOF) {
          *error = "a quoted field is not closed";
          return true;
        }
        // Line ends inside quotes are counted too, so the next record reports its true starting
        // line.
        if (c == '\n') ++lineNo_;
        if (c == '"') {
          // One character of lookahead: a second quote is stored as text, anything else ends the
          // field and stays in `c` for the code below. "a""b" gives a"b.
          c = getc(in_);
          if (c != '"') break;
        }
        field.text.push_back((char)c);
      }
    } else {
      while (c != ',' && c != '\n' && c != '\r' && c != EOF) {
        field.isNull = false;
        field.text.push_back((char)c);
        c = getc(in_);
      }
    }
    // Drops the "\r" of a "\r\n" line end, so that the "\n" below ends the record.
    if (c == '\r') c = getc(in_);
    fields->push_back(field);
    field = CsvField();
    if (c == ',') {
      // After a comma another field always follows, even an empty one: the line a, gives "a" and
      // NULL.
      c = getc(in_);
      continue;
    }
    if (c == '\n' || c == EOF) return true;
    *error = "text after a quoted field";
    while (c != '\n' && c != EOF) c = getc(in_);
    // The rest of the line has been read, so the next call starts on a new line.
    return true;
  }
}

std::string insertForRecord(const std::string& table, const std::string& types,
                            const std::vector<CsvField>& fields, std::string* error) {
  // This check also keeps types[idx] below within range.
  if (fields.size() != types.size()) {
    *error = std::to_string(fields.size()) + " fields where table \"" + table + "\" has " +
             std::to_string(types.size());
    return "";
  }
  // With types "icr", the fields 7, O'Hara and 2.5 give values (7, 'O\'Hara', 2.5).
  std::string statement = "insert into " + table + " values (";
  for (size_t idx = 0; idx < fields.size(); ++idx) {
    if (idx > 0) statement += ", ";
    const CsvField& field = fields[idx];
    // Tested before the type, so NULL goes into a field of any type. A quoted empty field is not
    // NULL and fails in a number field.
    if (field.isNull) {
      statement += "NULL";
    } else if (types[idx] == 'c') {
      appendTextLiteral(&statement, field.text);
    } else if (types[idx] == 'i' && isIntLiteral(field.text)) {
      statement += field.text;
    } else if (std::string literal; types[idx] == 'r' && realLiteral(field.text, &literal)) {
      statement += literal;
    } else {
      *error = "field " + std::to_string(idx + 1) + " (\"" + field.text + "\") is not " +
               (types[idx] == 'i' ? "an INT" : "a number");
      return "";
    }
  }
  return statement + ")";
}
