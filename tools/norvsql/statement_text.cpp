// tools/norvsql/statement_text.cpp -- comment lines, statement ends and strings.
#include "statement_text.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace {

// Finds statements in script lines and terminal input, using stepQuote to tell a ";" or "--" that
// counts from one inside a string. The script form scans each line from a fresh QuoteState. The
// terminal form carries the caller's state and pending text from line to line, so the two must be
// kept, and reset, together.
bool isBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The text with the blanks at its end removed.
std::string withoutTrailingBlanks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && isBlankChar(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string trimmed(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && isBlankChar(text[start])) ++start;
  return withoutTrailingBlanks(text.substr(start));
}

}  // namespace

void stepQuote(QuoteState* state, char c) {
  if (!state->inString) {
    if (c == '\'') state->inString = true;
  } else if (state->escaped) {
    // Any character after a backslash is used up here, so in 'a\\' the second backslash does not
    // escape the closing quote.
    state->escaped = false;
  } else if (c == '\\') {
    state->escaped = true;
  } else if (c == '\'') {
    state->inString = false;
  }
}

bool isBlank(const std::string& text) {
  for (char c : text)
    if (!isBlankChar(c)) return false;
  return true;
}

bool isSkippedLine(const std::string& line) {
  size_t pos = 0;
  while (pos < line.size() && isBlankChar(line[pos])) ++pos;
  if (pos == line.size()) return true;
  return line[pos] == '#' || line.compare(pos, 2, "--") == 0;
}

std::string scriptStatement(const std::string& line) {
  std::string text = withoutTrailingBlanks(line);
  if (text.empty() || text.back() != ';') return text;
  QuoteState state;
  // Stops before the last character, so the state tells whether the final ";" itself stands inside
  // a string.
  for (size_t pos = 0; pos + 1 < text.size(); ++pos) stepQuote(&state, text[pos]);
  if (state.inString) return text;  // the ";" is part of an unfinished string
  text.pop_back();
  return withoutTrailingBlanks(text);
}

void takeTerminalLine(const std::string& line, std::string* pending, QuoteState* state,
                      std::vector<std::string>* done) {
  // A comment line is skipped, also within a statement; within a string it is data.
  if (!state->inString && isSkippedLine(line)) return;
  if (!pending->empty()) pending->push_back('\n');
  for (size_t pos = 0; pos < line.size(); ++pos) {
    char c = line[pos];
    // A line end written CR LF: the server takes no carriage return between tokens.
    if (c == '\r' && pos + 1 == line.size() && !state->inString) break;
    // The rest of the line is a comment: from "#" (as the server reads it) or from "--".
    if (!state->inString &&
        (c == '#' || (c == '-' && pos + 1 < line.size() && line[pos + 1] == '-')))
      break;
    if (c == ';' && !state->inString) {
      if (!isBlank(*pending)) done->push_back(trimmed(*pending));
      pending->clear();
      continue;
    }
    stepQuote(state, c);
    pending->push_back(c);
  }
  if (isBlank(*pending) && !state->inString) pending->clear();
}

bool isQuitLine(const std::string& line) {
  if (line.size() > 32) return false;  // far longer than any quit line with its blanks
  std::string text = trimmed(scriptStatement(line));
  return strcasecmp(text.c_str(), "quit") == 0 || strcasecmp(text.c_str(), "exit") == 0 ||
         text == "\\q";
}

bool startsStatement(const std::string& line) {
  static const char* const kStarts[] = {"create", "drop", "insert", "select", "update", "delete"};
  size_t start = 0;
  while (start < line.size() && isBlankChar(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && (isalnum((unsigned char)line[end]) || line[end] == '_')) ++end;
  for (const char* word : kStarts)
    if (end - start == strlen(word) && strncasecmp(line.c_str() + start, word, end - start) == 0)
      return true;
  return false;
}

bool isCommandLine(const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  return start != std::string::npos && line[start] == '\\';
}

void ScriptSplitter::takeLine(const std::string& line, long lineNo,
                              std::vector<ScriptPiece>* ready) {
  if (!quotes_.inString) {
    if (isSkippedLine(line)) return;
    bool command = isCommandLine(line), quit = isQuitLine(line);
    if (command || quit || startsStatement(line)) finish(ready);
    if (command) {
      ready->push_back({ScriptPiece::COMMAND, trimmed(line), lineNo});
      return;
    }
    if (quit) {
      ready->push_back({ScriptPiece::QUIT, "", lineNo});
      return;
    }
  }
  if (pending_.empty()) startLine_ = lineNo;
  std::vector<std::string> done;
  takeTerminalLine(line, &pending_, &quotes_, &done);
  // The first statement ended here began where the pending text did; any later ones here.
  for (size_t idx = 0; idx < done.size(); ++idx)
    ready->push_back({ScriptPiece::STATEMENT, done[idx], idx == 0 ? startLine_ : lineNo});
  if (!done.empty()) startLine_ = lineNo;
}

void ScriptSplitter::finish(std::vector<ScriptPiece>* ready) {
  if (!isBlank(pending_)) ready->push_back({ScriptPiece::STATEMENT, trimmed(pending_), startLine_});
  pending_.clear();
  quotes_ = QuoteState();
}
