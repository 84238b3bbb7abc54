// tools/docweave/ipf_actions.h -- what each rule of the converter prints for its token.
#ifndef NORV_TOOLS_DOCWEAVE_IPF_ACTIONS_H
#define NORV_TOOLS_DOCWEAVE_IPF_ACTIONS_H

#include "tools/docweave/ipf_rules.h"
#include "tools/docweave/output_buffer.h"

// Prints the output of tok, whose consumed bytes start at text: the HTML on doc and, for a
// heading, its contents line on toc.
void emitToken(const IpfToken& tok, const char* text, OutputBuffer* doc, OutputBuffer* toc);

#endif  // NORV_TOOLS_DOCWEAVE_IPF_ACTIONS_H
