// tools/norvsql/line_input.h -- reading lines typed at the terminal: through the line editor with
// its history (kept across sessions) and Tab completion when the build has one, plain reads
// otherwise. Ctrl-C abandons the line.
#ifndef NORV_TOOLS_NORVSQL_LINE_INPUT_H
#define NORV_TOOLS_NORVSQL_LINE_INPUT_H

#include <string>
#include <vector>

enum LineStatus { LINE_READ, LINE_END_OF_INPUT, LINE_INTERRUPTED };

// Catches Ctrl-C (SIGINT) so that it interrupts the line being typed instead of ending norvsql,
// and loads the history of earlier sessions (~/.norvsql_history) into the line editor.
void startLineInput();

// Saves the history (its last lines) for the next session.
void stopLineInput();

// Shows `prompt` and reads one line (without its newline) into `line`.
LineStatus readLine(const char* prompt, std::string* line);

// Where Tab finds the words that may complete the one being typed: `source(context)` gives them
// all (keywords, tables, fields); those starting with what is typed, in any letter case, are
// offered.
void setCompletionSource(std::vector<std::string> (*source)(void* context), void* context);

// Sets the character type of the locale from the environment, or C.UTF-8 when the environment
// names none that reads UTF-8 text, so that the line editor keeps typed non-ASCII text.
void useTextLocale();

// Adds a line (or a whole statement of several lines) to the history the line editor offers
// (nothing without one).
void rememberLine(const std::string& line);

#endif
