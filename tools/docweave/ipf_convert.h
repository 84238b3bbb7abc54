// tools/docweave/ipf_convert.h -- converts IPF help text into HTML with a table of contents.
//
// The input is read once, front to back, as a stream: the converter holds only the bytes its
// rules look ahead over (a line, or a link tag spread over lines), so memory is bounded by the
// longest such token, not by the size of the input. Whatever fits no rule is copied, the four
// HTML-special characters escaped; bytes above 127 are copied unchanged.
#ifndef NORV_TOOLS_DOCWEAVE_IPF_CONVERT_H
#define NORV_TOOLS_DOCWEAVE_IPF_CONVERT_H

#include <stddef.h>

#include "tools/docweave/input_window.h"
#include "tools/docweave/output_buffer.h"

struct IpfJob {
  IpfSource input;
  IpfSink document;    // the HTML
  IpfSink contents;    // one link line per heading
  size_t bufferLimit;  // most input bytes held at once; 0 = as many as memory allows
  char error[200];     // set when ipfConvert fails: one line naming the failure
  char title[256];     // the text of the first :title. tag as it stands (cut to fit), or ""
};

// Converts the whole input. Returns 0 at the end of the input, or -1 when reading, growing the
// input buffer, allocating or writing failed (job->error says which; what was converted
// before the failure has been written).
int ipfConvert(IpfJob* job);

#endif  // NORV_TOOLS_DOCWEAVE_IPF_CONVERT_H
