// server/base/error_text.h -- the text of a failure, and where failures leave it.
//
// Storage and execution operations that fail leave one line (no "-1:" prefix, no line end) in
// the active error text and return -1; the statement's dispatcher sends it to the client as
// "-1:<text>\n". While a statement runs, the active error text is the statement's own
// (ErrorTextScope, installed by the query entry); otherwise it is the process's.
//
// Within a statement the first failure's text is kept: a later failure (a clean-up that fails
// while the statement unwinds) leaves it alone. A caller that words the failure of a call it
// made in its own terms says so with failReplacing, failTextReplacing or replaceErrorText. Outside
// a statement each failure replaces the one before.
#ifndef NORV_SERVER_BASE_ERROR_TEXT_H
#define NORV_SERVER_BASE_ERROR_TEXT_H

enum { ERROR_TEXT_SIZE = 200 };  // bytes, terminator included

struct ErrorText {
  char text[ERROR_TEXT_SIZE] = {0};
  bool keepFirst = false;  // a statement's: a held failure is not overwritten
  bool held = false;       // `text` holds a failure
  void clear() {
    text[0] = '\0';
    held = false;
  }
};

// Makes `target` the active error text until the scope ends (then the one before comes back).
class ErrorTextScope {
 public:
  explicit ErrorTextScope(ErrorText* target);
  ~ErrorTextScope();
  ErrorTextScope(const ErrorTextScope&) = delete;
  ErrorTextScope& operator=(const ErrorTextScope&) = delete;

 private:
  ErrorText* saved_;
};

// The active error text's current line.
const char* errorText();
// Empties the active error text.
void clearErrorText();

// Formats the active error text (cut to fit). Echoes nothing.
void setErrorText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same, also over a failure already held: the caller's wording of a failure it saw.
void replaceErrorText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats the error text, echoes it with a newline at the error debug level and returns -1, so
// that `return failWith("Unknown table \"%s\"", name);` reads well.
int failWith(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// failWith over a failure already held (see replaceErrorText).
int failReplacing(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A failure whose echo at the error debug level is not its stored text (a different wording, a
// detail the client is not shown, or no line end): failText stores the text, echo prints the
// line exactly as given and returns -1, as in
// `return failText("Data write failed").echo("Error on data write\n");`.
struct Failure {
  int echo(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
};
Failure failText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// failText over a failure already held (see replaceErrorText).
Failure failTextReplacing(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports a failed system call at the error debug level as "<call>(<path>) failed: <reason>\n"
// (the reason is errno's text) and leaves errno as the call set it. Returns -1, so that
// `if (sysIo().rmdir(path) != 0) return sysFailure("rmdir", path);` reads well.
int sysFailure(const char* call, const char* path);

#endif
