// The frame of every message between vornserver and a tmworker process.
//
// Both directions use the same frame: a 16-byte header of four unsigned
// 32-bit little-endian words, then `length` payload bytes.
//
//   offset 0   request id   chosen by the server, copied unchanged into the reply
//   offset 4   type         request type (server -> worker) or reply type
//   offset 8   parameter    meaning depends on the type
//   offset 12  length       number of payload bytes that follow (0 = none)
//   offset 16  payload
//
// Example: the quit message is 00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00.
//
// A message is written as two writes (header, then the payload when it is
// not empty); a reader reads exactly 16 bytes and then exactly `length`
// bytes, and any failed or short read ends the link on that side.

#ifndef VORN_SHARED_PIPE_MESSAGE_H_
#define VORN_SHARED_PIPE_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

class CLocalSocket;

constexpr size_t kPipeHeaderSize = 16;

// A request that announces more payload than this is not read: the reader
// treats it like a failed read and the link ends in order. No request of
// the system comes near it; the cap keeps a damaged or hostile header from
// making the reader allocate gigabytes.
constexpr uint32_t kMaxPipePayload = 64u * 1024 * 1024;  // bytes

// Control messages (server -> worker), always id 0, parameter 0, no payload.
// Neither gets a reply, except a save-and-quit that the worker refuses
// because it could not save: it answers with the error reply under id 0 and
// keeps running.
constexpr uint32_t kMsgQuit = 1;
constexpr uint32_t kMsgSaveAndQuit = 4;

// The error reply: parameter 0, no payload, the id of the failed request.
constexpr uint32_t kMsgError = 3;

// Requests from the web side.
constexpr uint32_t kMsgMtList = 0x1001;           // "mt_list"
constexpr uint32_t kMsgTmList = 0x1002;           // "tm_list"
constexpr uint32_t kMsgNewTmDatabase = 0x1101;    // "new_tm_database"
constexpr uint32_t kMsgGetTmRecord = 0x1102;      // "get_tm_record"
constexpr uint32_t kMsgStoreTm = 0x1103;          // "store_tm"
constexpr uint32_t kMsgUpdateTm = 0x1104;         // "update_tm"
constexpr uint32_t kMsgConfirmTm = 0x1105;        // "confirm_tm"
constexpr uint32_t kMsgRemoveTm = 0x1106;         // "remove_tm"
constexpr uint32_t kMsgSearchPhrase = 0x1107;     // "search_phrase"
constexpr uint32_t kMsgQueryTm = 0x1108;          // "query_tm"
constexpr uint32_t kMsgUploadTm = 0x1109;         // "upload_tm"
constexpr uint32_t kMsgGetSentences = 0x110A;     // "get_sentences"
constexpr uint32_t kMsgNewMtDatabase = 0x1201;    // "new_mt_database"
constexpr uint32_t kMsgGetMtRecord = 0x1202;      // "get_mt_record"
constexpr uint32_t kMsgStoreMt = 0x1203;          // "store_mt"
constexpr uint32_t kMsgUpdateMt = 0x1204;         // "update_mt"
constexpr uint32_t kMsgConfirmMt = 0x1205;        // "confirm_mt"
constexpr uint32_t kMsgRemoveMt = 0x1206;         // "remove_mt"
constexpr uint32_t kMsgQueryMt = 0x1207;          // "query_mt"
constexpr uint32_t kMsgUploadMt = 0x1208;         // "upload_mt"
constexpr uint32_t kMsgGetTerms = 0x1209;         // "get_terms"
constexpr uint32_t kMsgUploadFile = 0x1301;       // "upload_file"
constexpr uint32_t kMsgUploadCompleted = 0x1302;  // "upload_completed"
constexpr uint32_t kMsgGetFileList = 0x1303;      // "get_file_list"
constexpr uint32_t kMsgGetFileInfo = 0x1304;      // "get_file_info"
constexpr uint32_t kMsgUpdateFileInfo = 0x1305;   // "update_file_info"
constexpr uint32_t kMsgGetFile = 0x1306;          // "get_file"
constexpr uint32_t kMsgSyncFile = 0x1307;         // "sync_file"
constexpr uint32_t kMsgRemoveFile = 0x1308;       // "remove_file"

// Commands of the administration window; answered with their own type and
// the result in the parameter word.
constexpr uint32_t kMsgFuncGetMtList = 0x2001;           // "func_get_mt_list"
constexpr uint32_t kMsgFuncGetTmList = 0x2002;           // "func_get_tm_list"
constexpr uint32_t kMsgFuncGetExtTmList = 0x2003;        // "func_get_ext_tm_list"
constexpr uint32_t kMsgFuncAddExtTm = 0x2004;            // "func_add_ext_tm"
constexpr uint32_t kMsgFuncRemoveExtTm = 0x2005;         // "func_remove_ext_tm"
constexpr uint32_t kMsgFuncExportTermDatabase = 0x2101;  // "func_export_term_database"
constexpr uint32_t kMsgFuncImportTermDatabase = 0x2102;  // "func_import_term_database"
constexpr uint32_t kMsgFuncRemoveTerms = 0x2103;         // "func_remove_terms"
constexpr uint32_t kMsgFuncExportSentences = 0x2201;     // "func_export_sentences"
constexpr uint32_t kMsgFuncImportSentences = 0x2202;     // "func_import_sentences"
constexpr uint32_t kMsgFuncRemoveSentences = 0x2203;     // "func_remove_sentences"

// Replies (worker -> server); their parameter is 0.
constexpr uint32_t kMsgTextReply = 0x10001;       // UTF-8 text, no terminator
constexpr uint32_t kMsgHtmlReply = 0x10002;       // accepted by the server; the worker sends none
constexpr uint32_t kMsgJsonReply = 0x10004;       // JSON text
constexpr uint32_t kMsgRecordPage = 0x80000001u;  // one page of records
constexpr uint32_t kMsgRecordList = 0x80000002u;  // records found for a text
constexpr uint32_t kMsgSearchResults = 0x80000003u;
constexpr uint32_t kMsgNewUpload = 0x80001001u;  // zero byte + file record
constexpr uint32_t kMsgFileList = 0x80001002u;
constexpr uint32_t kMsgFileData = 0x80001003u;  // file record or file data

// The four header words of one message.
struct PipeMessageHeader {
  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t param = 0;
  uint32_t length = 0;
};

// Writes the header into exactly kPipeHeaderSize bytes at `out`.
void EncodePipeHeader(const PipeMessageHeader& header, uint8_t* out);

// Reads a header from exactly kPipeHeaderSize bytes at `in`.
PipeMessageHeader DecodePipeHeader(const uint8_t* in);

// Writes one message on `socket`: the header with length = payload size,
// then the payload when it is not empty, in one system call when the
// socket takes it whole. False when the socket is closed, a write fails or
// the payload does not fit the 32-bit length.
bool WritePipeMessage(CLocalSocket& socket, uint32_t id, uint32_t type, uint32_t param,
                      const void* payload, size_t size);

// Writes one message without waiting for the peer: what the socket does
// not take at once (possibly all of it) is appended to `*rest`, which must
// be written (WriteAll) before any later message. So several threads can
// share a socket and none of them blocks on a peer that reads slowly: each
// writes under the caller's lock, and a thread that may wait writes the
// rest. False when the write fails (the link is broken); `*rest` is then
// untouched.
bool WritePipeMessageNow(CLocalSocket& socket, uint32_t id, uint32_t type, uint32_t param,
                         const void* payload, size_t size, std::string* rest);

// Reads one whole message. On success `payload` holds exactly
// header->length bytes (empty when 0). False on a failed or short read, or
// when the announced length is above `max_payload` or cannot be allocated;
// the link is unusable after a false result.
bool ReadPipeMessage(CLocalSocket& socket, PipeMessageHeader* header, std::string* payload,
                     uint32_t max_payload = kMaxPipePayload);

// Reads the messages of one socket through a buffer, so that a header and
// its payload that arrived together, or several small messages, cost one
// read between them; a payload larger than the buffer is read straight into
// its string. The same results as ReadPipeMessage, message by message.
// Used by one thread; the socket must outlive the reader, and nothing else
// may read from it.
class CPipeMessageReader {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;  // bytes

  explicit CPipeMessageReader(CLocalSocket* socket, uint32_t max_payload = kMaxPipePayload);
  bool Read(PipeMessageHeader* header, std::string* payload);
  // The next message came whole with what was read already: messages are
  // arriving in a burst, and Read returns it without waiting.
  bool HasBufferedMessage() const;

 private:
  // Reads until at least `wanted` (<= kBufferSize) bytes are buffered.
  bool Fill(size_t wanted);

  CLocalSocket* const socket_;
  const uint32_t max_payload_;
  std::string buffer_;
  size_t begin_ = 0;  // buffered bytes are buffer_[begin_, end_)
  size_t end_ = 0;
};

}  // namespace vorn

#endif  // VORN_SHARED_PIPE_MESSAGE_H_
