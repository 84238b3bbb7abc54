// tools/docweave/tests/document_test.cpp -- whole documents through the built program: the
// project's own manual, and real IPF help sources of other projects when the shared test data
// is present beside the repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/docweave/tests/run_docweave.h"

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

// The titles of the source's heading lines: a line that starts with ":h", a level 1 to 6 and a
// space, holds a period after that, and ends in a newline. The title follows the first period.
std::vector<std::string> headingTitles(const std::string& source) {
  std::vector<std::string> titles;
  size_t from = 0;
  for (;;) {
    size_t nl = source.find('\n', from);
    if (nl == std::string::npos) break;
    std::string line = source.substr(from, nl - from);
    from = nl + 1;
    if (line.size() < 4 || line.compare(0, 2, ":h") != 0 || line[2] < '1' || line[2] > '6' ||
        line[3] != ' ') {
      continue;
    }
    size_t period = line.find('.', 4);
    if (period != std::string::npos) titles.push_back(line.substr(period + 1));
  }
  return titles;
}

// Every heading line reaches the contents output, in order, one contents line each.
void expectContentsMatchHeadings(const std::string& source, const std::string& contents) {
  std::vector<std::string> titles = headingTitles(source);
  std::vector<std::string> lines = splitLines(contents);
  ASSERT_EQ(lines.size(), titles.size());
  for (size_t i = 0; i < titles.size(); i++) {
    SCOPED_TRACE("heading " + std::to_string(i) + ": " + titles[i]);
    const std::string& line = lines[i];
    bool linked = line.find("<A HREF=\"#") != std::string::npos;
    std::string want = titles[i] + (linked ? "</A>" : "");
    ASSERT_GE(line.size(), want.size());
    EXPECT_EQ(line.substr(line.size() - want.size()), want);
  }
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The values of every `<A NAME="...">` (or HREF) in the text.
std::vector<std::string> attributeValues(const std::string& text, const std::string& opener) {
  std::vector<std::string> values;
  for (size_t at = text.find(opener); at != std::string::npos; at = text.find(opener, at + 1)) {
    size_t from = at + opener.size();
    size_t to = text.find('"', from);
    if (to == std::string::npos) break;
    values.push_back(text.substr(from, to - from));
  }
  return values;
}

// The project's manual: every section in the contents, every link landing on an anchor,
// blocks closed, no tag left unconverted, and a sample of constructs converted exactly.
TEST(DocumentTest, ManualConverts) {
  TempDir dir;
  std::string source = slurpFile(DOCWEAVE_MANUAL);
  ASSERT_FALSE(source.empty()) << DOCWEAVE_MANUAL;
  DocweaveRun run = runDocweaveOnFile(DOCWEAVE_MANUAL, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  expectContentsMatchHeadings(source, run.err);
  const std::string& html = run.out;

  std::vector<std::string> anchors = attributeValues(html, "<A NAME=\"");
  std::vector<std::string> links = attributeValues(html, "<A HREF=\"#");
  EXPECT_EQ(anchors.size(), headingTitles(source).size());
  EXPECT_GE(links.size(), 5u);
  for (const std::string& target : links) {
    EXPECT_NE(std::find(anchors.begin(), anchors.end(), target), anchors.end()) << target;
  }
  EXPECT_EQ(countOf(html, "<A HREF="), countOf(html, "</A>"));
  for (const char* pair : {"UL", "OL", "PRE"}) {
    EXPECT_EQ(countOf(html, std::string("<") + pair + ">"),
              countOf(html, std::string("</") + pair + ">"))
        << pair;
  }
  EXPECT_EQ(countOf(html, "<TABLE"), countOf(html, "</TABLE>"));
  for (const char* tag : {":p.", ":li.", ":ul.", ":ol.", ":xmp.", ":link", ":elink.", ":row.",
                          ":c.", ":note.", ":table", ":title.", ":userdoc.", ":h2 "}) {
    EXPECT_EQ(html.find(tag), std::string::npos) << tag;
  }

  for (const char* fragment : {
           "<HR><H1>Norv 1.0.16 Manual</H1><HR>\n",
           "<A NAME=\"intro\"><H1>Introduction</H1>\n<P>Norv is a small client/server SQL",
           "(see\n<A HREF=\"#admin\">Administering databases</A>);",
           "<A NAME=\"env\"><H2>Environment variables</H2>\n<TABLE BORDER SIZE=\"100%\">\n"
           "<TR>\n<TD>NORV_HOME\n",
           "<TABLE SIZE=\"100%\">\n<TR>\n<TD>INT\n",
           "<TABLE><TR><TD ALIGN=LEFT><PRE>\n  &lt;root&gt;/\n",
           "WHERE price &lt; 1 AND name LIKE 'b%' ORDER BY name\n",
           "</P><P><B>Note:</B><BR>Dropping a database",
           "<TT><I>Norv 1.0.16 for OS/2 --&gt; 1.0.16 e</I></TT>",
           "example: the tag\n:hp2. starts bold text, &amp; gives an ampersand",
           "escaped: &quot;a &lt; b &amp; c &gt; d&quot;.\n",
       }) {
    EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "  <A HREF=\"#intro\">Introduction</A>\n");
}

std::vector<std::string> sharedIpfFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(NORV_SHARED_IPF_DIR, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (entry.is_regular_file() && ext == ".ipf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DocumentTest, RealDocumentsConvert) {
  std::vector<std::string> files = sharedIpfFiles();
  if (files.empty()) GTEST_SKIP() << "no IPF test data at " << NORV_SHARED_IPF_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    DocweaveRun run = runDocweaveOnFile(file, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.out.empty());
    expectContentsMatchHeadings(slurpFile(file), run.err);
  }
}

}  // namespace
