// tools/docweave/tests/document_test.cpp -- whole documents through the built program: the
// project's own manual (its plain conversion and the HTML page the build makes of it, loaded
// into a headless browser when one is installed), and real IPF help sources of other projects
// when the shared test data is present beside the repository.
#include <gtest/gtest.h>
#include <signal.h>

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
  std::string source = norvtest::readFile(DOCWEAVE_MANUAL);
  ASSERT_FALSE(source.empty()) << DOCWEAVE_MANUAL;
  ProgramResult run = runDocweaveOnFile(DOCWEAVE_MANUAL);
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

// The page the build made of the manual: a complete document titled by the manual's :title.,
// every heading of the source in the contents list at the top, every link landing on an anchor.
TEST(DocumentTest, BuiltManualPage) {
  std::string source = norvtest::readFile(DOCWEAVE_MANUAL);
  std::string page = norvtest::readFile(DOCWEAVE_MANUAL_HTML);
  ASSERT_FALSE(page.empty()) << DOCWEAVE_MANUAL_HTML << " was not built";
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<HTML>\n<HEAD>\n", 0), 0u);
  EXPECT_NE(page.find("<TITLE>Norv 1.0.16 Manual</TITLE>"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 16), "</BODY>\n</HTML>\n");

  size_t navFrom = page.find("<NAV ID=\"contents\">");
  size_t navTo = page.find("</NAV>");
  ASSERT_NE(navFrom, std::string::npos);
  ASSERT_NE(navTo, std::string::npos);
  std::string nav = page.substr(navFrom, navTo - navFrom);
  std::vector<std::string> titles = headingTitles(source);
  ASSERT_GE(titles.size(), 10u);
  EXPECT_EQ(countOf(nav, "<LI "), titles.size());
  size_t at = 0;
  for (const std::string& title : titles) {
    size_t found = nav.find("\">" + title + "</A></LI>", at);
    EXPECT_NE(found, std::string::npos) << "not in the contents, in order: " << title;
    if (found != std::string::npos) at = found;
  }

  std::vector<std::string> anchors = attributeValues(page, "<A NAME=\"");
  std::vector<std::string> links = attributeValues(page, "<A HREF=\"#");
  EXPECT_GT(links.size(), titles.size());  // the contents, and links of the text
  for (const std::string& target : links) {
    EXPECT_NE(std::find(anchors.begin(), anchors.end(), target), anchors.end()) << target;
  }
  std::sort(anchors.begin(), anchors.end());
  EXPECT_EQ(std::adjacent_find(anchors.begin(), anchors.end()), anchors.end()) << "anchor twice";
}

std::string onPath(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string candidate = dirs.substr(from, to - from) + "/" + program;
    if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// Runs argv with standard output into outPath and standard error discarded; kills it after
// `seconds`. The exit status, or -1 when it did not exit in time or normally.
int runBounded(const std::vector<std::string>& args, const std::string& outPath, int seconds) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDWR);
    if (out < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::setpgid(0, 0);  // the browser's helper processes go with it when it is killed
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int wstatus = 0;
  for (int tick = 0; tick < seconds * 10; tick++) {
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    ::usleep(100 * 1000);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &wstatus, 0);
  return -1;
}

// A browser reads the built page as a document: its title, and the contents list as links.
TEST(DocumentTest, BrowserLoadsManualPage) {
  std::string chromium = onPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  TempDir dir("docweave");
  std::string profile = dir.path() + "/profile";
  ASSERT_EQ(::mkdir(profile.c_str(), 0700), 0);
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("--dump-dom");
  args.push_back("file://" + std::filesystem::absolute(DOCWEAVE_MANUAL_HTML).string());
  std::string domPath = dir.path() + "/dom.html";
  ASSERT_EQ(runBounded(args, domPath, 90), 0) << "chromium did not load the page";
  std::string dom = norvtest::readFile(domPath);
  EXPECT_NE(dom.find("<title>Norv 1.0.16 Manual</title>"), std::string::npos) << dom.substr(0, 400);
  EXPECT_NE(dom.find("<nav id=\"contents\">"), std::string::npos);
  EXPECT_NE(dom.find("<li class=\"level1\"><a href=\"#intro\">Introduction</a></li>"),
            std::string::npos);
  // The parsed page keeps every contents line and every anchor of the page. (The converter
  // leaves its anchors open, so the parser may repeat one; only presence counts.)
  EXPECT_EQ(countOf(dom, "<li class=\"level"),
            headingTitles(norvtest::readFile(DOCWEAVE_MANUAL)).size());
  for (const std::string& name :
       attributeValues(norvtest::readFile(DOCWEAVE_MANUAL_HTML), "<A NAME=\"")) {
    EXPECT_NE(dom.find("<a name=\"" + name + "\""), std::string::npos) << name;
  }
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
    ProgramResult run = runDocweaveOnFile(file);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.out.empty());
    expectContentsMatchHeadings(norvtest::readFile(file), run.err);
  }
}

}  // namespace
