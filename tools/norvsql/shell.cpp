// tools/norvsql/shell.cpp -- results through the pager, failures with their hints, timing.
#include "shell.h"

#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "hints.h"

namespace {

// Rows of the terminal on standard output; 0 when it is no terminal.
int terminalRows() {
  struct winsize size;
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

// Writes `text` through PAGER when it has more lines than the terminal shows; true when it did.
bool throughPager(const std::string& text) {
  const char* pager = getenv("PAGER");
  int rows = terminalRows();
  if (pager == nullptr || *pager == '\0' || rows <= 0) return false;
  long lines = 0;
  for (char c : text) lines += c == '\n';
  if (lines < rows) return false;
  fflush(stdout);
  FILE* pipe = popen(pager, "w");
  if (pipe == nullptr) return false;
  fwrite(text.data(), 1, text.size(), pipe);
  pclose(pipe);
  return true;
}

}  // namespace

double nowSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

void printTable(Shell* shell, const TextTable& table) {
  if (!shell->interactive || shell->out != stdout) {
    writeTable(shell->out, table, shell->output);
    return;
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* buffer = open_memstream(&text, &size);
  if (buffer == nullptr) {
    writeTable(shell->out, table, shell->output);
    return;
  }
  writeTable(buffer, table, shell->output);
  fclose(buffer);
  std::string shown(text, size);
  free(text);
  if (!throughPager(shown)) fwrite(shown.data(), 1, shown.size(), stdout);
}

void printResult(Shell* shell, NorvResult* result) {
  // The script form goes out straight from the handle, without a table in between.
  if (shell->output.format == FORMAT_TAB)
    writeTabSeparated(shell->out, result, shell->output.tuplesOnly);
  else
    printTable(shell, tableOfResult(result));
}

void printFailure(const std::string& where, const std::string& statement) {
  fflush(stdout);  // keep the order of results and failures on a shared terminal
  const char* text = norvGetErrorText(nullptr);
  fprintf(stderr, "%sERROR: %s\n", where.c_str(), text);
  std::string hint = hintFor(statement, text);
  if (!hint.empty()) fprintf(stderr, "HINT: %s\n", hint.c_str());
}

void printTiming(Shell* shell, double startSeconds) {
  if (shell->timing) fprintf(shell->out, "Time: %.3f ms\n", (nowSeconds() - startSeconds) * 1e3);
}

void closeOutputFile(Shell* shell) {
  if (shell->out != stdout) fclose(shell->out);
  shell->out = stdout;
}
