// tools/docweave/tests/oracle_test.cpp -- the scanner against an independent oracle: every
// rule written as a regular expression, tried at each position, the longest match taken and
// the earlier rule kept on a tie. Random documents built from pieces of tags must cut into
// the same tokens, and the converter's output must not depend on how its input is chunked.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/docweave/ipf_rules.h"
#include "tools/docweave/tests/convert_helper.h"

// GCC 12 reports a false "may be used uninitialized" inside <regex> when built with the
// address sanitizer; the library's own code is not ours to change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace {

struct OracleRule {
  int number;
  bool lineStart;
  bool givesBack;  // the final newline is matched but not consumed
  const char* pattern;
};

const OracleRule kOracleRules[] = {
    {1, true, false, R"(\.br)"},
    {2, true, true, R"(\.\*[^\n]*\n)"},
    {3, false, false, R"(:artwork [^\n]*\.)"},
    {4, false, false, R"(:c\.)"},
    {5, true, true, R"(:h[1-6] [^\n]*\.[^\n]*\n)"},
    {6, false, false, R"(:hp[1-9]\.)"},
    {7, false, false, R"(:ehp[1-9]\.)"},
    {8, false, false, R"(:li\.)"},
    {9, false, false, R"(:lines align=left\.)"},
    {10, false, false, R"(:lines align=center\.)"},
    {11, false, false, R"(:lines align=right\.)"},
    {12, false, false, R"(:elines\.)"},
    {13, false, false, R"(:link[ \n]reftype=[0-9A-Za-z_`^\\\[\]]*[ \n]refid=[A-Za-z0-9_]*\.)"},
    {14, false, false, R"(:elink\.)"},
    {15, false, false, R"(:lm [^\n]*\.)"},
    {16, false, false, R"(:note\.)"},
    {17, false, false, R"(:ol\.)"},
    {18, false, false, R"(:eol\.)"},
    {19, false, false, R"(:p\.)"},
    {20, false, false, R"(:row\.)"},
    {21, false, false, R"(:table [^\n]* frame=box\.)"},
    {22, false, false, R"(:table [^\n]*\.)"},
    {23, false, false, R"(:etable\.)"},
    {24, false, false, R"(:ul\.)"},
    {25, false, false, R"(:eul\.)"},
    {26, false, false, R"(:xmp\.)"},
    {27, false, false, R"(:exmp\.)"},
    {28, false, true, R"(:title\.[^\n]*\n)"},
    {29, false, true, R"(:docprof[^\n]*\n)"},
    {30, false, false, R"(:userdoc\.)"},
    {31, false, false, R"(:euserdoc\.)"},
    {32, false, false, R"(&[AOU]e\.)"},
    {33, false, false, R"(&[aou]e\.)"},
    {34, false, false, R"(&amp\.)"},
    {35, false, false, R"(&Beta\.)"},
    {36, false, false, R"(&colon\.)"},
    {37, false, false, R"(")"},
    {38, false, false, R"(&)"},
    {39, false, false, R"(<)"},
    {40, false, false, R"(>)"},
    {41, false, false, R"([^\n])"},
    {42, false, false, R"(\n)"},
};

struct Tok {
  int rule;
  size_t length;
  size_t consumed;
  bool operator==(const Tok& o) const {
    return rule == o.rule && length == o.length && consumed == o.consumed;
  }
};

std::string describe(const std::vector<Tok>& toks) {
  std::string s;
  for (const Tok& t : toks) {
    s += std::to_string(t.rule) + "/" + std::to_string(t.length) + "/" +
         std::to_string(t.consumed) + " ";
  }
  return s;
}

std::vector<Tok> oracleTokens(const std::string& in) {
  static const std::vector<std::regex> kCompiled = [] {
    std::vector<std::regex> v;
    for (const OracleRule& r : kOracleRules) v.emplace_back(r.pattern);
    return v;
  }();
  std::vector<Tok> toks;
  bool lineStart = true;
  for (size_t at = 0; at < in.size();) {
    Tok best = {0, 0, 0};
    for (size_t r = 0; r < kCompiled.size(); r++) {
      const OracleRule& rule = kOracleRules[r];
      if (rule.lineStart && !lineStart) continue;
      std::smatch m;
      if (std::regex_search(in.begin() + long(at), in.end(), m, kCompiled[r],
                            std::regex_constants::match_continuous)) {
        size_t len = size_t(m.length(0));
        if (len > best.length) best = {rule.number, len, rule.givesBack ? len - 1 : len};
      }
    }
    if (best.rule == 0) return toks;  // cannot happen: rules 41 and 42 cover every byte
    toks.push_back(best);
    at += best.consumed;
    lineStart = in[at - 1] == '\n';
  }
  return toks;
}

// The scanner's tokens, one matchToken call per position (no plain-text shortcut).
std::vector<Tok> scannerTokens(const std::string& in, size_t chunk) {
  StringSource src = {&in, 0, chunk, SIZE_MAX};
  IpfScanner s = {};
  s.atLineStart = true;
  std::vector<Tok> toks;
  if (windowOpen(&s.window, IpfSource{readString, &src}, 0) < 0) return toks;
  while (windowFill(&s.window, 1) > 0) {
    IpfToken tok;
    if (matchToken(&s, &tok) < 0) break;
    toks.push_back({tok.rule->number, tok.length, tok.consumed});
    s.atLineStart = windowText(&s.window)[tok.consumed - 1] == '\n';
    windowConsume(&s.window, tok.consumed);
  }
  windowClose(&s.window);
  return toks;
}

// A random document from pieces of tags, so that most rules match somewhere, many almost
// match, and tags meet across newlines.
std::string randomDocument(std::mt19937* rng) {
  static const char* const kPieces[] = {
      ":h1 ",
      ":h",
      "2",
      "7",
      " ",
      "res=12",
      "id=a",
      ".",
      ".",
      "\n",
      "\n",
      ":link",
      " ",
      "reftype=hd",
      "reftype=",
      "refid=",
      "x_1",
      "-",
      ":table ",
      " frame=box.",
      "frame=box.",
      ":artwork ",
      "name=",
      "'",
      "\\",
      "pic.bmp",
      ":hp",
      ":ehp",
      "1",
      "9",
      "0",
      "&",
      "Ae.",
      "oe.",
      "amp.",
      "Beta.",
      "colon.",
      ".*",
      ".br",
      ":title.",
      ":docprof",
      ":lm ",
      ":lines",
      " align=left.",
      ":elines.",
      ":elink.",
      ":p.",
      ":li.",
      ":c.",
      "x",
      "Text",
      "\xfc",
      "<",
      ">",
      "\"",
      ":",
      "`^[]",
      // Whole tags, so that the longer rules match often enough.
      ":link reftype=hd refid=s1.",
      ":link\nreftype=fn\nrefid=.",
      ":link reftype=a[1] refid=b",
      ":hp2.",
      ":ehp9.",
      ":hp5.",
      "\n:h3 id=x.Title\n",
      "\n:h6 .T",
      "&ae.",
      "&Ue.",
      "&ee.",
      "\n.* note",
      "\n.br",
      ":artwork name='a\\b.bmp' align=left.",
      ":lm margin=1.",
      ":table cols='1 2'",
      ":title.T",
      ":docprof toc=12.",
      ":note.",
      ":row.",
      ":etable.",
  };
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::uniform_int_distribution<int> count(1, 60);
  std::string doc;
  for (int n = count(*rng); n > 0; n--) doc += kPieces[pick(*rng)];
  return doc;
}

TEST(OracleTest, TokensMatchTheOracle) {
  std::mt19937 rng(20240601);
  int seen[RULE_COUNT + 1] = {};
  for (int round = 0; round < 400; round++) {
    std::string doc = randomDocument(&rng);
    SCOPED_TRACE("document: " + doc);
    std::vector<Tok> want = oracleTokens(doc);
    std::vector<Tok> got = scannerTokens(doc, round % 2 == 0 ? 1 : 65536);
    ASSERT_TRUE(got == want) << "want " << describe(want) << "\ngot  " << describe(got);
    for (const Tok& t : want) seen[t.rule]++;
  }
  // The documents reach every rule whose match is more than a fixed text.
  for (int rule : {1, 2, 3, 5, 6, 7, 13, 15, 21, 22, 28, 29, 32, 33, 38, 41, 42}) {
    EXPECT_GT(seen[rule], 0) << "rule " << rule << " never matched";
  }
}

TEST(OracleTest, ChunkingDoesNotChangeOutput) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    std::string doc = randomDocument(&rng) + randomDocument(&rng);
    SCOPED_TRACE("document: " + doc);
    Converted whole = convertString(doc);
    ASSERT_EQ(whole.rc, 0);
    for (size_t chunk : {size_t(1), size_t(3)}) {
      Converted cut = convertString(doc, chunk, /*bufferLimit=*/4096);
      ASSERT_EQ(cut.rc, 0) << cut.error;
      EXPECT_EQ(cut.out, whole.out);
      EXPECT_EQ(cut.toc, whole.toc);
    }
  }
}

}  // namespace
