// common/tests/conn_buffers_test.cpp -- a connection's input buffer under readPacket's rules
// however the bytes arrive, and its output queue's order and failure over a socket pair.
#include "common/conn_buffers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "common/tests/socket_pair.h"

namespace {

std::string packet(const std::string& payload, uint32_t len) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; ++i) p[i] = char((len >> (8 * i)) & 0xff);
  return p + payload;
}
std::string packet(const std::string& payload) { return packet(payload, uint32_t(payload.size())); }

// The lengths take() gives for `chunks` written one after the other, with the payload text of
// each whole packet appended to *texts; `closeAfter` closes the writing side after the chunks.
std::vector<int> takeAll(const std::vector<std::string>& chunks, bool closeAfter,
                         std::vector<std::string>* texts) {
  SocketPair pair(SOCK_NONBLOCK);  // the test's own reads and writes never wait
  PacketInput in;
  std::vector<int> lengths;
  auto drain = [&] {
    while (in.ready()) {
      int len = in.take();
      lengths.push_back(len);
      if (len < 0) break;
      texts->push_back(wireBuf.payload);
    }
  };
  for (const std::string& chunk : chunks) {
    EXPECT_EQ(ssize_t(chunk.size()), write(pair.b, chunk.data(), chunk.size()));
    in.fill(pair.a);
    drain();
  }
  if (closeAfter) {
    close(pair.b);
    pair.b = -1;
    in.fill(pair.a);
    drain();
  }
  return lengths;
}

TEST(PacketInputTest, PacketsComeOutWholeAndInOrderHoweverTheBytesArrive) {
  std::string two = packet("2:shop\n") + packet("0:\n");
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool closeAfter;
    std::vector<int> lengths;
    std::vector<std::string> texts;
  } cases[] = {
      {"one write", {packet("2:shop\n")}, false, {7}, {"2:shop\n"}},
      {"prefix split",
       {two.substr(0, 1), two.substr(1, 2), two.substr(3)},
       false,
       {7, 3},
       {"2:shop\n", "0:\n"}},
      {"payload split",
       {two.substr(0, 6), two.substr(6, 9), two.substr(15)},
       false,
       {7, 3},
       {"2:shop\n", "0:\n"}},
      {"empty packet", {packet("")}, false, {0}, {""}},
      {"largest packet",
       {packet(std::string(MAX_PACKET, 'x'))},
       false,
       {MAX_PACKET},
       {std::string(MAX_PACKET, 'x')}},
      {"peer closes after a packet", {packet("0:\n")}, true, {3, -1}, {"0:\n"}},
      {"peer closes mid-packet", {two.substr(0, 9)}, true, {-1}, {}},
      {"peer closes before anything", {}, true, {-1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(c.lengths, takeAll(c.chunks, c.closeAfter, &texts)) << c.what;
    EXPECT_EQ(c.texts, texts) << c.what;
  }
}

TEST(PacketInputTest, RefusedAndNegativeLengthsAnswerAtOnce) {
  // A refused length is known from its prefix alone; the rest never needs to arrive.
  std::vector<std::string> texts;
  testing::internal::CaptureStderr();
  EXPECT_EQ(std::vector<int>{-1}, takeAll({packet("", MAX_PACKET + 1)}, false, &texts));
  EXPECT_EQ("Packet too large (32769)\n", testing::internal::GetCapturedStderr());
  // A length with its top bit set comes back negative with an empty payload, like readPacket.
  std::vector<int> lengths = takeAll({packet("", 0xfffffffeu)}, false, &texts);
  ASSERT_EQ(1u, lengths.size());
  EXPECT_EQ(-2, lengths[0]);
  EXPECT_EQ("", std::string(wireBuf.payload));
}

TEST(PacketInputTest, ABurstIsTakenPacketByPacket) {
  SocketPair pair(SOCK_NONBLOCK);
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += packet("0:\n");
  ASSERT_EQ(ssize_t(burst.size()), write(pair.b, burst.data(), burst.size()));
  PacketInput in;
  int served = 0;
  for (;;) {
    in.fill(pair.a);
    if (!in.ready()) break;
    ASSERT_EQ(3, in.take());
    ++served;
  }
  EXPECT_EQ(1000, served);
  EXPECT_FALSE(in.partial());
}

TEST(PacketOutputTest, QueuedBytesLeaveInOrderAsTheSocketTakesThem) {
  SocketPair pair(SOCK_NONBLOCK);
  int small = 4096;
  setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string sent;
  PacketOutput out;
  for (int i = 0; i < 3000; ++i) {
    std::string p = packet(std::to_string(i) + ":" + std::string(size_t(i % 97), 'r') + "\n");
    out.append(reinterpret_cast<const unsigned char*>(p.data()), p.size());
    sent += p;
  }
  EXPECT_EQ(sent.size(), out.size());
  std::string received;
  char buf[8192];
  for (int rounds = 0; !out.empty() && rounds < 100000; ++rounds) {
    bool progressed = false;
    ASSERT_NE(PacketOutput::FLUSH_FAILED, out.flush(pair.a, &progressed));
    ssize_t n;
    while ((n = read(pair.b, buf, sizeof buf)) > 0) received.append(buf, size_t(n));
  }
  ssize_t n;
  while ((n = read(pair.b, buf, sizeof buf)) > 0) received.append(buf, size_t(n));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";

  // A peer that is gone makes the flush fail instead of spinning.
  out.append(reinterpret_cast<const unsigned char*>("abcd"), 4);
  close(pair.b);
  pair.b = -1;
  bool progressed = true;
  EXPECT_EQ(PacketOutput::FLUSH_FAILED, out.flush(pair.a, &progressed));
  EXPECT_FALSE(progressed);
}

}  // namespace
