// common/tests/packet_stream_test.cpp -- the buffered stream hands out exactly the packets that
// readPacket reads from the same bytes, and gathered packets arrive whole and in order.
#include "common/packet_stream.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/packet.h"

namespace {

std::string framed(uint32_t len, const std::string& payload) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char((len >> (8 * i)) & 0xff);
  return bytes + payload;
}

// What a reader makes of `bytes` (written by another thread, then the end closed): each result
// with the payload it left, up to the first -1, and what it said on standard error.
template <typename Read>
std::vector<std::string> readAll(const std::string& bytes, Read read, std::string* said) {
  int fds[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  std::thread writer([&] {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(fds[0], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += (size_t)n;
    }
    close(fds[0]);
  });
  std::vector<std::string> got;
  testing::internal::CaptureStderr();
  for (;;) {
    int len = read(fds[1]);
    got.push_back(std::to_string(len) + ":" + wireBuf.payload);
    if (len == -1) break;
  }
  *said = testing::internal::GetCapturedStderr();
  writer.join();
  close(fds[1]);
  return got;
}

TEST(PacketStreamTest, HandsOutWhatReadPacketReads) {
  const std::string largest(MAX_PACKET, 'x');
  static const struct Case {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"plain", framed(3, "1:\n") + framed(6, "-100:\n")},
      {"empty payload", framed(0, "") + framed(2, "ok")},
      {"negative length", framed(0x80000001u, "") + framed(1, "z")},
      {"largest", framed(MAX_PACKET, largest) + framed(1, "y")},
      {"too large", framed(3, "abc") + framed(MAX_PACKET + 1, "rest")},
      {"cut in the payload", framed(10, "abc")},
      {"cut in the prefix", std::string("\x05\x00", 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string plainSaid, streamSaid;
    std::vector<std::string> plain = readAll(c.bytes, readPacket, &plainSaid);
    PacketStream stream = {};
    ASSERT_EQ(0, packetStreamInit(&stream));
    std::vector<std::string> buffered = readAll(
        c.bytes, [&](int sock) { return packetStreamRead(&stream, sock); }, &streamSaid);
    packetStreamFree(&stream);
    EXPECT_EQ(plain, buffered);
    EXPECT_EQ(plainSaid, streamSaid);
  }
}

TEST(PacketStreamTest, GatheredPacketsArriveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  const int kPackets = 3000;  // many flushes' worth, sizes up to nearly the largest packet
  auto payloadOf = [](int i) {
    return std::string((size_t)(i * 97) % MAX_PACKET, (char)('a' + i % 26));
  };
  std::string expected;
  for (int i = 0; i < kPackets; ++i) {
    std::string payload = payloadOf(i);
    expected += framed((uint32_t)payload.size(), payload);
  }
  // The peer reads raw bytes (wireBuf belongs to this thread).
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = read(fds[1], chunk, sizeof chunk)) > 0) received.append(chunk, (size_t)n);
  });
  PacketStream out = {};
  ASSERT_EQ(0, packetStreamInit(&out));
  for (int i = 0; i < kPackets; ++i) {
    formatPacket("%s", payloadOf(i).c_str());
    ASSERT_EQ(0, packetStreamQueue(&out, fds[0])) << i;
  }
  ASSERT_EQ(0, packetStreamFlush(&out, fds[0]));
  packetStreamFree(&out);
  close(fds[0]);
  reader.join();
  close(fds[1]);
  EXPECT_TRUE(expected == received) << received.size() << " bytes of " << expected.size();
}

}  // namespace
