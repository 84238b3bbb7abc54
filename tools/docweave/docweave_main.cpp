// tools/docweave/docweave_main.cpp -- docweave: IPF help text on standard input, HTML on
// standard output, the table of contents on standard error.
//
//   docweave                   the converted text as it stands, contents on standard error
//   docweave --html-document   a complete HTML page: title, stylesheet, the contents as a list
//                              of links, then the converted text (standard error stays quiet)
//   docweave --help            usage on standard output; reads nothing
//
// Exit status 0 at the end of the input (or after --help); 1 after a one-line message on
// standard error when reading, memory or writing failed, or for an unknown argument.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tools/docweave/html_document.h"
#include "tools/docweave/ipf_convert.h"
#include "tools/docweave/man_page.h"

namespace {

const char USAGE[] =
    "usage: docweave [--html-document] < input.ipf > output.html\n"
    "\n"
    "Converts IPF help text on standard input into HTML on standard output.\n"
    "Without options the converted text is written as it stands and the table of\n"
    "contents, one link line per heading, goes to standard error.\n"
    "\n"
    "  --html-document  write a complete HTML page instead: doctype, title (from\n"
    "                   :title.), stylesheet, and the contents as a list of links\n"
    "                   at the top; nothing goes to standard error unless it fails\n"
    "  --man NAME SECTION SUMMARY ID[,ID...]\n"
    "                   write the manual page NAME(SECTION) in roff instead, made of the\n"
    "                   sections whose headings have the ids given; SUMMARY is its NAME line\n"
    "  --help           print this text and exit\n"
    "  --version        print the version and exit\n";

long readFd(void* ctx, char* buf, size_t cap) {
  int fd = *static_cast<int*>(ctx);
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    if (n < 0 && errno == EINTR) continue;
    return long(n);
  }
}

int writeFd(void* ctx, const char* data, size_t len) {
  int fd = *static_cast<int*>(ctx);
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    len -= size_t(n);
  }
  return 0;
}

int appendString(void* ctx, const char* data, size_t len) {
  static_cast<std::string*>(ctx)->append(data, len);
  return 0;
}

int fail(const char* what, const char* detail) {
  fprintf(stderr, "docweave: %s%s%s\n", what, detail[0] != '\0' ? ": " : "", detail);
  return 1;
}

int convertPlain() {
  int inFd = 0;
  int outFd = 1;
  int errFd = 2;
  IpfJob job = {};
  job.input = {readFd, &inFd};
  job.document = {writeFd, &outFd};
  job.contents = {writeFd, &errFd};
  if (ipfConvert(&job) < 0) return fail(job.error, "");
  return 0;
}

// The page needs the whole contents before the converted text, so the text waits in an
// unnamed temporary file (memory stays bounded however long the input) and is copied out
// behind the head once the input is exhausted. A failed conversion writes no page.
int convertToPage() {
  std::unique_ptr<FILE, int (*)(FILE*)> body(tmpfile(), fclose);
  if (body == nullptr) return fail("cannot make a temporary file", strerror(errno));
  int inFd = 0;
  int bodyFd = fileno(body.get());
  std::string contents;
  IpfJob job = {};
  job.input = {readFd, &inFd};
  job.document = {writeFd, &bodyFd};
  job.contents = {appendString, &contents};
  if (ipfConvert(&job) < 0) return fail(job.error, "");

  int outFd = 1;
  std::string head = htmlDocumentHead(job.title, contents);
  if (writeFd(&outFd, head.data(), head.size()) < 0) {
    return fail("cannot write the document", strerror(errno));
  }
  if (lseek(bodyFd, 0, SEEK_SET) < 0) {
    return fail("cannot read back the converted text", strerror(errno));
  }
  char buf[65536];
  for (long n; (n = readFd(&bodyFd, buf, sizeof buf)) != 0;) {
    if (n < 0) return fail("cannot read back the converted text", strerror(errno));
    if (writeFd(&outFd, buf, size_t(n)) < 0) {
      return fail("cannot write the document", strerror(errno));
    }
  }
  const char* tail = htmlDocumentTail();
  if (writeFd(&outFd, tail, strlen(tail)) < 0) {
    return fail("cannot write the document", strerror(errno));
  }
  return 0;
}

}  // namespace

// --man: the whole input, then the page.
int writeManPage(char** args) {
  ManPageJob job;
  job.name = args[0];
  job.section = args[1];
  job.summary = args[2];
  job.source = std::string("Norv ") + DOCWEAVE_VERSION;
  for (std::string ids = args[3]; !ids.empty();) {
    size_t comma = ids.find(',');
    job.ids.push_back(ids.substr(0, comma));
    ids = comma == std::string::npos ? "" : ids.substr(comma + 1);
  }
  std::string input;
  char chunk[65536];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, stdin)) > 0;) input.append(chunk, got);
  if (ferror(stdin)) return fail("cannot read the input", strerror(errno));
  std::string error;
  std::string page = makeManPage(input, job, &error);
  if (page.empty()) return fail("--man", error.c_str());
  if (fwrite(page.data(), 1, page.size(), stdout) != page.size() || fflush(stdout) != 0)
    return fail("cannot write the page", strerror(errno));
  return 0;
}

int main(int argc, char** argv) {
  bool page = false;
  if (argc == 6 && strcmp(argv[1], "--man") == 0) return writeManPage(argv + 2);
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(USAGE, stdout);
      return fflush(stdout) == 0 ? 0 : 1;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("docweave %s\n", DOCWEAVE_VERSION);
      return fflush(stdout) == 0 ? 0 : 1;
    }
    if (strcmp(argv[i], "--html-document") == 0) {
      page = true;
    } else {
      fprintf(stderr, "docweave: unknown argument '%s'\n%s", argv[i], USAGE);
      return 1;
    }
  }
  return page ? convertToPage() : convertPlain();
}
