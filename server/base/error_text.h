// server/base/error_text.h -- the server's text of the last error.
//
// Storage and execution operations that fail leave one line here (no "-1:" prefix, no line
// end) and return -1; the statement's dispatcher sends it to the client as "-1:<text>\n".
#ifndef NORV_SERVER_BASE_ERROR_TEXT_H
#define NORV_SERVER_BASE_ERROR_TEXT_H

enum { ERROR_TEXT_SIZE = 200 };  // bytes, terminator included

extern char errorText[ERROR_TEXT_SIZE];

// Formats errorText (cut to fit). Echoes nothing.
void setErrorText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats errorText, echoes it with a newline at the error debug level and returns -1, so that
// `return failWith("Unknown table \"%s\"", name);` reads well.
int failWith(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A failure whose echo at the error debug level is not its stored text (a different wording, a
// detail the client is not shown, or no line end): failText stores the text, echo prints the
// line exactly as given and returns -1, as in
// `return failText("Data write failed").echo("Error on data write\n");`.
struct Failure {
  int echo(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
};
Failure failText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports a failed system call at the error debug level as "<call>(<path>) failed: <reason>\n"
// (the reason is errno's text) and leaves errno as the call set it. Returns -1, so that
// `if (sysIo().rmdir(path) != 0) return sysFailure("rmdir", path);` reads well.
int sysFailure(const char* call, const char* path);

#endif
