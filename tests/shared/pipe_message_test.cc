/*
 * Covers the framing of messages on a local socket: a 16-byte header of id, type, param and
 * length, then as many payload bytes as length says. The header codec is checked alone first. The
 * socket tests then write into one end of a connected pair and read from the other, all on one
 * thread, so whatever a read needs must be written, or the writer closed, beforehand. The last
 * test adds CPipeMessageReader, which may take in more than the message it returns.
 */
#include "shared/pipe_message.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(PipeMessageTest, HeaderIsFourLittleEndianWords) {
  uint8_t out[kPipeHeaderSize];
  EncodePipeHeader({0, kMsgQuit, 0, 0}, out);
  EXPECT_EQ(Bytes(out, 16), std::string("\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0", 16));

  EncodePipeHeader({0x04030201, 0x80001003u, 0xA0B0C0D0u, 0x12345678}, out);
  // Every byte differs within its word, so a wrong byte order or a swapped word shows. The literal
  // is split into pieces per word, and its length is given because of the zero byte inside.
  EXPECT_EQ(Bytes(out, 16), std::string("\x01\x02\x03\x04"
                                        "\x03\x10\x00\x80"
                                        "\xD0\xC0\xB0\xA0"
                                        "\x78\x56\x34\x12",
                                        16));
  PipeMessageHeader back = DecodePipeHeader(out);
  EXPECT_EQ(back.id, 0x04030201u);
  EXPECT_EQ(back.type, 0x80001003u);
  EXPECT_EQ(back.param, 0xA0B0C0D0u);
  EXPECT_EQ(back.length, 0x12345678u);
}

class PipeMessageSocketTest : public testing::Test {
 protected:
  // The listener must exist before the connect, and the connect must succeed while the accept is
  // still to come, as one thread does both. A failed ASSERT here makes gtest skip the test body.
  // The listener ends with this method, while the two sockets live on.
  void SetUp() override {
    const std::string path = tmp_.Path("s");
    CLocalListener listener;
    ASSERT_TRUE(listener.Listen(path));
    ASSERT_TRUE(ConnectLocal(path, GetCurrentProcessId(), &writer_));
    ASSERT_TRUE(listener.AcceptFrom(GetCurrentProcessId(), 1000, nullptr, &reader_));
  }

  std::string ReadRaw(size_t n) {
    std::string s(n, '\0');
    EXPECT_TRUE(reader_.ReadExact(s.data(), n));
    return s;
  }

  // Declared first and so destroyed last, after both sockets are closed.
  test::CTempFolder tmp_;
  CLocalSocket writer_;
  CLocalSocket reader_;
};

TEST_F(PipeMessageSocketTest, WriteThenReadWholeMessages) {
  ASSERT_TRUE(WritePipeMessage(writer_, 7, kMsgTextReply, 0, ">OK", 3));
  ASSERT_TRUE(WritePipeMessage(writer_, 8, kMsgError, 0, nullptr, 0));
  // An empty payload is a bare header with length 0.
  EXPECT_EQ(ReadRaw(19), std::string("\x07\0\0\0\x01\0\x01\0\0\0\0\0\x03\0\0\0>OK", 19));
  PipeMessageHeader header;
  std::string payload = "stale";
  ASSERT_TRUE(ReadPipeMessage(reader_, &header, &payload));
  EXPECT_EQ(header.id, 8u);
  EXPECT_EQ(header.type, kMsgError);
  EXPECT_EQ(header.length, 0u);
  EXPECT_EQ(payload, "");
}

TEST_F(PipeMessageSocketTest, OversizedLengthFailsBeforeAnyPayloadIsAwaited) {
  uint8_t head[kPipeHeaderSize];
  EncodePipeHeader({1, 0x1102, 5, 20}, head);
  ASSERT_TRUE(writer_.WriteAll(head, sizeof(head)));
  // No payload follows and the writer stays: a reader that waited for the
  // bytes would hang here.
  PipeMessageHeader header;
  std::string payload;
  // The limit of 19 is one below the announced 20, so the header alone must decide.
  EXPECT_FALSE(ReadPipeMessage(reader_, &header, &payload, 19));
}

TEST_F(PipeMessageSocketTest, CutShortPayloadFails) {
  uint8_t head[kPipeHeaderSize];
  EncodePipeHeader({1, 0x1102, 5, 20}, head);
  ASSERT_TRUE(writer_.WriteAll(head, sizeof(head)));
  ASSERT_TRUE(writer_.WriteAll("0123456789", 10));
  // Without the close, the reader would go on waiting for the ten missing bytes; the end of the
  // stream turns the wait into a failure.
  writer_.Close();
  PipeMessageHeader header;
  std::string payload;
  EXPECT_FALSE(ReadPipeMessage(reader_, &header, &payload));
}

// The buffered reader tells whether the next message came whole with what
// it read already (a burst), and never counts a message cut short as one.
TEST_F(PipeMessageSocketTest, BufferedReaderSeesWholeMessagesBehindTheOneRead) {
  std::string bytes;
  // The length is passed apart from the text, so a header can promise more than is appended.
  auto append = [&bytes](uint32_t id, const std::string& text, size_t length) {
    uint8_t head[kPipeHeaderSize];
    EncodePipeHeader({id, kMsgTextReply, 0, static_cast<uint32_t>(length)}, head);
    bytes.append(reinterpret_cast<const char*>(head), sizeof(head));
    bytes += text;
  };
  append(1, ">OK", 3);
  append(2, "", 0);
  append(3, "ab", 5);  // three of its bytes come later
  ASSERT_TRUE(writer_.WriteAll(bytes.data(), bytes.size()));
  CPipeMessageReader reader(&reader_);
  // All 53 bytes are already sent, but the reader has taken none of them: the question concerns
  // its own buffer, not the socket.
  EXPECT_FALSE(reader.HasBufferedMessage());
  PipeMessageHeader header;
  std::string payload;
  const struct {
    uint32_t id;
    const char* payload;
    bool whole_one_behind;
  } steps[] = {{1, ">OK", true}, {2, "", false}};
  for (const auto& step : steps) {
    ASSERT_TRUE(reader.Read(&header, &payload));
    EXPECT_EQ(header.id, step.id);
    EXPECT_EQ(payload, step.payload);
    // Behind message 1 stands the bare header of message 2, which is whole at length 0. Behind
    // message 2 there are a header and only 2 of its 5 payload bytes.
    EXPECT_EQ(reader.HasBufferedMessage(), step.whole_one_behind) << step.id;
  }
  ASSERT_TRUE(writer_.WriteAll("cde", 3));
  // Has to join the "ab" sent with the burst to the "cde" that came later.
  ASSERT_TRUE(reader.Read(&header, &payload));
  EXPECT_EQ(header.id, 3u);
  EXPECT_EQ(payload, "abcde");
  EXPECT_FALSE(reader.HasBufferedMessage());
}

}  // namespace
}  // namespace vorn
