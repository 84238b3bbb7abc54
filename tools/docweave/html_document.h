// tools/docweave/html_document.h -- the frame that turns the converter's output into a complete
// HTML page: a doctype, a head with the title and a stylesheet, and the table of contents as a
// list of links above the converted text, which goes in unchanged.
#ifndef NORV_TOOLS_DOCWEAVE_HTML_DOCUMENT_H
#define NORV_TOOLS_DOCWEAVE_HTML_DOCUMENT_H

#include <string>

// Everything of the page before the converted text. `title` is the document's :title. text
// (tags in it are left out of the page title; "" gives "Untitled"); `contents` is the
// converter's contents output, one line per heading, each either a link indented two spaces
// per heading level or, for a heading without an anchor, the bare title.
std::string htmlDocumentHead(const char* title, const std::string& contents);

// Everything of the page after the converted text.
const char* htmlDocumentTail();

#endif  // NORV_TOOLS_DOCWEAVE_HTML_DOCUMENT_H
