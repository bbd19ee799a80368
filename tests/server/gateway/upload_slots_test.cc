// The upload-slot table with an injected clock: reservation rules and their
// messages, reuse, expiry, confirmation, binding a large body, taking.

#include "server/gateway/upload_slots.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Builds the record a client sends ahead of its upload. UserId and FileId stay at their defaults,
// since Accepted fills them in. Two calls with equal arguments stand for the same file.
FileInfo Announce(uint32_t data, uint32_t header = 0, uint32_t project = 7,
                  const std::u16string& key = u"k", uint32_t revision = 1) {
  FileInfo info;
  info.DataSize = data;
  info.HeaderSize = header;
  info.ProjectId = project;
  info.Key = key;
  info.Revision = revision;
  return info;
}

// The worker's acceptance of the record for `user`.
FileInfo Accepted(FileInfo info, uint32_t user, uint32_t file_id) {
  info.UserId = user;
  info.FileId = file_id;
  return info;
}

class UploadSlotsTest : public ::testing::Test {
 protected:
  // The clock in milliseconds. The table's lambda reads it through `this`, so a test moves time
  // forward by adding to it. It is declared before slots_ so that it has its value when the table
  // is built.
  uint32_t now_ = 1000;
  CUploadSlotTable slots_{[this] { return now_; }};
};

TEST_F(UploadSlotsTest, ReservationMessages) {
  struct Case {
    FileInfo record;
    int32_t project;
    const char* message;
  };
  // The first row announces project 8 over a connection for project 7. Data and header are each
  // held to kMaxUploadPartBytes on their own, so the last row passes with both at the limit. No
  // data at all gets the same message as too much.
  const Case cases[] = {
      {Announce(10, 0, 8), 7, kUploadMsgBadInfo},
      {Announce(0), 7, kUploadMsgTooLarge},
      {Announce(kMaxUploadPartBytes + 1), 7, kUploadMsgTooLarge},
      {Announce(10, kMaxUploadPartBytes + 1), 7, kUploadMsgTooLarge},
      {Announce(kMaxUploadPartBytes, kMaxUploadPartBytes), 7, nullptr},
  };
  for (const Case& c : cases) {
    const char* message = slots_.ReserveUploadSlot(c.record, c.project, 5);
    // EXPECT_STREQ takes two null pointers as equal, so a nullptr message in the table means the
    // reservation is accepted.
    EXPECT_STREQ(message, c.message);
  }
}

TEST_F(UploadSlotsTest, ConfirmBindTakeAndReuse) {
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(2000000), 7, 5), nullptr);
  // The refusal must leave user 5's reservation untouched, or the next confirmation would fail.
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(2000000), 6, 3)),
            kUploadMsgTimeout);  // other user
  // A good confirmation answers ">" and the id text: project 7, user 5, serial 1. The upload URL
  // ends in the same id.
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(2000000), 5, 3)), ">7.5.1");
  const std::string url = "/project/7/upload?id=7.5.1";
  // An address used only as an identity. The table may store and compare it but must not read
  // through it, as no request lives there.
  CHttpRequest* request = reinterpret_cast<CHttpRequest*>(0x1000);
  // Wrong length, wrong URL, another user: not bound.
  EXPECT_FALSE(slots_.BindLargeRequest(request, url, 1999999, 5));
  EXPECT_FALSE(slots_.BindLargeRequest(request, url + "0", 2000000, 5));
  EXPECT_FALSE(slots_.BindLargeRequest(request, url, 2000000, 6));
  // The length must equal the announced data plus header, here 2000000 + 0.
  ASSERT_TRUE(slots_.BindLargeRequest(request, url, 2000000, 5));
  // Busy: a second body, the same file again, and the confirmation wait.
  EXPECT_FALSE(slots_.BindLargeRequest(request, url, 2000000, 5));
  EXPECT_STREQ(slots_.ReserveUploadSlot(Announce(2000000), 7, 5), kUploadMsgInProgress);
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(2000000), 5, 3)), kUploadMsgInProgress);

  TakenUploadSlot taken;
  EXPECT_FALSE(slots_.TakeUploadSlot("7.5.1", 7, 6, &taken));
  // The refused take by user 6 did not use up the slot. The file id 3 below comes from the
  // confirmation, not from the announcement.
  ASSERT_TRUE(slots_.TakeUploadSlot("7.5.1", 7, 5, &taken));
  EXPECT_EQ(taken.file_id, 3);
  EXPECT_EQ(taken.data_size, 2000000u);
  // A slot can be taken once; the second take with the same id fails.
  EXPECT_FALSE(slots_.TakeUploadSlot("7.5.1", 7, 5, &taken));
  slots_.ReleaseRequest(request);
}

TEST_F(UploadSlotsTest, BusyUploadsCountAgainstTheTotal) {
  // Serves as the expected serial in the URL and, times 0x1000, as a distinct request address. The
  // second slot gets "7.5.2", so serials run on across files.
  int request = 1;
  for (const char16_t* key : {u"a", u"b"}) {
    // Each slot counts data and header, so two slots hold four full parts, which is the 128 MiB
    // named below. Reserving "b" while "a" is bound shows that exactly reaching the total is
    // allowed.
    ASSERT_EQ(
        slots_.ReserveUploadSlot(Announce(kMaxUploadPartBytes, kMaxUploadPartBytes, 7, key), 7, 5),
        nullptr);
    const std::string url = "/project/7/upload?id=7.5." + std::to_string(request);
    ASSERT_TRUE(slots_.BindLargeRequest(reinterpret_cast<CHttpRequest*>(0x1000 * request), url,
                                        2 * kMaxUploadPartBytes, 5));
    ++request;
  }
  // 128 MiB busy: one byte more is too much; once a body goes, it fits.
  EXPECT_STREQ(slots_.ReserveUploadSlot(Announce(1, 0, 7, u"c"), 7, 5), kUploadMsgBusy);
  // Dropping the first body halves the busy total, so the one-byte announcement refused above now
  // fits.
  slots_.ReleaseRequest(reinterpret_cast<CHttpRequest*>(0x1000));
  EXPECT_EQ(slots_.ReserveUploadSlot(Announce(1, 0, 7, u"c"), 7, 5), nullptr);
}

TEST_F(UploadSlotsTest, ASecondAnnouncementReusesTheSlotWithANewSerial) {
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(10), 7, 5), nullptr);
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(10), 5, 4)), ">7.5.1");
  // Same user, project, key and revision as before: the table keeps one slot and only moves its
  // serial from 1 to 2.
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(10), 7, 5), nullptr);
  auto snapshot = slots_.Snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].id_text, "7.5.2");
  EXPECT_EQ(snapshot[0].url, "/project/7/upload?id=7.5.2");
  EXPECT_EQ(snapshot[0].file_id, 4);  // kept
  // Not taken through the old id text.
  TakenUploadSlot taken;
  EXPECT_FALSE(slots_.TakeUploadSlot("7.5.1", 7, 5, &taken));
}

TEST_F(UploadSlotsTest, ExpiryAfterFiveMinutes) {
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(10, 0, 7, u"a"), 7, 5), nullptr);
  now_ += kUploadSlotExpiryMs;  // exactly five minutes: still there
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(10, 0, 7, u"b"), 7, 5), nullptr);
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(10, 0, 7, u"a"), 5, 1)), ">7.5.1");
  // Now "b" is one millisecond past the limit, and "a" is past it whether counted from its
  // reservation or from its confirmation.
  now_ += kUploadSlotExpiryMs + 1;
  ASSERT_EQ(slots_.ReserveUploadSlot(Announce(10, 0, 7, u"c"), 7, 5), nullptr);
  // Both earlier slots expired: a late confirmation finds none.
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(10, 0, 7, u"b"), 5, 2)), kUploadMsgTimeout);
  EXPECT_EQ(slots_.ConfirmUploadSlot(Accepted(Announce(10, 0, 7, u"a"), 5, 1)), kUploadMsgTimeout);
}

TEST(UploadDigestTest, KeyText) {
  // An empty first part adds neither a digest nor a dot; with both parts present, the two digests
  // are joined by a dot.
  EXPECT_EQ(UploadDigestText("", "abc"), "90150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(UploadDigestText("abc", "abc"),
            "90150983cd24fb0d6963f7d28e17f72.90150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace vorn
