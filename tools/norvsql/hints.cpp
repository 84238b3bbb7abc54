// tools/norvsql/hints.cpp -- recognising the usual mistakes from the statement and the error.
#include "hints.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include <algorithm>

namespace {

// The text between the first pair of double quotes after `lead`, when `text` starts with it.
bool quotedAfter(const std::string& text, const std::string& lead, std::string* quoted) {
  // `lead` includes the opening quote: with the lead Unknown field " the error Unknown field "age"
  // gives age.
  if (text.compare(0, lead.size(), lead) != 0) return false;
  size_t close = text.find('"', lead.size());
  if (close == std::string::npos) return false;
  *quoted = text.substr(lead.size(), close - lead.size());
  return true;
}

// Works on its own copy, so the caller's text keeps its case for the messages.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return (char)tolower(c); });
  return text;
}

// True when `word` followed (after blanks) by "(" appears in `text` (already lowered).
bool callOf(const std::string& text, const char* word) {
  // "count (" matches, while "discount(" fails the test of the character before the word and
  // "counts(" the test of what follows it. The search goes on after a miss, since a field may have
  // the same name.
  std::string name = word;
  for (size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) {
    bool wordStart = pos == 0 || !(isalnum((unsigned char)text[pos - 1]) || text[pos - 1] == '_');
    size_t next = text.find_first_not_of(" \t\n", pos + name.size());
    if (wordStart && next != std::string::npos && text[next] == '(') return true;
  }
  return false;
}

bool outsideIntRange(const std::string& token) {
  // Digits only: a sign or a "." means no range hint.
  if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoll sets errno only on failure, so an old value must be cleared first. A number too long
  // even for long long is then seen as ERANGE.
  errno = 0;
  long long value = strtoll(token.c_str(), nullptr, 10);
  return errno == ERANGE || value > 2147483647LL;
}

}  // namespace

// Relies on the exact wording of the server's errors; a message that starts differently gets no
// hint.
std::string hintFor(const std::string& statement, const std::string& errorText) {
  std::string name;
  if (quotedAfter(errorText, "Error reading table \"", &name))
    return "there is no table \"" + name +
           "\" in this database; names are case-sensitive (\\d lists the tables)";
  std::string text = lowered(statement);
  if (quotedAfter(errorText, "Unknown field \"", &name)) {
    size_t orderBy = text.find("order by");
    // The hint needs the name to appear after "order by"; an unknown field used only in the select
    // list gets none. Both sides are lowered, so case does not matter.
    if (orderBy != std::string::npos && text.find(lowered(name), orderBy) != std::string::npos)
      return "ORDER BY takes only fields of the select list; add \"" + name + "\" to it";
    return "";
  }
  if (!quotedAfter(errorText, "parse error near \"", &name)) return "";
  if (name == "(") {
    // The error names only the "(", so the whole statement is searched for a call before the
    // parentheses are taken to be grouping.
    for (const char* aggregate : {"count", "sum", "avg", "min", "max"})
      if (callOf(text, aggregate))
        return "there are no aggregates or other functions; select the rows and count or sum "
               "them in the program";
    return "there are no parentheses: AND and OR are evaluated strictly from left to right";
  }
  if (lowered(name) == "is")
    return "there is no IS NULL: write field = NULL (and field <> NULL for a value)";
  if (outsideIntRange(name))
    return "an INT holds -2147483648 to 2147483647; a larger number needs a REAL field and a "
           "\".\" (" +
           name + ".0)";
  return "";
}
