// tools/docweave/tests/rules_test.cpp -- table-driven tests of the converter's rules: each
// input is converted in-process, fed in chunks of 1, 2, 5 and 64K bytes, and its document and
// contents output compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/docweave/tests/convert_helper.h"

namespace {

struct Case {
  const char* in;
  const char* out;
  const char* toc;  // contents lines ("" when the input has no heading)
};

void checkCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(65536)}) {
      SCOPED_TRACE(std::string("input: ") + c.in + " (chunk " + std::to_string(chunk) + ")");
      Converted got = convertString(c.in, chunk);
      ASSERT_EQ(got.rc, 0) << got.error;
      EXPECT_EQ(got.out, c.out);
      EXPECT_EQ(got.toc, c.toc);
    }
  }
}

// The documented table of inputs and outputs, and the documented heading and artwork examples.
TEST(RulesTest, DocumentedExamples) {
  checkCases({
      {"a<b & c>d\n", "a&lt;b &amp; c&gt;d\n", ""},
      {":hp2.bold:ehp2.\n", "<B>bold</B>\n", ""},
      {":hp5.x:ehp5.\n", "x\n", ""},
      {".*note\n", "<! note >\n", ""},
      {":title.My Book\n", "<HR><H1>My Book</H1><HR>\n", ""},
      {":link reftype=hd refid=intro.see:elink.\n", "<A HREF=\"#intro\">see</A>\n", ""},
      {":docprof toc=123.\n", "\n", ""},
      {"&Ae.&ue.&Beta.&colon.\n", "&Auml;&uuml;&szlig;:\n", ""},
      {"&amp.\n", "&amp;\n", ""},
      {":table cols='10 20' frame=box.\n", "<TABLE BORDER SIZE=\"100%\">\n", ""},
      {":table cols='10 20'.\n", "<TABLE SIZE=\"100%\">\n", ""},
      {":lines.\n", ":lines.\n", ""},
      {":link refid=x reftype=hd.\n", ":link refid=x reftype=hd.\n", ""},
      {":h1.Intro\n", ":h1.Intro\n", ""},
      {"see :h2 res=12.Setup\n", "see :h2 res=12.Setup\n", ""},
      {":h2 res=12.Setup\n", "<A NAME=\"12\"><H2>Setup</H2>\n", "    <A HREF=\"#12\">Setup</A>\n"},
      {":h2 x.Setup\n", "<H2>Setup</H2>\n", "Setup\n"},
      {":artwork name='art\\logo.bmp' align=center.\n", "<IMG SRC=\"art/logo.gif\" align=center>\n",
       ""},
      {"Gr\xfc\xdf \xb3\xc4\xc4\xbf\n", "Gr\xfc\xdf \xb3\xc4\xc4\xbf\n", ""},
  });
}

TEST(RulesTest, EveryTagAndEntity) {
  checkCases({
      {":c.:li.:lines align=left.:lines align=center.:lines align=right.:elines.:elink.",
       "<TD><LI><TABLE><TR><TD ALIGN=LEFT><PRE><TABLE><TR><TD ALIGN=CENTER><PRE>"
       "<TABLE><TR><TD ALIGN=RIGHT><PRE></PRE></TABLE></A>",
       ""},
      {":note.:ol.:eol.:p.:row.:etable.:ul.:eul.:xmp.:exmp.:userdoc.:euserdoc.",
       "</P><P><B>Note:</B><BR><OL></OL><P><TR></TABLE><UL></UL><PRE></PRE>", ""},
      {":hp1.:hp2.:hp3.:hp4.:hp5.:hp6.:hp7.:hp8.:hp9.", "<I><B><B><I><TT><TT><B><TT><I>", ""},
      {":ehp1.:ehp2.:ehp3.:ehp4.:ehp5.:ehp6.:ehp7.:ehp8.:ehp9.",
       "</I></B></I></B></TT></B></TT></I></TT>", ""},
      {"&Oe.&Ue.&ae.&oe.", "&Ouml;&Uuml;&auml;&ouml;", ""},
      {"say \"hi\" <b>", "say &quot;hi&quot; &lt;b&gt;", ""},
      {":lm margin=2.Text\n", "Text\n", ""},
      {":title.\n", "<HR><H1></H1><HR>\n", ""},
      {":title.<raw> & \"text\"\n", "<HR><H1><raw> & \"text\"</H1><HR>\n", ""},
  });
}

TEST(RulesTest, NulBytesAreCopied) {
  std::string in("a\0b :p.\0\n", 9);
  Converted got = convertString(in);
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(got.out, std::string("a\0b <P>\0\n", 9));
}

// Tags that do not fit their rule exactly fall apart into single characters.
TEST(RulesTest, BrokenTagsFallApart) {
  checkCases({
      {":hp0.x:ehp.\n", ":hp0.x:ehp.\n", ""},
      {"&foo. &Ee. &ae &amp\n", "&amp;foo. &amp;Ee. &amp;ae &amp;amp\n", ""},
      {":lines align=left\n", ":lines align=left\n", ""},
      {":LI. :p :xmp\n", ":LI. :p :xmp\n", ""},
      {":h7 x.y\n", ":h7 x.y\n", ""},
      {":h1 no period\n", ":h1 no period\n", ""},
      {":table no period\n", ":table no period\n", ""},
      {":artwork\n", ":artwork\n", ""},
      {":title no period.\n", ":title no period.\n", ""},
  });
}

// The longest match wins over rule order; between equally long matches the earlier rule wins.
TEST(RulesTest, LongestMatchThenRuleOrder) {
  checkCases({
      // Rule 21 against rule 22: the bordered table only when the line's last period closes
      // " frame=box." with a space before frame.
      {":table frame=box.\n", "<TABLE SIZE=\"100%\">\n", ""},
      {":table  frame=box.\n", "<TABLE BORDER SIZE=\"100%\">\n", ""},
      {":table cols='1' frame=box. x.\n", "<TABLE SIZE=\"100%\">\n", ""},
      {":table cols='1' frame=box. y frame=box.\n", "<TABLE BORDER SIZE=\"100%\">\n", ""},
      {":table cols='1' frame=box.:row.\n", "<TABLE SIZE=\"100%\">\n", ""},
      // Period-terminated tags run to the last period of the line.
      {":lm margin=1. Text. More.\nNext.\n", "\nNext.\n", ""},
      {":artwork name='pic.bmp'. more.\n", "<IMG SRC=\"pic.gif\"  more>\n", ""},
      // A comment line beats the break rule at the same place.
      {".*.br\n", "<! .br >\n", ""},
      // An entity beats the lone ampersand.
      {"&colon.&Beta.&", ":&szlig;&amp;", ""},
  });
}

TEST(RulesTest, ArtworkQuotes) {
  checkCases({
      {":artwork name=logo.bmp.\n", "\n", ""},
      {":artwork name='logo'.\n", "<IMG SRC=\"logo.gif\" >\n", ""},
      {":artwork name='a.b.\n", "<IMG SRC=\"a.gif\" >\n", ""},
      {":artwork name='dir\\sub\\pic.bmp' align=right runin.\n",
       "<IMG SRC=\"dir/sub/pic.gif\" align=right runin>\n", ""},
  });
}

// Line-start rules: only at the start of the input or after a newline, and the newline a
// rule gives back makes the next line a line start again.
TEST(RulesTest, LineStartRules) {
  checkCases({
      {".br\n", "<BR> \n", ""},
      {".br more :p.\n", "<BR>  more <P>\n", ""},
      {"x .br .*c\n", "x .br .*c\n", ""},
      {"a\n.br\n", "a\n<BR> \n", ""},
      {".*\n", "<!  >\n", ""},
      {".* c\n:h1 .T\n.br\n", "<!  c >\n<H1>T</H1>\n<BR> \n", "T\n"},
      {":title.A\n.br\n", "<HR><H1>A</H1><HR>\n<BR> \n", ""},
      {":docprof.\n.* x\n", "\n<!  x >\n", ""},
      // The newline-ending rules need their newline: at the end of the input they fall apart.
      {".*tail", ".*tail", ""},
      {":h1 a.b", ":h1 a.b", ""},
      {":title.x", ":title.x", ""},
  });
}

TEST(RulesTest, HeadingsAndContents) {
  checkCases({
      {":h1 res=1 name=x.Title\n", "<A NAME=\"1\"><H1>Title</H1>\n",
       "  <A HREF=\"#1\">Title</A>\n"},
      {":h6 id=z.T\n", "<A NAME=\"z\"><H6>T</H6>\n", "            <A HREF=\"#z\">T</A>\n"},
      {":h3 id=a.b.c\n", "<A NAME=\"a\"><H3>b.c</H3>\n", "      <A HREF=\"#a\">b.c</A>\n"},
      // The title is printed as it stands, on both streams.
      {":h2 res=12.Set <up> & go\n", "<A NAME=\"12\"><H2>Set <up> & go</H2>\n",
       "    <A HREF=\"#12\">Set <up> & go</A>\n"},
      {":h1 .One\ntext\n:h2 .Two\n", "<H1>One</H1>\ntext\n<H2>Two</H2>\n", "One\nTwo\n"},
  });
}

TEST(RulesTest, Links) {
  checkCases({
      // Spread over lines: a newline may stand before reftype= and before refid=.
      {":link\nreftype=hd\nrefid=sec_2.the next:elink.\n", "<A HREF=\"#sec_2\">the next</A>\n", ""},
      {":link reftype=hd\nrefid=x..br\n", "<A HREF=\"#x\">.br\n", ""},
      {":link\nreftype=hd refid=x.\n.br\n", "<A HREF=\"#x\">\n<BR> \n", ""},
      {":link reftype=a`^\\[]_9 refid=.x:elink.\n", "<A HREF=\"#\">x</A>\n", ""},
      {":link reftype= refid=Ab_9.\n", "<A HREF=\"#Ab_9\">\n", ""},
      {":link reftype=hd refid=a-b.\n", ":link reftype=hd refid=a-b.\n", ""},
      {":link reftype=hd res=10.x\n", ":link reftype=hd res=10.x\n", ""},
      {":link  reftype=hd refid=x.\n", ":link  reftype=hd refid=x.\n", ""},
      {":link\n\nreftype=hd refid=x.\n", ":link\n\nreftype=hd refid=x.\n", ""},
  });
}

}  // namespace
