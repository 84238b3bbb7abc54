// tools/docweave/tests/stream_test.cpp -- the converter as a stream: the input buffer holds
// only the lookahead of the current token, and read, memory and write failures end the
// conversion with a one-line message (status 1 from the program).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tools/docweave/tests/convert_helper.h"
#include "tools/docweave/tests/run_docweave.h"

#if defined(__SANITIZE_ADDRESS__)
#define DOCWEAVE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOCWEAVE_UNDER_ASAN 1
#endif
#endif

namespace {

// A section of ordinary help text: every kind of tag, a link spread over three lines, a
// comment and a heading, each line well under 200 bytes.
std::string sampleSection(int n) {
  std::string id = std::to_string(n);
  return ".* section " + id + "\n:h2 res=" + id + ".Section " + id +
         "\n:p.Text with :hp2.bold:ehp2. words & <signs> \"quoted\" &colon. gr\xfc\xdf.\n"
         ":ul.\n:li.See :link\nreftype=hd\nrefid=s" +
         id +
         ".there:elink..\n:eul.\n"
         ":table cols='10 20' frame=box.\n:row.:c.a:c.b\n:etable.\n"
         ":xmp.\n  select * from t;\n:exmp.\n";
}

TEST(StreamTest, BufferHoldsOnlyTheLookahead) {
  std::string in;
  for (int n = 0; n < 2000; n++) in += sampleSection(n);
  in += std::string(1 << 20, 'w') + "\n";  // a long line that needs no lookahead
  Converted free = convertString(in);
  ASSERT_EQ(free.rc, 0) << free.error;
  Converted tight = convertString(in, 4096, /*bufferLimit=*/256);
  ASSERT_EQ(tight.rc, 0) << tight.error;
  EXPECT_TRUE(tight.out == free.out);
  EXPECT_EQ(tight.toc, free.toc);
}

// A token longer than the buffer may hold ends the conversion; what came before is written.
TEST(StreamTest, TokenLongerThanTheBufferFails) {
  std::string in = "before\n:table " + std::string(600, 'x') + ".\n";
  Converted got = convertString(in, 65536, /*bufferLimit=*/256);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.error, "cannot grow the input buffer beyond 256 bytes");
  EXPECT_EQ(got.out, "before\n");
}

TEST(StreamTest, ReadFailureStops) {
  Converted got = convertString("0123456789:p.more\n", 3, 0, /*failReadAfter=*/10);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.error, std::string("cannot read the input: ") + strerror(EIO));
  EXPECT_EQ(got.out, "0123456789");
}

TEST(StreamTest, WriteFailureStops) {
  std::string in;
  for (int n = 0; n < 500; n++) in += sampleSection(n);
  Converted got = convertString(in, 65536, 0, SIZE_MAX, /*failWriteAfter=*/1000);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.error, std::string("cannot write the document: ") + strerror(ENOSPC));
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// Both modes: the plain conversion and the complete page, which writes nothing on a failure
// to read.
const std::vector<std::vector<std::string>> kModes = {{}, {"--html-document"}};

TEST(StreamTest, ProgramReportsReadFailure) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
    TempDir dir("docweave");
    int in = ::open(dir.path().c_str(), O_RDONLY);  // reading a directory fails
    ASSERT_GE(in, 0);
    pid_t pid = startDocweave(in, dir.path() + "/out", dir.path() + "/err", 0, mode);
    ::close(in);
    DocweaveRun run = finishDocweave(pid, dir.path() + "/out", dir.path() + "/err");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isOneLine(run.err)) << run.err;
    EXPECT_EQ(run.err.rfind("docweave: cannot read the input: ", 0), 0u) << run.err;
  }
}

TEST(StreamTest, ProgramReportsWriteFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir("docweave");
  std::string in;
  for (int n = 0; n < 100; n++) in += sampleSection(n);
  std::string inPath = dir.path() + "/in.ipf";
  FILE* f = fopen(inPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(in.data(), 1, in.size(), f);
  fclose(f);
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
    int inFd = ::open(inPath.c_str(), O_RDONLY);
    pid_t pid = startDocweave(inFd, "/dev/full", dir.path() + "/err", 0, mode);
    ::close(inFd);
    DocweaveRun run = finishDocweave(pid, "/dev/full", dir.path() + "/err");
    EXPECT_EQ(run.status, 1);
    // Plain, the contents lines come first; the message is the last line.
    size_t last = run.err.rfind('\n', run.err.size() - 2);
    std::string message = run.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(message,
              std::string("docweave: cannot write the document: ") + strerror(ENOSPC) + "\n");
  }
}

// Writes `total` bytes made of `unit` repeated into fd, stopping early when the reader is gone.
void feed(int fd, const std::string& unit, size_t total) {
  size_t sent = 0;
  while (sent < total) {
    size_t at = sent % unit.size();
    ssize_t n = ::write(fd, unit.data() + at, unit.size() - at);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// A pipe whose ends docweave does not inherit, except the one made its standard input.
void makePipe(int fds[2]) { ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); }

// One line that keeps growing (a table tag whose end never comes) under a 512 MB address
// space: the buffer cannot grow and docweave ends with a message, not a crash.
TEST(StreamTest, ProgramReportsExhaustedMemory) {
#ifdef DOCWEAVE_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir("docweave");
  int fds[2];
  makePipe(fds);
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = startDocweave(fds[0], "/dev/null", dir.path() + "/err", rlim_t(512) << 20);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], ":table ", 7), 7);
  feed(fds[1], std::string(1 << 16, 'x'), size_t(4) << 30);
  ::close(fds[1]);
  DocweaveRun run = finishDocweave(pid, "/dev/null", dir.path() + "/err");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(isOneLine(run.err)) << run.err;
  EXPECT_EQ(run.err.rfind("docweave: out of memory", 0), 0u) << run.err;
}

// 64 MB of help text through a pipe: the program's peak memory stays far below the input.
TEST(StreamTest, ProgramMemoryStaysBounded) {
  std::string unit;
  for (int n = 0; n < 200; n++) unit += sampleSection(n);
  int fds[2];
  makePipe(fds);
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = startDocweave(fds[0], "/dev/null", "/dev/null");
  ::close(fds[0]);
  feed(fds[1], unit, size_t(64) << 20);
  long peakKb = peakRssKb(pid);  // read while docweave still waits for the end of its input
  ::close(fds[1]);
  DocweaveRun run = finishDocweave(pid, "/dev/null", "/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 32 * 1024) << "peak resident memory in KiB";
}

}  // namespace
