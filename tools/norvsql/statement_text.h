// tools/norvsql/statement_text.h -- how norvsql finds statements in what it reads: comment lines,
// the ";" that ends a statement, and single-quoted strings, inside which ";", "#" and "--" are
// data.
//
// A string runs from a "'" to the next "'" not preceded by a backslash; a backslash inside a
// string takes the character after it, whatever it is (the server's literal rule).
#ifndef NORV_TOOLS_NORVSQL_STATEMENT_TEXT_H
#define NORV_TOOLS_NORVSQL_STATEMENT_TEXT_H

#include <string>
#include <vector>

// Where a scan stands after some text: inside a string or not, and right after a backslash in it.
struct QuoteState {
  bool inString = false;
  bool escaped = false;
};

// Advances `state` over one character.
void stepQuote(QuoteState* state, char c);

// True for a line that is blank or, outside any string, starts (after blanks) with "--" or "#".
bool isSkippedLine(const std::string& line);

// Script form: one statement per line. The line without its trailing blanks and one trailing ";"
// outside any string (and the blanks before that ";").
std::string scriptStatement(const std::string& line);

// Terminal form: statements end with ";" and may span lines. `pending` holds the text of a
// statement begun on earlier lines (lines are joined with "\n") and `state` the quoting at its end.
// Appends `line` (a comment line outside strings is skipped, and so is the rest of a line from a
// "#" or "--" outside strings, and a carriage return ending the line outside strings); every
// statement completed by a ";"
// outside strings goes to `done` (without the ";" and the blanks around it, blank statements
// dropped), and the rest stays pending.
void takeTerminalLine(const std::string& line, std::string* pending, QuoteState* state,
                      std::vector<std::string>* done);

// Script form: a statement ends at a ";" outside strings and comments, at a line end when the
// next line starts a new statement (a line whose first word is create, drop, insert, select,
// update or delete, a backslash command or a quit line), and at the end of the input. So a
// statement may span lines, and scripts of one statement a line without ";" read as before.
struct ScriptPiece {
  enum Kind { STATEMENT, COMMAND, QUIT } kind;
  std::string text;  // the statement (as takeTerminalLine gives it) or the command line
  long line;         // where it starts
};

class ScriptSplitter {
 public:
  // Takes line `lineNo` (without its newline); every piece it completes goes to `ready`.
  void takeLine(const std::string& line, long lineNo, std::vector<ScriptPiece>* ready);
  // The end of the input: the statement still open, if any, goes to `ready`.
  void finish(std::vector<ScriptPiece>* ready);

 private:
  std::string pending_;
  QuoteState quotes_;
  long startLine_ = 0;
};

// True for a line that asks to end the session: "quit", "exit" (any letter case) or "\q", with
// blanks and an optional ";" around.
bool isQuitLine(const std::string& line);

// True when the first word of `line` begins a statement: create, drop, insert, select, update or
// delete in any letter case.
bool startsStatement(const std::string& line);

// True for a line whose first character after blanks is a backslash.
bool isCommandLine(const std::string& line);

// True when `text` holds nothing but blanks.
bool isBlank(const std::string& text);

#endif
