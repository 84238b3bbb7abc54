// tools/docweave/ipf_convert.cpp -- the converter's loop: runs of plain characters are copied
// at once, every other position goes through the rule table.
#include "tools/docweave/ipf_convert.h"

#include <stdio.h>
#include <string.h>

#include "tools/docweave/ipf_actions.h"
#include "tools/docweave/ipf_rules.h"

namespace {

// Bytes at which some rule other than "any single character" may begin: tags, entities, the
// escaped characters and the newline. A period begins a rule only at the start of a line.
struct TokenStarts {
  bool at[256];
  TokenStarts() : at() {
    for (const char* c = ":&\"<>\n"; *c != '\0'; c++) at[(unsigned char)*c] = true;
  }
};
const TokenStarts kStarts;

int failJob(IpfJob* job, const char* what) {
  snprintf(job->error, sizeof job->error, "%s", what);
  return -1;
}

// Remembers the first title of the document (the text after ":title."), for a caller that
// names the document by it.
void keepTitle(IpfJob* job, const char* text, size_t len) {
  if (job->title[0] != '\0') return;
  size_t from = sizeof ":title." - 1;
  size_t n = len - from < sizeof job->title - 1 ? len - from : sizeof job->title - 1;
  memcpy(job->title, text + from, n);
  job->title[n] = '\0';
}

int convertStream(IpfJob* job, IpfScanner* s, OutputBuffer* doc, OutputBuffer* toc) {
  InputWindow* w = &s->window;
  for (;;) {
    if (windowAvail(w) == 0 && !w->atEnd) {
      // Everything read so far is converted: send it on before waiting for more input, so
      // that output follows input through a pipe or a terminal.
      outputFlush(doc);
      outputFlush(toc);
    }
    long avail = windowFill(w, 1);
    if (avail < 0) return failJob(job, w->error);
    if (avail == 0) return 0;
    const char* text = windowText(w);
    unsigned char first = (unsigned char)text[0];
    if (first == '\n') {
      outputChar(doc, '\n');
      windowConsume(w, 1);
      s->atLineStart = true;
    } else if (!kStarts.at[first] && !(first == '.' && s->atLineStart)) {
      // Each of these bytes is a token of "any single character" and prints itself.
      size_t run = 1;
      while (run < size_t(avail) && !kStarts.at[(unsigned char)text[run]]) run++;
      outputBytes(doc, text, run);
      windowConsume(w, run);
      s->atLineStart = false;
    } else {
      IpfToken tok;
      if (matchToken(s, &tok) < 0) return failJob(job, w->error);
      text = windowText(w);  // reading ahead may have moved the window
      if (tok.rule->number == RULE_TITLE) keepTitle(job, text, tok.consumed);
      emitToken(tok, text, doc, toc);
      s->atLineStart = text[tok.consumed - 1] == '\n';
      windowConsume(w, tok.consumed);
    }
    if (doc->failed || toc->failed) return -1;
  }
}

}  // namespace

int ipfConvert(IpfJob* job) {
  job->error[0] = '\0';
  job->title[0] = '\0';
  IpfScanner scanner;
  memset(&scanner.line, 0, sizeof scanner.line);
  scanner.atLineStart = true;
  OutputBuffer doc;
  OutputBuffer toc;
  bool opened = windowOpen(&scanner.window, job->input, job->bufferLimit) == 0;
  bool docOpened = outputOpen(&doc, job->document) == 0;
  bool tocOpened = outputOpen(&toc, job->contents) == 0;
  int rc;
  if (!opened) {
    rc = failJob(job, scanner.window.error);
  } else if (!docOpened || !tocOpened) {
    rc = failJob(job, "out of memory: cannot allocate the output buffers");
  } else {
    rc = convertStream(job, &scanner, &doc, &toc);
  }
  // What was converted goes out even when the conversion stopped early.
  if (docOpened && outputFlush(&doc) < 0 && job->error[0] == '\0') {
    snprintf(job->error, sizeof job->error, "cannot write the document: %s", strerror(doc.error));
    rc = -1;
  }
  if (tocOpened && outputFlush(&toc) < 0 && job->error[0] == '\0') {
    snprintf(job->error, sizeof job->error, "cannot write the contents: %s", strerror(toc.error));
    rc = -1;
  }
  outputClose(&doc);
  outputClose(&toc);
  windowClose(&scanner.window);
  return rc;
}
