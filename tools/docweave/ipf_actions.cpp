// tools/docweave/ipf_actions.cpp -- the outputs built from a token's text: comments, artwork,
// headings with their contents lines, highlights, links, titles and umlauts. Text taken from
// the input is printed as it stands, without escapes.
#include "tools/docweave/ipf_actions.h"

#include <string.h>

namespace {

// Index of the first space or period in [from, len), or len: where an attribute value ends.
size_t valueEnd(const char* text, size_t from, size_t len) {
  size_t i = from;
  while (i < len && text[i] != ' ' && text[i] != '.') i++;
  return i;
}

const char* findByte(const char* text, size_t from, size_t len, char c) {
  if (from >= len) return nullptr;
  return static_cast<const char*>(memchr(text + from, c, len - from));
}

// ":artwork " ... ".": an image tag from the quoted file name, with ".gif" in place of its
// extension and forward slashes for backslashes, then the attributes after the closing quote.
// Without a quote nothing is printed.
void emitArtwork(const char* text, size_t len, OutputBuffer* doc) {
  len--;  // the final period is not part of the tag's text
  const char* open = findByte(text, 0, len, '\'');
  if (open == nullptr) return;
  outputText(doc, "<IMG SRC=\"");
  size_t i = size_t(open - text) + 1;
  for (; i < len && text[i] != '.' && text[i] != '\''; i++) {
    outputChar(doc, text[i] == '\\' ? '/' : text[i]);
  }
  outputText(doc, ".gif\" ");
  const char* close = findByte(text, i, len, '\'');
  if (close != nullptr) {
    // The character after the quote (normally a space) is dropped; a quote at the very end of
    // the text leaves no attributes.
    size_t attr = size_t(close - text) + 2;
    if (attr < len) outputBytes(doc, text + attr, len - attr);
  }
  outputChar(doc, '>');
}

// ":hN " line without its newline: an anchor from the first "=" value when there is one, the
// heading, and its contents line, indented two spaces per level when it carries a link.
void emitHeading(const char* text, size_t len, OutputBuffer* doc, OutputBuffer* toc) {
  char level = text[2];
  const char* eq = findByte(text, 0, len, '=');
  if (eq != nullptr) {
    outputText(doc, "<A NAME=\"");
    for (int n = 0; n < 2 * (level - '0'); n++) outputChar(toc, ' ');
    outputText(toc, "<A HREF=\"#");
    size_t from = size_t(eq - text) + 1;
    size_t to = valueEnd(text, from, len);
    outputBytes(doc, text + from, to - from);
    outputBytes(toc, text + from, to - from);
    outputText(doc, "\">");
    outputText(toc, "\">");
  }
  const char* period = findByte(text, 0, len, '.');
  if (period != nullptr) {
    size_t from = size_t(period - text) + 1;
    const char head[] = {'<', 'H', level, '>'};
    const char tail[] = {'<', '/', 'H', level, '>'};
    outputBytes(doc, head, sizeof head);
    outputBytes(doc, text + from, len - from);
    outputBytes(doc, tail, sizeof tail);
    outputBytes(toc, text + from, len - from);
  }
  outputText(toc, eq != nullptr ? "</A>\n" : "\n");
}

// ":link reftype=... refid=...": the link opens on the refid value.
void emitLink(const char* text, size_t len, OutputBuffer* doc) {
  outputText(doc, "<A HREF=\"#");
  const char* refid = static_cast<const char*>(memmem(text, len, "refid=", 6));
  if (refid != nullptr) {
    size_t from = size_t(refid - text) + 6;
    size_t to = valueEnd(text, from, len);
    outputBytes(doc, text + from, to - from);
  }
  outputText(doc, "\">");
}

// Highlight tags by level digit; levels 5, 6 and 7 print nothing.
const char* const kHighlightOpen[10] = {
    "", "<I>", "<B>", "<B><I>", "<TT>", "", "", "", "<TT><B>", "<TT><I>",
};
const char* const kHighlightClose[10] = {
    "", "</I>", "</B>", "</I></B>", "</TT>", "", "", "", "</B></TT>", "</I></TT>",
};

}  // namespace

void emitToken(const IpfToken& tok, const char* text, OutputBuffer* doc, OutputBuffer* toc) {
  size_t len = tok.consumed;
  switch (tok.rule->number) {
    case RULE_COMMENT:
      outputText(doc, "<! ");
      outputBytes(doc, text + 2, len - 2);
      outputText(doc, " >");
      break;
    case RULE_ARTWORK:
      emitArtwork(text, len, doc);
      break;
    case RULE_HEADING:
      emitHeading(text, len, doc, toc);
      break;
    case RULE_HIGHLIGHT:
      outputText(doc, kHighlightOpen[text[3] - '0']);  // a digit 1-9
      break;
    case RULE_END_HIGHLIGHT:
      outputText(doc, kHighlightClose[text[4] - '0']);
      break;
    case RULE_LINK:
      emitLink(text, len, doc);
      break;
    case RULE_TITLE:
      outputText(doc, "<HR><H1>");
      outputBytes(doc, text + 7, len - 7);
      outputText(doc, "</H1><HR>");
      break;
    case RULE_UMLAUT_UPPER:
    case RULE_UMLAUT_LOWER: {
      const char entity[] = {'&', text[1], 'u', 'm', 'l', ';'};
      outputBytes(doc, entity, sizeof entity);
      break;
    }
    case RULE_CHAR:
      outputChar(doc, text[0]);
      break;
    default:
      outputText(doc, tok.rule->output);
      break;
  }
}
