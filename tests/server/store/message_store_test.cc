/*
 * Runs CMessageStore against a real SQLite file in a temporary folder and checks mail, chat and
 * presence through its public calls. A store must first create or open its database, and a thread
 * must then attach its own connection before it reads or writes; shutdown goes the other way
 * round. The fixture does this for the test thread, and restarting it on the same path shows what
 * comes from the file rather than from memory. The last test compares the store with an in-memory
 * model through hundreds of random edits.
 */
#include "server/store/message_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {
namespace {

constexpr PackedTime k2042 = 0x80000000u;

class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }
  // The hook is set through a free function and not on the store, so it would outlast the test. It
  // is cleared before Stop so that closing runs without injected errors.
  void TearDown() override {
    SetSqliteFaultHookForTesting(nullptr);
    Stop();
  }
  // Does nothing without a store, so the first Restart can call it too. The calling thread's
  // connection is closed before the store; other threads must close their own before this runs.
  void Stop() {
    if (!store_) return;
    store_->CloseThreadMessageConnection();
    store_->Close();
    store_.reset();
  }
  // Opens the same path each time, so rows written earlier are still there, while anything held in
  // the old store object is lost. A failed ASSERT here leaves Restart, not the calling test's
  // body.
  void Restart() {
    Stop();
    store_ = std::make_unique<CMessageStore>();
    ASSERT_TRUE(store_->CreateDatabase(Path()));
    ASSERT_TRUE(store_->OpenThreadMessageConnection());
  }
  std::string Path() const { return folder_.Path("message.dbf"); }
  int64_t Mail(int32_t from, int32_t to, const char* title = "t") {
    return store_->SendMail(from, to, k2042, title, "text");
  }
  // Gives the size of the whole inbox, not of the page: ListInbox returns the total whatever the
  // limit, so the 100 does not cap the result.
  int32_t Inbox(int32_t user) {
    std::vector<CMailInfo> rows;
    return store_->ListInbox(&rows, user, 0, 100);
  }
  int32_t Outbox(int32_t user) {
    std::vector<CMailInfo> rows;
    return store_->ListOutbox(&rows, user, 0, 100);
  }
  bool Exists(int64_t id) {
    CMailDetail detail;
    return store_->GetMail(&detail, id);
  }

  // Declared before store_ and so destroyed after it: the folder outlives the store that works in
  // it.
  CTempFolder folder_;
  std::unique_ptr<CMessageStore> store_;
};

TEST_F(MessageStoreTest, MailStateMachine) {
  constexpr int32_t kSender = 1, kReceiver = 2;
  // Set by the first step and captured by reference, so the later steps act on the mail just sent.
  // The steps must run in table order.
  int64_t id = 0;
  struct Step {
    const char* action;
    std::function<bool()> run;
    int32_t inbox, outbox, fresh;  // receiver's inbox and new, sender's outbox
    bool exists;
    int32_t state;
  } steps[] = {
      {"send", [&] { return (id = Mail(kSender, kReceiver)) != 0; }, 1, 1, 1, true, 0},
      {"read", [&] { return store_->SetMailState(id, kMailRead, 0); }, 1, 1, 0, true, kMailRead},
      {"receiver removes", [&] { return store_->RemoveMail(kMailRemovedByReceiver, id); }, 0, 1, 0,
       true, kMailRead | kMailRemovedByReceiver},
      {"sender removes", [&] { return store_->RemoveMail(kMailRemovedBySender, id); }, 0, 0, 0,
       false, 0},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.run()) << step.action;
    EXPECT_EQ(Inbox(kReceiver), step.inbox) << step.action;
    EXPECT_EQ(store_->CountNewMail(kReceiver), step.fresh) << step.action;
    EXPECT_EQ(Outbox(kSender), step.outbox) << step.action;
    CMailDetail detail;
    EXPECT_EQ(store_->GetMail(&detail, id), step.exists) << step.action;
    if (step.exists) {
      EXPECT_EQ(detail.state, step.state) << step.action;
    }
  }

  // The other order: the sender first, then the receiver.
  id = Mail(kSender, kReceiver);
  ASSERT_TRUE(store_->RemoveMail(kMailRemovedBySender, id));
  EXPECT_EQ(Outbox(kSender), 0);
  EXPECT_EQ(Inbox(kReceiver), 1);
  EXPECT_EQ(store_->CountNewMail(kReceiver), 1);
  ASSERT_TRUE(store_->RemoveMail(kMailRemovedByReceiver, id));
  EXPECT_FALSE(Exists(id));
  // Clearing the read bit makes it new again.
  id = Mail(kSender, kReceiver);
  // After the id come the bits to set, then the bits to clear.
  ASSERT_TRUE(store_->SetMailState(id, kMailRead, 0));
  ASSERT_TRUE(store_->SetMailState(id, 0, kMailRead));
  EXPECT_EQ(store_->CountNewMail(kReceiver), 1);
}

TEST_F(MessageStoreTest, AccountRemovalTable) {
  constexpr int32_t kGone = 5, kOther = 6;
  int64_t sent_kept = Mail(kGone, kOther);     // other still has it
  int64_t sent_dropped = Mail(kGone, kOther);  // other removed it
  int64_t got_kept = Mail(kOther, kGone);      // other still has it
  int64_t got_dropped = Mail(kOther, kGone);   // other removed it
  ASSERT_TRUE(store_->RemoveMail(kMailRemovedByReceiver, sent_dropped));
  ASSERT_TRUE(store_->RemoveMail(kMailRemovedBySender, got_dropped));
  // Counts as removal by kGone of both its sent and its received mail. A mail disappears when the
  // other side had already removed it, and otherwise stays for that side.
  ASSERT_TRUE(store_->RemoveMailOfUser(kGone));

  struct Expect {
    const char* what;
    int64_t id;
    bool exists;
  } expects[] = {
      {"sent, receiver keeps it", sent_kept, true},
      {"sent, receiver had removed it", sent_dropped, false},
      {"received, sender keeps it", got_kept, true},
      {"received, sender had removed it", got_dropped, false},
  };
  for (const Expect& e : expects) EXPECT_EQ(Exists(e.id), e.exists) << e.what;
  EXPECT_EQ(Inbox(kGone), 0);
  EXPECT_EQ(Outbox(kGone), 0);
  EXPECT_EQ(Inbox(kOther), 1);
  EXPECT_EQ(Outbox(kOther), 1);
}

TEST_F(MessageStoreTest, PagesAreNewestFirstAndSurviveReopen) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Mail(1, 2, i == 0 ? "" : "邮件"));
  Restart();
  std::vector<CMailInfo> rows;
  // Skips one row and takes two: the newest mail is index 4, so the page holds 3 and 2. The return
  // value is still the total of 5.
  EXPECT_EQ(store_->ListInbox(&rows, 2, 1, 2), 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, ids[3]);
  EXPECT_EQ(rows[1].id, ids[2]);
  EXPECT_EQ(rows[0].sender, 1);
  EXPECT_EQ(rows[0].receiver, 2);
  EXPECT_EQ(rows[0].date, k2042);
  EXPECT_EQ(rows[0].title, "邮件");
  EXPECT_EQ(store_->ListInbox(&rows, 2, 99, 2), 5);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(store_->ListInbox(&rows, 2, -4, -1), 5);  // held to 0 and 0
  EXPECT_TRUE(rows.empty());
  // Unlike ListInbox, this returns the number of rows given, here 3 of the 5 unread mails.
  EXPECT_EQ(store_->ListNewMail(&rows, 2, 3), 3);
  EXPECT_EQ(rows[0].id, ids[4]);
  CMailDetail detail;
  ASSERT_TRUE(store_->GetMail(&detail, ids[0]));
  EXPECT_EQ(detail.title, "");
  EXPECT_EQ(detail.text, "text");
  int32_t sender = 0, receiver = 0;
  ASSERT_TRUE(store_->GetMailParties(ids[0], &sender, &receiver));
  EXPECT_EQ(sender, 1);
  EXPECT_EQ(receiver, 2);
  EXPECT_FALSE(store_->GetMailParties(999, &sender, &receiver));
}

// Pages count from 1, so page 3 of size 10 starts at (3 - 1) * 10 = 20. Pages below 1 act as page
// 1, and a negative size gives offset 0. For INT64_MAX the page index is held to 2^31 - 1, which
// times 100 gives 214748364700 instead of overflowing.
TEST(MessagePageOffsetTest, Table) {
  struct Case {
    int64_t page;
    int32_t size;
    int64_t offset;
  } cases[] = {
      {1, 10, 0},
      {3, 10, 20},
      {0, 10, 0},
      {-5, 10, 0},
      {INT64_MAX, 100, ((int64_t{1} << 31) - 1) * 100},
      {2, -3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MessagePageOffset(c.page, c.size), c.offset) << c.page;
}

// Two threads list inboxes at the same moment, many times over: each must
// get its rows every time (a failed transaction start would show an empty
// inbox).
TEST_F(MessageStoreTest, TwoThreadsListingAtOnceBothGetTheirRows) {
  for (int i = 0; i < 20; ++i) {
    Mail(1, 2);
    Mail(2, 3);
  }
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  auto lister = [&](int32_t user) {
    if (!store_->OpenThreadMessageConnection()) return failures.fetch_add(1), void();
    // Each thread reports in and then spins until both have, so the two loops start together.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    std::vector<CMailInfo> rows;
    for (int i = 0; i < 500; ++i) {
      if (store_->ListInbox(&rows, user, 0, 10) != 20 || rows.size() != 10) failures.fetch_add(1);
    }
    store_->CloseThreadMessageConnection();
  };
  std::thread a(lister, 2), b(lister, 3);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(MessageStoreTest, ThreadWithoutConnectionGetsFailureValues) {
  Mail(1, 2);
  // Start values that differ from the expected zeros, so the zeros checked below must have come
  // from the store.
  int32_t inbox = -1;
  int64_t sent = -1;
  std::string error;
  std::thread([&] {
    std::vector<CMailInfo> rows;
    inbox = store_->ListInbox(&rows, 2, 0, 10);
    sent = store_->SendMail(1, 2, 0, "x", "y");
    error = LastStoreError();
  }).join();
  EXPECT_EQ(inbox, 0);
  EXPECT_EQ(sent, 0);
  EXPECT_NE(error.find("message.dbf: store call from a thread that is not attached"),
            std::string::npos)
      << error;
  EXPECT_EQ(Inbox(2), 1);
}

TEST_F(MessageStoreTest, ChatPagesNewMessagesAndClearing) {
  constexpr int32_t kGroup = 7;
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(store_->SendChatMessage(10 + i, kGroup, k2042, "m" + std::to_string(i)));
  store_->SendChatMessage(1, kGroup + 1, k2042, "other group");
  EXPECT_EQ(store_->GetChatCount(kGroup), 5);
  EXPECT_EQ(store_->GetChatLastId(kGroup), ids[4]);

  std::vector<CChatMessage> rows;
  EXPECT_EQ(store_->ListChatMessages(&rows, kGroup, 0, 2), 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, ids[4]);  // newest first
  EXPECT_EQ(rows[1].text, "m3");
  EXPECT_EQ(store_->ListChatMessages(&rows, kGroup, 4, 2), 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, ids[0]);

  // Returns the messages after the id the client last saw: with index 2 seen, 4 and 3 are new,
  // newest first.
  EXPECT_EQ(store_->GetNewChatMessages(&rows, kGroup, ids[2], 10), 2);
  EXPECT_EQ(rows[0].id, ids[4]);
  EXPECT_EQ(rows[1].id, ids[3]);
  // An id the client cannot know: the latest messages instead.
  EXPECT_EQ(store_->GetNewChatMessages(&rows, kGroup, ids[4] + 1000, 3), 3);
  EXPECT_EQ(rows[0].id, ids[4]);
  // The current last id: nothing, without touching the database.
  SetSqliteFaultHookForTesting([](std::string_view) { return kSqliteConstraintError; });
  // Clears any earlier error, so one found after the call must stem from the call. With the hook
  // failing statements, a query would leave one.
  ClearLastStoreError();
  EXPECT_EQ(store_->GetNewChatMessages(&rows, kGroup, ids[4], 10), 0);
  EXPECT_EQ(LastStoreError(), "");
  SetSqliteFaultHookForTesting(nullptr);

  // The counters come from the file after a restart.
  Restart();
  EXPECT_EQ(store_->GetChatCount(kGroup), 5);
  EXPECT_EQ(store_->GetChatLastId(kGroup), ids[4]);
  ASSERT_TRUE(store_->ClearChat(kGroup));
  EXPECT_EQ(store_->GetChatCount(kGroup), 0);
  EXPECT_EQ(store_->GetChatLastId(kGroup), 0);
  EXPECT_EQ(store_->GetNewChatMessages(&rows, kGroup, ids[4], 10), 0);
  int64_t next = store_->SendChatMessage(3, kGroup, k2042, "after clear");
  // Ids go on rising after a clear, so a client that still holds ids[4] sees the new message as
  // newer and gets it.
  EXPECT_GT(next, ids[4]);
  EXPECT_EQ(store_->GetChatCount(kGroup), 1);
  EXPECT_EQ(store_->GetNewChatMessages(&rows, kGroup, ids[4], 10), 1);
  EXPECT_EQ(rows[0].text, "after clear");
  EXPECT_EQ(store_->GetChatCount(kGroup + 1), 1);
}

TEST_F(MessageStoreTest, ChatPresenceWithAnInjectedClock) {
  CScopedFakeTick tick(1000);
  std::vector<int32_t> users;
  // The caller passes the version of the user list it holds. If the store's version differs, it
  // gets the list and the current version; if not, the list comes back empty.
  int32_t v1 = store_->UpdateChatPresence(&users, 3, 20, 0);
  EXPECT_EQ(v1, 1);
  EXPECT_EQ(users, std::vector<int32_t>{20});
  tick.Advance(10000);
  int32_t v2 = store_->UpdateChatPresence(&users, 3, 10, v1);
  EXPECT_EQ(v2, 2);
  EXPECT_EQ(users, (std::vector<int32_t>{10, 20}));  // ascending
  tick.Advance(20000);  // user 20 last polled 30000 ms ago: still present
  EXPECT_EQ(store_->UpdateChatPresence(&users, 3, 10, v2), v2);
  EXPECT_TRUE(users.empty());  // unchanged version: no list
  tick.Advance(1);             // now 30001 ms
  // At tick 31001 user 20, last seen at 1000, is past the 30000 ms limit and is dropped. That
  // changes the set, so the version goes from 2 to 3. User 10 stays because its own polls renew
  // it.
  int32_t v3 = store_->UpdateChatPresence(&users, 3, 10, v2);
  EXPECT_EQ(v3, 3);
  EXPECT_EQ(users, std::vector<int32_t>{10});
  // Another group is separate.
  EXPECT_EQ(store_->UpdateChatPresence(&users, 4, 10, 0), 1);
}

// A zero-length file is taken as a new database, while 2048 bytes that are no database are
// refused, and that store cannot attach a thread either.
TEST(MessageDatabaseFileTest, EmptyFileWorksAndJunkIsRefused) {
  CTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("message.dbf", ""));
  CMessageStore store;
  ASSERT_TRUE(store.CreateDatabase(folder.Path("message.dbf")));
  ASSERT_TRUE(store.OpenThreadMessageConnection());
  EXPECT_NE(store.SendMail(1, 2, 0, "", ""), 0);
  store.CloseThreadMessageConnection();
  ASSERT_TRUE(folder.WriteFile("junk.dbf", std::string(2048, 'x')));
  CMessageStore junk;
  EXPECT_FALSE(junk.CreateDatabase(folder.Path("junk.dbf")));
  EXPECT_FALSE(junk.OpenThreadMessageConnection());
}

// The boxes' counts are kept by triggers and their pages read from either
// end: after any mix of sending, reading, removing by one side or both,
// account removals and a restart, every count and every page equals what a
// plain model of the mail gives.
TEST_F(MessageStoreTest, KeptCountsAndPagesFromEitherEndMatchAModel) {
  struct Sent {
    int64_t id;
    int32_t from, to, state;
  };
  std::vector<Sent> model;  // oldest first
  // The fixed seed and plain modulo give the same edits on each run and with each standard
  // library, since the standard fixes the output of mt19937.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  auto check = [&](const char* when) {
    for (int32_t user = 1; user <= 4; ++user) {
      std::vector<int64_t> inbox, outbox, unread;
      for (auto it = model.rbegin(); it != model.rend(); ++it) {
        if (it->to == user && (it->state & kMailRemovedByReceiver) == 0) inbox.push_back(it->id);
        if (it->from == user && (it->state & kMailRemovedBySender) == 0) outbox.push_back(it->id);
        if (it->to == user && (it->state & (kMailRemovedByReceiver | kMailRead)) == 0)
          unread.push_back(it->id);
      }
      EXPECT_EQ(store_->CountNewMail(user), static_cast<int32_t>(unread.size()))
          << when << " user " << user;
      for (int box = 0; box < 2; ++box) {
        const std::vector<int64_t>& want = box == 0 ? inbox : outbox;
        // With 12 mails, offset 9 gives a short page of three, 12 an empty one, and 19 lies past
        // the end. In a box of fewer than three mails, size - 3 is negative and is skipped.
        for (int64_t offset :
             {0, 1, 7, 19, static_cast<int>(want.size()) - 3, static_cast<int>(want.size())}) {
          if (offset < 0) continue;
          std::vector<CMailInfo> rows;
          int32_t total = box == 0 ? store_->ListInbox(&rows, user, offset, 5)
                                   : store_->ListOutbox(&rows, user, offset, 5);
          ASSERT_EQ(total, static_cast<int32_t>(want.size()))
              << when << " user " << user << " box " << box;
          std::vector<int64_t> got;
          for (const CMailInfo& row : rows) got.push_back(row.id);
          std::vector<int64_t> expected(want.begin() + std::min<int64_t>(offset, want.size()),
                                        want.begin() + std::min<int64_t>(offset + 5, want.size()));
          EXPECT_EQ(got, expected)
              << when << " user " << user << " box " << box << " offset " << offset;
        }
      }
    }
  };
  for (int step = 0; step < 400; ++step) {
    // Values 0 to 4 send, 5 and 6 mark as read, 7 and 8 remove for one side, and 9 removes an
    // account. An empty model forces a send, since pick(0) would divide by zero.
    int what = pick(10);
    if (what < 5 || model.empty()) {
      Sent mail{0, 1 + pick(4), 1 + pick(4), 0};
      mail.id = Mail(mail.from, mail.to);
      ASSERT_GT(mail.id, 0);
      model.push_back(mail);
    } else if (what < 7) {
      Sent& mail = model[pick(static_cast<int>(model.size()))];
      ASSERT_TRUE(store_->SetMailState(mail.id, kMailRead, 0));
      mail.state |= kMailRead;
    } else if (what < 9) {
      size_t at = pick(static_cast<int>(model.size()));
      int32_t side = pick(2) ? kMailRemovedBySender : kMailRemovedByReceiver;
      // The mail picked may already be removed on this side; repeating the removal must succeed
      // and leave the counts as they are.
      ASSERT_TRUE(store_->RemoveMail(side, model[at].id));
      model[at].state |= side;
      // The literal 3 has to equal both removal flags together. The model then forgets the mail,
      // as the store deletes it.
      if ((model[at].state & 3) == 3) model.erase(model.begin() + static_cast<long>(at));
    } else {
      int32_t user = 1 + pick(4);
      ASSERT_TRUE(store_->RemoveMailOfUser(user));
      // The account gives up its side of each mail. For a mail sent to itself that is both sides
      // at once, which deletes it.
      for (Sent& mail : model) {
        if (mail.from == user) mail.state |= kMailRemovedBySender;
        if (mail.to == user) mail.state |= kMailRemovedByReceiver;
      }
      std::erase_if(model, [](const Sent& mail) { return (mail.state & 3) == 3; });
    }
    if (step % 50 == 49) check("during the edits");
  }
  Restart();
  check("after a restart");
}

}  // namespace
}  // namespace vorn::test
