// fuzz/fuzz_pattern.cpp -- the expression engine and the LIKE translation on arbitrary patterns
// and texts. The first byte chooses the form (raw expression or LIKE pattern); the rest is the
// pattern, a NUL, and the text. When both finish without an error, the answer with the failure
// memo must equal the answer of plain backtracking.
#include <stdint.h>
#include <string.h>

#include <string>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"

namespace {

int errors = 0;
void countError(const char*) { errors++; }

// 1 match, 0 none, -1 an error was reported. Group positions are checked to lie in the text.
int run(const char* expr, const std::string& text) {
  errors = 0;
  RxProgram* prog = rxCompile(expr);
  int found = rxExec(prog, text.c_str());
  if (found && prog) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    for (int i = 0; i < RX_GROUP_SLOTS; i++) {
      const char* s = prog->groupStart[i];
      const char* e = prog->groupEnd[i];
      if ((s && (s < begin || s > end)) || (e && (e < begin || e > end))) __builtin_trap();
    }
  }
  rxFree(prog);
  return errors ? -1 : found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setPatternErrorHook(countError);
  const bool like = data[0] & 1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = rest.find('\0');
  std::string pattern = rest.substr(0, cut);
  std::string text = cut == std::string::npos ? "" : rest.substr(cut + 1);
  text.resize(strlen(text.c_str()));

  std::string expr = pattern;
  if (like) {
    expr.assign(likeRegexSize(pattern.c_str()), '\0');
    int length = likeToRegex(pattern.c_str(), &expr[0], expr.size());
    if (length < 0 || size_t(length) + 1 != expr.size() || expr[size_t(length)] != 0)
      __builtin_trap();
    expr.resize(size_t(length));
  }

  rxTuning() = RxTuning{};
  int withMemo = run(expr.c_str(), text);
  rxTuning().memoEnabled = false;
  rxTuning().stepLimit = 200000;  // plain backtracking is exponential; compare where it finishes
  int plain = run(expr.c_str(), text);
  rxTuning() = RxTuning{};
  if (withMemo >= 0 && plain >= 0 && withMemo != plain) __builtin_trap();
  return 0;
}
