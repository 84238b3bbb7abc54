// server/base/tests/tracked_alloc_test.cpp -- records, hold-back, double release, leak report.
#include "server/base/tracked_alloc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "server/base/debug.h"
#include "tests/support/child_output.h"

namespace {

TEST(TrackedAllocTest, UntrackedBlocksAreZeroFilledAndReleasedSilently) {
  ChildResult r = runInChild([] {
    // With the malloc level off the release goes straight to the heap, and the exact match on the
    // output shows that neither call logged a line.
    debugMask = DEBUG_ERROR;
    unsigned char* p = (unsigned char*)NORV_MALLOC(64);
    int sum = 0;
    // Unsigned bytes can't cancel each other out, so the sum is 0 only when all 64 are.
    for (int i = 0; i < 64; ++i) sum += p[i];
    NORV_FREE(p);
    printf("sum=%d", sum);
  });
  EXPECT_EQ("sum=0", r.out);
}

TEST(TrackedAllocTest, HugeRequestIsRefused) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    // 1000001 is the smallest size refused, since the check is for more than TRACKED_ALLOC_LIMIT.
    // Both entry points are tried, with and without the zero fill.
    void* p = trackedMalloc(TRACKED_ALLOC_LIMIT + 1, "big.cpp", 8);
    void* q = trackedMallocRaw(TRACKED_ALLOC_LIMIT + 1, "raw.cpp", 9);
    printf("%s", p == nullptr && q == nullptr ? "refused" : "given");
    printf("--\n");
    reportLeaks(BLOCK_MALLOC);  // nothing was recorded
  });
  EXPECT_EQ(
      "[norvd] Allocating 1000001 bytes at 0 (big.cpp:8)\n[norvd] Huge malloc trapped!\n"
      "[norvd] Allocating 1000001 bytes at 0 (raw.cpp:9)\n[norvd] Huge malloc trapped!\n"
      "refused--\n[norvd] Found 0 leaked blocks of which 0 where malloc() blocks\n",
      r.out);
}

TEST(TrackedAllocTest, LogLinesCarryFullUpperCaseAddresses) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    // The paths carry directories on purpose: the log is expected to show only what follows the
    // last slash.
    void* p = trackedMalloc(12, "dir/query.cpp", 42);
    trackedFree(p, "/abs/exec.cpp", 7);
  });
  std::smatch m;
  std::regex want(
      "\\[norvd\\] Allocating 12 bytes at ([0-9A-F]+) \\(query.cpp:42\\)\n"
      "\\[norvd\\] Freeing address ([0-9A-F]+) \\(exec.cpp:7\\)\n");
  // The pattern has to cover the whole output, so an extra line fails as well. The two groups hold
  // the address as allocated and as freed.
  ASSERT_TRUE(std::regex_match(r.out, m, want)) << r.out;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_GT(m[1].length(), 8);  // a 64-bit heap address is not cut to 32 bits
}

TEST(TrackedAllocTest, SecondReleaseWithinHoldBackAborts) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    void* p = trackedMalloc(10, "a.cpp", 1);
    trackedFree(p, "b.cpp", 2);
    // A released record ages by one with each later release. These 499 bring p to 499 and the
    // release below makes it 500, which is not yet above HOLD_BACK_RELEASES, so this is the last
    // release at which the record is still there to be recognised.
    for (int i = 0; i < 499; ++i) trackedFree(trackedMalloc(1, "c.cpp", 3), "c.cpp", 4);
    trackedFree(p, "d.cpp", 5);
  });
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(SIGABRT, WTERMSIG(r.status));
  // The error report is the last thing printed before the abort, after the log lines of all the
  // earlier calls. The spelling is the one dropBlock prints, so the two must change together.
  std::string tail = r.out.substr(r.out.rfind("[norvd] Error: Muliple"));
  // The report names b.cpp:2, the first release; the second, at d.cpp:5, aborts without touching
  // the record.
  std::regex want(
      "\\[norvd\\] Error: Muliple deallocation\n\\[norvd\\] \t10 bytes at [0-9A-F]+\n"
      "\\[norvd\\] \tAllocated at a.cpp:1\n\\[norvd\\] \tDeallocated at b.cpp:2\n");
  EXPECT_TRUE(std::regex_match(tail, want)) << tail;
}

TEST(TrackedAllocTest, HeldBackBlockIsReturnedAfterFiveHundredReleases) {
  // The newest record of the list is the one whose hold-back ends; the list stays intact and a
  // later release of it is then an unknown block, not a double release.
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    // One more than the hold-back: the 501st release after p's own brings its age to 501, above
    // 500, and only then is the block freed and its record unlinked.
    void* spare[501];
    for (void*& s : spare) s = trackedMalloc(1, "s.cpp", 1);
    void* p = trackedMalloc(10, "a.cpp", 1);
    trackedFree(p, "b.cpp", 2);
    for (void* s : spare) trackedFree(s, "s.cpp", 2);
    fflush(stdout);
    debugMask = 0;
    printf("--\n");
    debugMask = DEBUG_MALLOC;
    reportLeaks(BLOCK_MALLOC);
  });
  // A normal exit shows that none of these releases was taken for a double one.
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_NE(std::string::npos, r.out.find("--\n[norvd] Found 0 leaked blocks of which 0 where "
                                          "malloc() blocks\n"));
}

TEST(TrackedAllocTest, LeakReportListsLiveBlocksOfTheKind) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    void* a = trackedMalloc(3, "x.cpp", 10);
    trackedMalloc(5, "y.cpp", 20);
    trackedMalloc(7, "z.cpp", 30);
    trackedFree(a, "x.cpp", 11);
    trackedFree((void*)0x1234, "w.cpp", 1);  // never allocated: reported, nothing released
    debugMask = 0;
    printf("--\n");
    debugMask = DEBUG_MALLOC;
    reportLeaks(BLOCK_MALLOC);
    // The first count takes in live blocks of every kind, so this report still says 2 while
    // listing none of its own.
    reportLeaks(BLOCK_MMAP);
  });
  std::string report = r.out.substr(r.out.find("--\n") + 3);
  // The list is newest first, so z.cpp comes before y.cpp. The block from x.cpp is released and
  // therefore left out, although its record is still held back.
  std::regex want(
      "\\[norvd\\] malloc\\(\\) leak :-\n\\[norvd\\] \t7 bytes at [0-9A-F]+\n"
      "\\[norvd\\] \tBlock created at z.cpp:30\n\n"
      "\\[norvd\\] malloc\\(\\) leak :-\n\\[norvd\\] \t5 bytes at [0-9A-F]+\n"
      "\\[norvd\\] \tBlock created at y.cpp:20\n\n"
      "\\[norvd\\] Found 2 leaked blocks of which 2 where malloc\\(\\) blocks\n"
      "\\[norvd\\] Found 2 leaked blocks of which 0 where mmap\\(\\) blocks\n");
  EXPECT_TRUE(std::regex_match(report, want)) << report;
  // This line was printed before the marker, so the whole output is searched and not just the
  // report.
  EXPECT_NE(std::string::npos, r.out.find("[norvd] Error : drop of unknown memory block (1234)\n"));
}

// Threads allocating and releasing at once: every record is kept, the report counts exactly the
// blocks left live, and no log line is torn by another thread's.
TEST(TrackedAllocTest, ThreadsAtOnceKeepTheReportExact) {
  ChildResult r = runInChild([] {
    debugMask = DEBUG_MALLOC;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        // Left live on purpose: one block from each of the 4 threads makes up the count expected
        // below.
        void* kept = trackedMalloc(9, "t.cpp", 1);
        // The threads make 4 * 300 = 1200 releases, well past the hold-back of 500, so old records
        // are unlinked while other threads are adding new ones.
        for (int i = 0; i < 300; ++i) trackedFree(trackedMalloc(4, "t.cpp", 2), "t.cpp", 3);
        (void)kept;
      });
    }
    // The report has to wait for every thread, or it could count a block caught between its
    // allocation and its release.
    for (std::thread& thread : threads) thread.join();
    reportLeaks(BLOCK_MALLOC);
  });
  std::istringstream lines(r.out);
  std::string line;
  // The empty alternative at the end admits the blank line that closes each leak entry.
  std::regex logLine(
      "\\[norvd\\] (Allocating [49] bytes at [0-9A-F]+ \\(t.cpp:[12]\\)|Freeing address "
      "[0-9A-F]+ \\(t.cpp:3\\)|malloc\\(\\) leak :-|\t9 bytes at [0-9A-F]+|\tBlock created at "
      "t.cpp:1|Found 4 leaked blocks of which 4 where malloc\\(\\) blocks)|");
  while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, logLine)) << line;
  EXPECT_NE(std::string::npos,
            r.out.find("Found 4 leaked blocks of which 4 where malloc() blocks"));
}

}  // namespace
