// tools/docweave/tests/html_document_test.cpp -- the page frame of --html-document: the
// converted text goes in unchanged, the contents become a list of links by level, the title
// comes from :title.; and the program's arguments: --help reads nothing, unknown ones fail.
#include "tools/docweave/html_document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tools/docweave/tests/run_docweave.h"

namespace {

std::string writeTemp(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.path() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f != nullptr) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

TEST(HtmlDocumentTest, ContentsListFollowsHeadingLevels) {
  std::string head = htmlDocumentHead("A <B>bold</B> title",
                                      "  <A HREF=\"#one\">One</A>\n"
                                      "    <A HREF=\"#two\">Two</A>\n"
                                      "Bare heading\n"
                                      "      <A HREF=\"#three\">Three</A>\n");
  EXPECT_EQ(head.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(head.find("<TITLE>A bold title</TITLE>"), std::string::npos);
  EXPECT_NE(head.find("<STYLE>"), std::string::npos);
  EXPECT_NE(head.find("<UL>\n"
                      "<LI CLASS=\"level1\"><A HREF=\"#one\">One</A></LI>\n"
                      "<LI CLASS=\"level2\"><A HREF=\"#two\">Two</A></LI>\n"
                      "<LI CLASS=\"level2\">Bare heading</LI>\n"
                      "<LI CLASS=\"level3\"><A HREF=\"#three\">Three</A></LI>\n"
                      "</UL>\n</NAV>\n"),
            std::string::npos)
      << head;
  for (const char* blank : {"", "   ", "<B></B>"}) {
    EXPECT_NE(htmlDocumentHead(blank, "").find("<TITLE>Untitled</TITLE>"), std::string::npos)
        << blank;
  }
}

// The page is the head, the plain output byte for byte, and the tail; the first :title. names
// the page, and nothing but errors goes to standard error.
TEST(HtmlDocumentTest, PageWrapsThePlainOutputUnchanged) {
  TempDir dir("docweave");
  std::string in = writeTemp(dir, "in.ipf",
                             ":userdoc.\n:title.First & best\n:title.Second\n"
                             ":h1 id=a.Alpha\n:p.Text <x> \"q\"\n:h2 res=7.Beta\n"
                             ":h3.Gamma\n:link reftype=hd refid=a.back:elink.\n:euserdoc.\n");
  ProgramResult plain = runDocweaveOnFile(in);
  ASSERT_EQ(plain.status, 0);
  ProgramResult page = runDocweaveOnFile(in, {"--html-document"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");
  EXPECT_EQ(page.out, htmlDocumentHead("First & best", plain.err) + plain.out + htmlDocumentTail());
  EXPECT_NE(page.out.find("<TITLE>First & best</TITLE>"), std::string::npos);
}

TEST(HtmlDocumentTest, HelpReadsNothingAndUnknownArgumentsFail) {
  TempDir dir("docweave");
  // An input that never ends: a docweave that read it would wait until killed.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = startDocweave(fds[0], dir.path() + "/out", dir.path() + "/err", 0, {"--help"});
  ::close(fds[0]);
  int waited = 0;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0 && waited < 200) {
    ::usleep(50 * 1000);
    waited++;
  }
  if (waited == 200) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
  }
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "docweave --help waited for input";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  std::string out = norvtest::readFile(dir.path() + "/out");
  EXPECT_EQ(out.rfind("usage: docweave", 0), 0u) << out;
  EXPECT_NE(out.find("--html-document"), std::string::npos);
  EXPECT_EQ(norvtest::readFile(dir.path() + "/err"), "");

  std::string in = writeTemp(dir, "in.ipf", ":p.x\n");
  ProgramResult bad = runDocweaveOnFile(in, {"--html"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("docweave: unknown argument '--html'\n", 0), 0u) << bad.err;
}

}  // namespace
