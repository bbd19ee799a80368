// Export, import and clearing through the real tmworker: the commands of
// the administration window with their result codes and files.

#include <gtest/gtest.h>

#include <string>

#include "shared/pipe_message.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using Reply = CWorkerHarness::Reply;

constexpr int32_t kExportGroup = 8;
using test::kAlice;

// Low byte first and without a byte order mark, so callers put FF FE in front themselves; u"A"
// becomes 41 00.
std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The result code of an administration command, or -1 for the error
// reply.
int64_t Command(CWorkerHarness& harness, uint32_t type, uint32_t param,
                const std::string& payload) {
  // The negative values keep a missing reply (-2) and an error reply (-1) apart from the codes the
  // worker sends in param, which are 0 to 3 in these tests.
  Reply reply;
  if (!harness.Request(type, param, payload, &reply)) return -2;
  if (reply.type == kMsgError) return -1;
  EXPECT_EQ(reply.type, type);
  EXPECT_TRUE(reply.payload.empty());
  return reply.param;
}

// Failures come back as marked texts, so a comparison with the expected payload shows which kind
// occurred.
std::string Store(CWorkerHarness& harness, uint32_t type, const std::string& query) {
  Reply reply;
  if (!harness.Request(type, kAlice, query, &reply)) return "<no reply>";
  return reply.type == kMsgTextReply ? reply.payload : "<error>";
}

TEST(ExportWorkerTest, MemoryRoundTripAndResultCodes) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kExportGroup));
  Reply reply;
  // Here the languages count from 1, source in the high half and target in the low half. The
  // export and remove commands below count them from 0, so this same pair is 0x00000001 there.
  ASSERT_TRUE(harness.Request(kMsgNewTmDatabase, (1u << 16) | 2u, "", &reply));
  // The note decodes to a"b,c: its quote and comma make the export quote the field and double the
  // inner quote.
  ASSERT_EQ(Store(harness, kMsgStoreTm, "sl=1&tl=2&src=Hello&tar=ni%20hao&note=a%22b%2Cc"), ">1");
  Store(harness, kMsgStoreTm, "sl=1&tl=2&src=Bye&tar=zaijian&role=1&type=1");
  const std::string out = harness.program_folder() + "out.txt";

  EXPECT_EQ(Command(harness, kMsgFuncExportSentences, 0x00000001, out), -1) << "no selection";
  // Languages 3 and 4 when counted from 1; no memory was made for that pair, which gives code 0.
  EXPECT_EQ(Command(harness, kMsgFuncExportSentences, 0x00020003 | 0xC000, out), 0);
  // The folder "none" does not exist, so the file cannot be created: code 2.
  EXPECT_EQ(Command(harness, kMsgFuncExportSentences, 0x00000001 | 0xC000,
                    harness.program_folder() + "none/out.txt"),
            2);
  ASSERT_EQ(Command(harness, kMsgFuncExportSentences, 0x00000001 | 0xC000, out), 1);
  EXPECT_EQ(harness.folder().ReadFile("out.txt"),
            "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\n"
                               u"Hello\tni hao\t0\t11\t\"a\"\"b,c\"\r\n"
                               u"Bye\tzaijian\t1\t11\t\r\n"));

  // Importing the file again adds nothing; clearing empties the memory;
  // importing then brings both records back.
  EXPECT_EQ(Command(harness, kMsgFuncImportSentences, 0, out), 1);
  ASSERT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":1,\"reviewed\":1,\"src\":1,\"tar\":2}]");
  // Removal takes its selection in the top two bits, while the export takes it in 0xC000. The
  // memory itself stays in the list with both counts at 0.
  EXPECT_EQ(Command(harness, kMsgFuncRemoveSentences, 0x00000001 | 0xC0000000u, ""), 1);
  ASSERT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":0,\"reviewed\":0,\"src\":1,\"tar\":2}]");
  EXPECT_EQ(Command(harness, kMsgFuncImportSentences, 0, out), 1);
  ASSERT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
  // One record of each kind again: the reviewed state survives the trip through the file's third
  // column.
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":1,\"reviewed\":1,\"src\":1,\"tar\":2}]");

  // Result codes of the import.
  ASSERT_TRUE(harness.folder().WriteFile("empty.txt", ""));
  ASSERT_TRUE(harness.folder().WriteFile("two.txt", "\xFF\xFE"));
  ASSERT_TRUE(harness.folder().WriteFile("nomark.txt", Utf16(u"VORN\t\tTM\t1\t2\r\n")));
  ASSERT_TRUE(
      harness.folder().WriteFile("nochinese.txt", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t3\r\n")));
  // A missing or empty file gives 2; a file with content but no usable header gives 3. The last
  // one has a mark and a well-formed header, but the pair 1 and 3 is refused for a memory, though
  // the term base test below uses it.
  const struct {
    const char* name;
    int64_t code;
  } codes[] = {{"missing.txt", 2},
               {"empty.txt", 2},
               {"two.txt", 3},
               {"nomark.txt", 3},
               {"nochinese.txt", 3}};
  for (const auto& c : codes) {
    EXPECT_EQ(Command(harness, kMsgFuncImportSentences, 0, harness.program_folder() + c.name),
              c.code)
        << c.name;
  }
  // An empty path is answered with the error reply, not with a result code.
  EXPECT_EQ(Command(harness, kMsgFuncImportSentences, 0, ""), -1);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

TEST(ExportWorkerTest, TermBaseRoundTrip) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kExportGroup));
  Reply reply;
  ASSERT_TRUE(harness.Request(kMsgNewMtDatabase, (1u << 16) | 3u, "", &reply));
  ASSERT_EQ(Store(harness, kMsgStoreMt, "sl=1&tl=3&src=disk&tar=disuku"), ">1");
  const std::string out = harness.program_folder() + "terms.txt";
  // 0x00000002 is source 0 and target 2 counted from 0, the pair created above as 1 and 3.
  ASSERT_EQ(Command(harness, kMsgFuncExportTermDatabase, 0x00000002 | 0xC000 | 0x80000000u, out),
            1);
  EXPECT_EQ(harness.folder().ReadFile("terms.txt"),
            "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t3\r\ndisk\tdisuku\t0\t11\t\r\n"));
  ASSERT_TRUE(harness.Request(kMsgMtList, 0, "", &reply));
  // Both counts read 0 here although the stored term is already in the exported file; not_reviewed
  // becomes 1 after the imports.
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":0,\"reviewed\":0,\"src\":1,\"tar\":3}]");
  EXPECT_EQ(Command(harness, kMsgFuncImportTermDatabase, 0, out), 1);
  // The second import must not add the term again: the list below still counts one.
  EXPECT_EQ(Command(harness, kMsgFuncImportTermDatabase, 0, out), 1);
  ASSERT_TRUE(harness.Request(kMsgMtList, 0, "", &reply));
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":3}]");
  EXPECT_EQ(Command(harness, kMsgFuncRemoveTerms, 0x00000002 | 0x40000000u, ""), 1);
  // Neither of the top two bits is set, yet the reply is code 1, unlike the memory export without
  // its selection bits, which got the error reply.
  EXPECT_EQ(Command(harness, kMsgFuncRemoveTerms, 0x00000002, ""), 1);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

}  // namespace
}  // namespace vorn
