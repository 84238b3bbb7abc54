// common/tests/packet_test.cpp -- framing rules of the packet layer over a socket pair.
#include "common/packet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/tests/socket_pair.h"

namespace {

// Checks packet reading and writing against hand-built bytes, so that an error made alike in both
// directions cannot hide. The tests write a length prefix and payload to one end and call
// readPacket on the other, or compare the raw bytes writePacket sent. formatPacket and readPacket
// both leave their text in the shared wireBuf, so each payload must be checked before the next
// call replaces it.
std::string prefix(uint32_t len) {
  std::string p(4, '\0');
  // Lowest byte first: 32769 is 0x8001 and becomes 01 80 00 00.
  for (int i = 0; i < 4; ++i) p[i] = char((len >> (8 * i)) & 0xff);
  return p;
}

// Writes `bytes` from another thread so that large packets do not fill the socket buffer.
void feed(int fd, std::string bytes) {
  // The join holds feed back until all bytes are written or a write fails, so bytes that may
  // exceed the socket buffer need feed itself to run in a thread.
  std::thread([fd, bytes] {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return;
      off += size_t(n);
    }
  }).join();
}

TEST(PacketTest, SendsLengthLeastSignificantByteFirst) {
  SocketPair sp;
  formatPacket("-100:\n");
  ASSERT_EQ(0, writePacket(sp.a));
  unsigned char got[10] = {};
  ASSERT_EQ(10, read(sp.b, got, sizeof got));
  const unsigned char want[10] = {6, 0, 0, 0, '-', '1', '0', '0', ':', '\n'};
  EXPECT_EQ(0, memcmp(want, got, sizeof want));
}

TEST(PacketTest, AcceptsLargestPacketAndRefusesOneMore) {
  SocketPair sp;
  std::string body(MAX_PACKET, 'x');
  std::thread writer(feed, sp.a, prefix(MAX_PACKET) + body);
  EXPECT_EQ(MAX_PACKET, readPacket(sp.b));
  writer.join();
  EXPECT_EQ('\0', wireBuf.payload[MAX_PACKET]);
  EXPECT_EQ(body, std::string(wireBuf.payload));

  // Only the prefix is sent, so the refusal has to come from the length alone.
  feed(sp.a, prefix(MAX_PACKET + 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, readPacket(sp.b));
  EXPECT_EQ("Packet too large (32769)\n", testing::internal::GetCapturedStderr());
}

TEST(PacketTest, EmptyAndNegativeLengthsReadNoPayload) {
  SocketPair sp;
  feed(sp.a, prefix(0));
  EXPECT_EQ(0, readPacket(sp.b));
  EXPECT_STREQ("", wireBuf.payload);
  // As a signed 32-bit number 0x80000001 is negative; the "abc" after it must not reach the
  // payload.
  feed(sp.a, prefix(0x80000001u) + "abc");
  EXPECT_LT(readPacket(sp.b), 0);
  EXPECT_STREQ("", wireBuf.payload);
}

TEST(PacketTest, ReassemblesPrefixSentByteByByte) {
  SocketPair sp;
  std::thread writer([&] {
    std::string pkt = prefix(3) + "2:x";
    for (char c : pkt) {
      ASSERT_EQ(1, write(sp.a, &c, 1));
      usleep(2000);
    }
  });
  EXPECT_EQ(3, readPacket(sp.b));
  writer.join();
  EXPECT_STREQ("2:x", wireBuf.payload);
}

TEST(PacketTest, FailuresReturnMinusOne) {
  SocketPair sp;
  feed(sp.a, prefix(10) + "abc");  // peer closes in the middle of the payload
  // The bytes already written stay readable after the close, so the reader gets 3 of the 10
  // promised and then the end of the stream.
  close(sp.a);
  sp.a = -1;
  EXPECT_EQ(-1, readPacket(sp.b));
  // A send to a vanished peer fails without a broken-pipe signal ending the test.
  formatPacket("1:\n");
  EXPECT_EQ(-1, writePacket(sp.b));
}

TEST(PacketTest, StalledPeerIsGivenUpAfterTheBound) {
  SocketPair sp;
  setPacketTimeout(1);
  // This end stays open, so only the time bound can end the read.
  feed(sp.a, prefix(10) + "abc");
  EXPECT_EQ(-1, readPacket(sp.b));
  // The bound is set without naming a socket, so it is cleared here to keep it from later tests.
  setPacketTimeout(0);
}

TEST(PacketTest, FormattingIsCutToOnePacket) {
  std::string big(MAX_PACKET + 100, 'y');
  // The return value is the length after the cut, not the 100 characters more that were asked for.
  EXPECT_EQ(MAX_PACKET, formatPacket("%s", big.c_str()));
  EXPECT_EQ(size_t(MAX_PACKET), strlen(wireBuf.payload));
}

}  // namespace
