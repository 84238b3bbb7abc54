// tools/docweave/html_document.cpp -- the page frame: head, stylesheet and the contents list.
#include "tools/docweave/html_document.h"

#include <string.h>

namespace {

const char STYLESHEET[] =
    "body { font-family: sans-serif; line-height: 1.45; max-width: 52em; margin: 1em auto;"
    " padding: 0 1em; color: #222; background: #fff; }\n"
    "h1, h2, h3, h4, h5, h6 { font-weight: bold; margin: 1.2em 0 0.4em; }\n"
    "pre, tt { font-family: monospace; }\n"
    "pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; }\n"
    "table { border-collapse: collapse; margin: 0.5em 0; }\n"
    "table[border] td { border: 1px solid #999; padding: 0.2em 0.5em; vertical-align: top; }\n"
    "nav#contents { border: 1px solid #ccc; padding: 0.5em 1em; margin-bottom: 1.5em; }\n"
    "nav#contents ul { list-style: none; padding-left: 0; margin: 0; }\n"
    "nav#contents li.level2 { padding-left: 1.5em; }\n"
    "nav#contents li.level3 { padding-left: 3em; }\n"
    "nav#contents li.level4, nav#contents li.level5, nav#contents li.level6"
    " { padding-left: 4.5em; }\n";

// The text with every "<...>" left out: a page title holds no markup.
std::string withoutTags(const char* text) {
  std::string plain;
  bool inTag = false;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c == '<') {
      inTag = true;
    } else if (*c == '>' && inTag) {
      inTag = false;
    } else if (!inTag) {
      plain += *c;
    }
  }
  return plain;
}

// One list item per contents line. A linked line tells its level by its indentation; a bare
// title (a heading without an anchor) cannot be linked and keeps the level of the line before.
std::string contentsList(const std::string& contents) {
  std::string list = "<UL>\n";
  int level = 1;
  size_t from = 0;
  while (from < contents.size()) {
    size_t nl = contents.find('\n', from);
    if (nl == std::string::npos) nl = contents.size();
    size_t text = contents.find_first_not_of(' ', from);
    if (text == std::string::npos || text > nl) text = nl;
    if (contents.compare(text, 9, "<A HREF=\"") == 0) {
      int indent = int(text - from) / 2;
      level = indent < 1 ? 1 : indent > 6 ? 6 : indent;
    }
    list += "<LI CLASS=\"level" + std::to_string(level) + "\">";
    list.append(contents, text, nl - text);
    list += "</LI>\n";
    from = nl + 1;
  }
  list += "</UL>\n";
  return list;
}

}  // namespace

std::string htmlDocumentHead(const char* title, const std::string& contents) {
  std::string pageTitle = withoutTags(title);
  if (pageTitle.find_first_not_of(' ') == std::string::npos) pageTitle = "Untitled";
  std::string head = "<!DOCTYPE html>\n<HTML>\n<HEAD>\n<META CHARSET=\"UTF-8\">\n<TITLE>";
  head += pageTitle;
  head += "</TITLE>\n<STYLE>\n";
  head += STYLESHEET;
  head += "</STYLE>\n</HEAD>\n<BODY>\n<NAV ID=\"contents\">\n<B>Contents</B>\n";
  head += contentsList(contents);
  head += "</NAV>\n";
  return head;
}

const char* htmlDocumentTail() { return "\n</BODY>\n</HTML>\n"; }
