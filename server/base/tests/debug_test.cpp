// server/base/tests/debug_test.cpp -- level names, banner, printer mask and trace indentation.
#include "server/base/debug.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "server/base/settings.h"
#include "tests/support/child_output.h"

namespace {

// Checks what the debug module prints by running each case in a forked child and comparing the
// child's whole standard output. The environment, the settings snapshot and debugMask are changed
// only inside the child, so no case can disturb the next. The level tests set the variables, then
// call loadSettings and loadDebugLevels in that order; the print and trace tests set debugMask
// directly. HEAD and TAIL need RULE to be built first, which their order here ensures.
const std::string RULE = "\n" + std::string(55, '-') + "\n";
std::string head(const char* variable) {
  return RULE + variable + " found.  norvd started with the following :-\n\n";
}
const std::string HEAD = head("NORV_DEBUG");
const std::string TAIL = RULE + "\n";

TEST(DebugLevelsTest, NamesFromTheEnvironment) {
  // "::key::key:bogus:access" sets two bits, 0x104, though key is printed twice; the empty parts
  // and bogus print nothing. "General" shows that case matters, and "proctitle" is announced
  // without setting a bit.
  static const struct {
    const char* value;
    int mask;
    const char* lines;
  } kCases[] = {
      {"general:trace", 0x30, "Debug level : general\nDebug level : trace\n"},
      {"General", 0, ""},
      {"", 0, ""},
      {"proctitle", 0, "Debug level : proctitle\n"},
      {"::key::key:bogus:access", 0x104,
       "Debug level : key\nDebug level : key\nDebug level : access\n"},
      {"cache:query:error:malloc:mmap", 0xcb,
       "Debug level : cache\nDebug level : query\nDebug level : error\nDebug level : malloc\n"
       "Debug level : mmap\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    ChildResult r = runInChild([&] {
      setenv("NORV_DEBUG", c.value, 1);
      // Has to follow setenv, since a snapshot taken earlier would still be used.
      loadSettings();
      loadDebugLevels();
      printf("mask=%d", debugMask);
    });
    EXPECT_EQ(HEAD + c.lines + TAIL + "mask=" + std::to_string(c.mask), r.out);
  }
}

// NORV_DEBUG is read when it is set, even empty; the older TALBREN_DEBUG only when it is unset.
// The banner names the variable read.
TEST(DebugLevelsTest, WhichVariableIsRead) {
  // In out, the part before "|" is the variable the banner names and the rest the level lines;
  // without a "|" nothing at all may be printed.
  static const struct {
    const char* norv;     // nullptr: unset
    const char* talbren;  // nullptr: unset
    const char* out;
  } kCases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "key", "TALBREN_DEBUG|Debug level : key\n"},
      {"error", "key", "NORV_DEBUG|Debug level : error\n"},
      {"", "key", "NORV_DEBUG|"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.norv ? c.norv : "-") + " / " + (c.talbren ? c.talbren : "-"));
    ChildResult r = runInChild([&] {
      // Clears what the test run itself may have inherited.
      unsetenv("NORV_DEBUG");
      unsetenv("TALBREN_DEBUG");
      if (c.norv != nullptr) setenv("NORV_DEBUG", c.norv, 1);
      if (c.talbren != nullptr) setenv("TALBREN_DEBUG", c.talbren, 1);
      loadSettings();
      loadDebugLevels();
    });
    std::string want = c.out;
    size_t bar = want.find('|');
    if (bar != std::string::npos) {
      want = head(want.substr(0, bar).c_str()) + want.substr(bar + 1) + TAIL;
    }
    EXPECT_EQ(want, r.out);
  }
}

TEST(DebugPrintTest, PrintsOnlyForMatchingLevels) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_ERROR;
    debugPrint(DEBUG_GENERAL, "general\n");
    debugPrint(DEBUG_ERROR, "error %d\n", 7);
    // 0xffff shares the error bit with the mask, and one common bit is enough.
    debugPrint(0xffff, "any\n");
    printf("%d%d", debugEnabled(DEBUG_ERROR), debugEnabled(DEBUG_KEY));
  });
  EXPECT_EQ("[norvd] error 7\n[norvd] any\n10", r.out);
}

TEST(TraceTest, NestedCallsIndentAndPair) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_TRACE;
    {
      // Its exit line is printed when the block closes, after the two traceCall lines, and the
      // calls below start again without indentation.
      TraceScope outer("norvDelete()");
      { TraceScope inner("readRow()"); }
      traceCall(TRACE_ENTER, "100%% literal? no: %s", "formatted");
      traceCall(TRACE_EXIT, "keep %d", 5);
    }
    traceCall(TRACE_ENTER, "a %% b");  // formatted because it holds "%"
    traceCall(TRACE_EXIT, "plain text");
  });
  EXPECT_EQ(
      "[norvd] --> norvDelete()\n"
      "[norvd]   --> readRow()\n"
      "[norvd]   <-- readRow()\n"
      "[norvd]   --> 100% literal? no: formatted\n"
      "[norvd]   <-- keep 5\n"
      "[norvd] <-- norvDelete()\n"
      "[norvd] --> a % b\n"
      "[norvd] <-- plain text\n",
      r.out);
}

TEST(DebugPrintTest, LongMessagesAreCut) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_GENERAL;
    std::string big(5000, 'z');
    debugPrint(DEBUG_GENERAL, "%s", big.c_str());
  });
  // The cut counts the message alone; the prefix comes on top.
  EXPECT_EQ("[norvd] " + std::string(DEBUG_LINE_MAX - 1, 'z'), r.out);
}

}  // namespace
