// tools/docweave/tests/man_page_test.cpp -- the man output: the chosen sections with their
// subsections and nothing else, each tag the manual uses as roff, text that roff would misread
// guarded. (The pages made from the manual are read by lintian in the package test.)
#include "tools/docweave/man_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kDocument[] =
    ":userdoc.\n"
    ":title.A manual\n"
    ":h1 id=one.The first\n"
    ":p.Before.\n"
    ":h1 id=tool.The tool\n"
    ":p.:hp2.tool:ehp2. reads a\n"
    "file -- see :link reftype=hd refid=one.the first:elink.&colon. \\d\n"
    ":xmp.\n"
    ".starts with a dot\n"
    "tool -x\n"
    ":exmp.\n"
    ".* a comment\n"
    ":table cols='10 20'.\n"
    ":row.\n"
    ":c.-x\n"
    ":c.does x\n"
    ":etable.\n"
    ":h2 id=sub.A part\n"
    ":ul.\n"
    ":li.one :hp4.item:ehp4.\n"
    ":eul.\n"
    ":note.Mind it.\n"
    ":h1 id=after.After\n"
    ":p.Not taken.\n";

TEST(ManPage, ChosenSectionsBecomeRoff) {
  ManPageJob job;
  job.name = "tool";
  job.section = "1";
  job.summary = "reads a file";
  job.source = "Norv 1.0";
  job.ids = {"tool"};
  std::string error;
  EXPECT_EQ(makeManPage(kDocument, job, &error),
            ".TH \"tool\" \"1\" \"\" \"Norv 1.0\" \"Norv Manual\"\n"
            ".SH NAME\n"
            "tool \\- reads a file\n"
            ".SH \"DESCRIPTION\"\n"
            ".PP\n"
            "\\fBtool\\fR reads a\n"
            "file \\-\\- see the first: \\ed\n"
            ".PP\n.RS\n.nf\n"
            "\\&.starts with a dot\n"
            "tool \\-x\n"
            ".fi\n.RE\n"
            ".TP\n"
            "\\-x\n"
            "does x\n"
            ".PP\n"
            ".SS \"A part\"\n"
            ".IP \\(bu 2\n"
            "one \\fBitem\\fR\n"
            ".PP\n"
            ".PP\n\\fBNote:\\fR\n"
            "Mind it.\n");
  job.ids = {"nosuch"};
  EXPECT_EQ(makeManPage(kDocument, job, &error), "");
  EXPECT_EQ(error, "no heading with id=nosuch");
}

}  // namespace
