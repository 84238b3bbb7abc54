// tools/docweave/tests/convert_helper.h -- runs the converter in-process on a string, feeding
// it in chunks of a chosen size so that reads end at every possible place inside a token.
#ifndef NORV_TOOLS_DOCWEAVE_TESTS_CONVERT_HELPER_H
#define NORV_TOOLS_DOCWEAVE_TESTS_CONVERT_HELPER_H

#include <errno.h>
#include <string.h>

#include <string>

#include "tools/docweave/ipf_convert.h"

struct StringSource {
  const std::string* text;
  size_t pos;
  size_t chunk;      // most bytes handed over per read
  size_t failAfter;  // a read past this many bytes fails with EIO (SIZE_MAX: never)
};

inline long readString(void* ctx, char* buf, size_t cap) {
  StringSource* src = static_cast<StringSource*>(ctx);
  if (src->pos >= src->failAfter) {
    errno = EIO;
    return -1;
  }
  size_t n = src->text->size() - src->pos;
  if (n > cap) n = cap;
  if (n > src->chunk) n = src->chunk;
  if (src->failAfter - src->pos < n) n = src->failAfter - src->pos;
  memcpy(buf, src->text->data() + src->pos, n);
  src->pos += n;
  return long(n);
}

struct StringSink {
  std::string text;
  size_t failAfter = SIZE_MAX;  // a write that would pass this many bytes fails with ENOSPC
};

inline int writeString(void* ctx, const char* data, size_t len) {
  StringSink* sink = static_cast<StringSink*>(ctx);
  if (sink->text.size() + len > sink->failAfter) {
    errno = ENOSPC;
    return -1;
  }
  sink->text.append(data, len);
  return 0;
}

struct Converted {
  int rc = 0;
  std::string out;  // the document
  std::string toc;  // the contents lines
  std::string error;
};

inline Converted convertString(const std::string& in, size_t chunk = 65536, size_t bufferLimit = 0,
                               size_t failReadAfter = SIZE_MAX, size_t failWriteAfter = SIZE_MAX) {
  StringSource src = {&in, 0, chunk, failReadAfter};
  StringSink doc;
  doc.failAfter = failWriteAfter;
  StringSink toc;
  IpfJob job = {};
  job.input = {readString, &src};
  job.document = {writeString, &doc};
  job.contents = {writeString, &toc};
  job.bufferLimit = bufferLimit;
  Converted c;
  c.rc = ipfConvert(&job);
  c.out = doc.text;
  c.toc = toc.text;
  c.error = job.error;
  return c;
}

#endif  // NORV_TOOLS_DOCWEAVE_TESTS_CONVERT_HELPER_H
