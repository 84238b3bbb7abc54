// tools/docweave/man_page.h -- docweave's second output: a manual page in roff, made from the
// sections of an IPF document that describe one program (or the library), so that the HTML
// manual and the man pages come from one source.
//
// The sections are picked by the ids of their headings; each brings its subsections along. The
// tags the manual uses become roff: headings .SH/.SS, :p. .PP, examples .nf/.fi, lists .IP,
// tables one .TP per row, highlights \fB/\fI, links their text, the symbols their characters.
#ifndef NORV_TOOLS_DOCWEAVE_MAN_PAGE_H
#define NORV_TOOLS_DOCWEAVE_MAN_PAGE_H

#include <string>
#include <vector>

struct ManPageJob {
  std::string name;              // the page's name, "norvsql"
  std::string section;           // "1", "3", ...
  std::string summary;           // the NAME line's text after "name \-"
  std::string source;            // the footer's source: "Norv 1.0.16"
  std::vector<std::string> ids;  // heading ids of the sections to take, in order
};

// The page made from the IPF text `ipf`. Empty, with `error` set, when an id is not found.
std::string makeManPage(const std::string& ipf, const ManPageJob& job, std::string* error);

#endif
