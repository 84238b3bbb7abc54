// tools/norvsql/line_input.cpp -- the line editor, or plain reads of standard input.
//
// The SIGINT handler only sets a flag (and wakes the cancel thread while a statement runs,
// cancel_watch.h) and is installed without SA_RESTART, so a read waiting for the terminal
// returns early; the caller then learns that the line was interrupted.
#include "line_input.h"

#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "cancel_watch.h"

#ifdef NORVSQL_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace {

volatile sig_atomic_t interruptSeen = 0;

std::vector<std::string> (*completionSource)(void*) = nullptr;
void* completionContext = nullptr;

// A statement being watched is cancelled; otherwise the line being typed is abandoned.
void onInterrupt(int) {
  int saved = errno;
  forwardInterrupt();
  interruptSeen = 1;
  errno = saved;
}

#ifdef NORVSQL_HAVE_LIBEDIT
const int HISTORY_LINES = 1000;  // lines kept in the history file

// The history file: ~/.norvsql_history, or none without HOME.
std::string historyPath() {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  return std::string(home) + "/.norvsql_history";
}
// The candidates of the word being completed, and the next one to look at.
std::vector<std::string> candidates;
size_t nextCandidate = 0;

char* nextCompletion(const char* text, int state) {
  if (state == 0) {
    candidates = completionSource != nullptr ? completionSource(completionContext)
                                             : std::vector<std::string>();
    nextCandidate = 0;
  }
  size_t typed = strlen(text);
  while (nextCandidate < candidates.size()) {
    const std::string& word = candidates[nextCandidate++];
    if (word.size() >= typed && strncasecmp(word.c_str(), text, typed) == 0)
      return strdup(word.c_str());
  }
  return nullptr;
}

char** completeWord(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names when nothing matches
  return rl_completion_matches(text, nextCompletion);
}
#else
// Plain input: bytes read from the terminal but not yet handed out as lines.
std::string unreadInput;
#endif

}  // namespace

void startLineInput() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#ifdef NORVSQL_HAVE_LIBEDIT
  rl_attempted_completion_function = completeWord;
  rl_basic_word_break_characters = " \t\n,;()=<>'\"";
  using_history();
  std::string path = historyPath();
  if (!path.empty()) read_history(path.c_str());  // none yet is fine
#endif
}

void setCompletionSource(std::vector<std::string> (*source)(void* context), void* context) {
  completionSource = source;
  completionContext = context;
}

void useTextLocale() {
  const char* name = setlocale(LC_CTYPE, "");
  bool plain = name == nullptr || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
  if (plain && setlocale(LC_CTYPE, "C.UTF-8") == nullptr && name == nullptr)
    setlocale(LC_CTYPE, "C");
}

void stopLineInput() {
#ifdef NORVSQL_HAVE_LIBEDIT
  std::string path = historyPath();
  if (!path.empty()) {
    stifle_history(HISTORY_LINES);
    write_history(path.c_str());
  }
#endif
}

#ifdef NORVSQL_HAVE_LIBEDIT

LineStatus readLine(const char* prompt, std::string* line) {
  interruptSeen = 0;
  char* text = readline(prompt);
  if (text == nullptr) return interruptSeen ? LINE_INTERRUPTED : LINE_END_OF_INPUT;
  line->assign(text);
  free(text);
  return LINE_READ;
}

void rememberLine(const std::string& line) { add_history(line.c_str()); }

#else

LineStatus readLine(const char* prompt, std::string* line) {
  interruptSeen = 0;
  fputs(prompt, stdout);
  fflush(stdout);
  for (;;) {
    size_t newline = unreadInput.find('\n');
    if (newline != std::string::npos) {
      line->assign(unreadInput, 0, newline);
      unreadInput.erase(0, newline + 1);
      return LINE_READ;
    }
    char chunk[4096];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
      unreadInput.append(chunk, (size_t)n);
    } else if (n < 0 && errno == EINTR) {
      if (interruptSeen) {
        unreadInput.clear();
        return LINE_INTERRUPTED;
      }
    } else {
      if (unreadInput.empty()) return LINE_END_OF_INPUT;
      line->swap(unreadInput);  // a last line without its newline
      unreadInput.clear();
      return LINE_READ;
    }
  }
}

void rememberLine(const std::string&) {}

#endif
