/*
 * Frames messages on a local socket and takes them apart again. The writers build the 16-byte
 * header on the stack and pass it to the socket together with the payload. On the reading side,
 * ReadPipeMessage takes one message straight from the socket, while CPipeMessageReader reads ahead
 * into a fixed buffer and serves messages from there. Bytes read ahead exist only in that buffer,
 * so the two ways must not be mixed on one socket.
 */
#include "shared/pipe_message.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/local_pipe.h"

namespace vorn {

namespace {

void PutU32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

void EncodePipeHeader(const PipeMessageHeader& header, uint8_t* out) {
  PutU32(out, header.id);
  PutU32(out + 4, header.type);
  PutU32(out + 8, header.param);
  PutU32(out + 12, header.length);
}

PipeMessageHeader DecodePipeHeader(const uint8_t* in) {
  PipeMessageHeader header;
  header.id = GetU32(in);
  header.type = GetU32(in + 4);
  header.param = GetU32(in + 8);
  header.length = GetU32(in + 12);
  return header;
}

bool WritePipeMessage(CLocalSocket& socket, uint32_t id, uint32_t type, uint32_t param,
                      const void* payload, size_t size) {
  // A larger size would be cut by the cast, and the header would announce fewer bytes than follow.
  if (size > 0xFFFFFFFFu) return false;
  uint8_t head[kPipeHeaderSize];
  EncodePipeHeader({id, type, param, static_cast<uint32_t>(size)}, head);
  return socket.WriteAll2(head, sizeof(head), payload, size);
}

bool WritePipeMessageNow(CLocalSocket& socket, uint32_t id, uint32_t type, uint32_t param,
                         const void* payload, size_t size, std::string* rest) {
  if (size > 0xFFFFFFFFu) return false;
  uint8_t head[kPipeHeaderSize];
  EncodePipeHeader({id, type, param, static_cast<uint32_t>(size)}, head);
  size_t sent = 0;
  if (!socket.WriteNow2(head, sizeof(head), payload, size, &sent)) return false;
  // sent counts header and payload together. With a 100-byte payload, sent = 10 leaves 6 header
  // bytes and the whole payload; sent = 36 leaves the last 80 payload bytes.
  if (sent < sizeof(head)) {
    rest->append(reinterpret_cast<const char*>(head) + sent, sizeof(head) - sent);
    sent = 0;
  } else {
    sent -= sizeof(head);
  }
  if (sent < size) rest->append(static_cast<const char*>(payload) + sent, size - sent);
  return true;
}

bool ReadPipeMessage(CLocalSocket& socket, PipeMessageHeader* header, std::string* payload,
                     uint32_t max_payload) {
  uint8_t head[kPipeHeaderSize];
  if (!socket.ReadExact(head, sizeof(head))) return false;
  *header = DecodePipeHeader(head);
  // The length is checked before the resize, so an excessive one costs no memory.
  if (header->length > max_payload) return false;
  try {
    payload->resize(header->length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return header->length == 0 || socket.ReadExact(payload->data(), header->length);
}

CPipeMessageReader::CPipeMessageReader(CLocalSocket* socket, uint32_t max_payload)
    : socket_(socket), max_payload_(max_payload), buffer_(kBufferSize, '\0') {}

bool CPipeMessageReader::Fill(size_t wanted) {
  if (end_ - begin_ >= wanted) return true;
  // Bytes move to the front only when the room from begin_ to the buffer's end is too small. With
  // begin_ 65530, end_ 65536 and 16 wanted, the 6 bytes left move to 0. The ranges may overlap,
  // hence memmove.
  if (begin_ > 0 && buffer_.size() - begin_ < wanted) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < wanted) {
    // Asks for all the free room, not just what is missing, so messages that follow come along in
    // the same read.
    size_t n = socket_->ReadSome(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) return false;
    end_ += n;
  }
  return true;
}

bool CPipeMessageReader::HasBufferedMessage() const {
  // Without this check the subtraction below could wrap below zero and report a message that is
  // not there.
  if (end_ - begin_ < kPipeHeaderSize) return false;
  const PipeMessageHeader header =
      DecodePipeHeader(reinterpret_cast<const uint8_t*>(buffer_.data() + begin_));
  return header.length <= end_ - begin_ - kPipeHeaderSize;
}

bool CPipeMessageReader::Read(PipeMessageHeader* header, std::string* payload) {
  if (!Fill(kPipeHeaderSize)) return false;
  *header = DecodePipeHeader(reinterpret_cast<const uint8_t*>(buffer_.data() + begin_));
  begin_ += kPipeHeaderSize;
  if (header->length > max_payload_) return false;
  const size_t length = header->length;
  try {
    payload->resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A payload that fits is gathered in the buffer; a larger one takes what
  // is buffered and reads the rest in place.
  if (length <= kBufferSize && !Fill(length)) return false;
  // After a successful Fill this is the whole payload. For one above kBufferSize it is what
  // happens to be buffered: with 65520 of 100000 bytes there, the last line reads the other 34480
  // directly.
  const size_t buffered = std::min(length, end_ - begin_);
  std::memcpy(payload->data(), buffer_.data() + begin_, buffered);
  begin_ += buffered;
  // An emptied buffer starts again at 0, which gives the next read the full room without a move.
  if (begin_ == end_) begin_ = end_ = 0;
  return buffered == length || socket_->ReadExact(payload->data() + buffered, length - buffered);
}

}  // namespace vorn
