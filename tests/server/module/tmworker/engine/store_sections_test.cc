// The two group-file sections and the store bodies, byte for byte, and the
// store sets that own them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/store_body_format.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "shared/binary_io.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

// Tokenising needs the character tables, which the worker builds at start.
using test::kStamp;

// Little-endian bytes of an expected image.
class Bytes {
 public:
  // Shifts the lowest byte out first whatever the host's byte order, so 0x00010000 becomes 00 00
  // 01 00. Returning the object lets an image be written as one chain of calls.
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) s_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& U16(uint16_t v) {
    s_.push_back(static_cast<char>(v));
    s_.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  // An empty text still adds two zero bytes, which is how the fixture's empty note appears in the
  // image.
  Bytes& Text(const std::u16string& t) {  // units and a NUL unit
    for (char16_t c : t) U16(c);
    return U16(0);
  }
  // Adds the bytes with neither a length nor a terminator. Data containing zero bytes has to
  // arrive as a string built with an explicit length, because a plain literal would be cut at its
  // first NUL.
  Bytes& Raw(const std::string& r) {
    s_ += r;
    return *this;
  }
  // The reference points into the builder, which is often a temporary. Callers copy the string
  // within the same expression, before the temporary goes away.
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// Collects what a writer hands to its file.
struct MemorySink {
  std::string bytes;
  // The callback keeps a pointer to this object, so the sink must outlive the writer that uses it.
  // The helpers below declare the sink first, which makes it the last of the two to be destroyed.
  BinaryFileWriter::Sink sink() {
    return [this](const void* data, size_t size) {
      bytes.append(static_cast<const char*>(data), size);
      return true;
    };
  }
};

// Returns the bytes of the whole term section. A caller that passes a ticket can hand it to
// CommitSave later; without one a local ticket is filled and dropped, so the write leaves the
// set's unsaved changes recorded.
std::string WriteTerms(CTermDatabaseSet& set, CTermDatabaseSet::SaveTicket* ticket = nullptr) {
  MemorySink sink;
  BinaryFileWriter out(sink.sink());
  CTermDatabaseSet::SaveTicket local;
  EXPECT_TRUE(set.Write(out, ticket != nullptr ? ticket : &local));
  // The flush comes before the bytes are returned, so that nothing still held by the writer is
  // left out of the comparison.
  EXPECT_TRUE(out.Flush());
  return sink.bytes;
}

std::string WriteMemories(CTMDatabaseSet& set, CTMDatabaseSet::SaveTicket* ticket = nullptr) {
  MemorySink sink;
  BinaryFileWriter out(sink.sink());
  CTMDatabaseSet::SaveTicket local;
  EXPECT_TRUE(set.Write(out, ticket != nullptr ? ticket : &local));
  EXPECT_TRUE(out.Flush());
  return sink.bytes;
}

// The fixture group: one term base (Chinese -> English) with one term and
// one memory (English -> Chinese) with one confirmed record.
void FillFixture(CTermDatabaseSet* terms, CTMDatabaseSet* memories) {
  // The ASSERT macros need a function returning void and leave only this helper when they fail;
  // the calling test carries on. Both sets must start without these pairs for the expected
  // sections below to match.
  CTermDatabase* term_base = terms->Create(1, 0);
  {
    CExclusiveLockGuard guard(term_base->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> key;
    // The space is a token of its own here: "ab cd" gives the key 1, 0, 2 and hence the count 3.
    // The 3 passed to AddRecord on the next line is something else, the record's owner.
    ASSERT_EQ(term_base->EncodeTerm(u"ab cd", &key), 3);
    term_base->AddRecord(false, u"xy", key, 3, kStamp, nullptr);
  }
  CTMDatabase* memory = memories->Create(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::u16string source = u"ab cd", target = u"xy", note = u"n";
    std::vector<uint32_t> s, t;
    // Sentences count differently from terms: "ab cd" becomes two tokens, since the space is
    // folded into the first one as bit 31. The target words are numbered in a list of their own,
    // so "xy" is word 1 again.
    ASSERT_TRUE(memory->EncodeSentencePair(&source, &target, &s, &t));
    memory->AddRecord(kStamp, 7, true, s, t, &note);
  }
}

// The fixture's sections; `modified` is bit 31 of the two flag words.
std::string ExpectedTermSection(uint32_t modified) {
  // The pair key holds the source language in its upper 16 bits and the target in its lower 16.
  // Words are numbered from 1 in list order, which leaves 0 free to stand for the space in a key.
  return Bytes()
      .U32(0x00010000)  // pair key: Chinese (1) -> English (0)
      .Raw("DICT")
      .U32(256)
      .U32(modified)
      .U32(0)
      .U32(2)
      .Text(u"ab")
      .Text(u"cd")  // word list
      .U32(1)       // one record:
      .U32(0)
      .U32(3)
      .U32(kStamp)  //   flags, owner, stamp (this order)
      .U16(3)
      .U32(1)
      .U32(0)
      .U32(2)  //   key "ab", space, "cd"
      .Text(u"xy")
      .Text(u"")                  //   translation, note
      .U32(0)                     // end mark
      .Raw(std::string(1, '\0'))  // empty trailing list
      .str();
}

std::string ExpectedMemorySection(uint32_t modified) {
  // Unlike a term store, a memory has two word lists, one for each side, and each record has a
  // token count for each side. The 0x400000 in the flags is the mark of a confirmed record.
  return Bytes()
      .U32(0x00000001)  // English (0) -> Chinese (1)
      .Raw("VTTM")
      .U32(256)
      .U32(modified)
      .U32(0)
      .U32(2)
      .Text(u"ab")
      .Text(u"cd")  // source words
      .U32(1)
      .Text(u"xy")  // target words
      .U32(1)       // one record:
      .U32(0x400000)
      .U32(kStamp)
      .U32(7)  //   flags, stamp, owner
      .U16(2)
      .U32(0x80000001)
      .U32(2)  //   "ab" + space, "cd"
      .U16(1)
      .U32(1)      //   "xy"
      .Text(u"n")  //   note
      .U32(0)
      .Raw(std::string(1, '\0'))  // no mounted files
      .str();
}

TEST(StoreSectionsTest, EmptySetsWriteAnEndMarkAndAnEmptyList) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  // The length is given because the constructor would otherwise stop at the first NUL and yield an
  // empty string. The five bytes are a 32-bit end mark and a one-byte list count.
  const std::string empty("\0\0\0\0\0", 5);
  EXPECT_EQ(WriteTerms(terms), empty);
  EXPECT_EQ(WriteMemories(memories), empty);
}

TEST(StoreSectionsTest, FixtureIsWrittenByteForByteAndReadsBackTheSame) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  FillFixture(&terms, &memories);
  EXPECT_EQ(WriteTerms(terms), ExpectedTermSection(0x80000000));
  EXPECT_EQ(WriteMemories(memories), ExpectedMemorySection(0x80000000));

  // The two sections are joined with nothing between them, so the first Read must stop exactly
  // where the second begins. The check that no bytes remain covers the end of the second.
  const std::string image = ExpectedTermSection(0x80000000) + ExpectedMemorySection(0x80000000);
  CTermDatabaseSet terms2;
  CTMDatabaseSet memories2;
  BinaryReader in(image);
  ASSERT_TRUE(terms2.Read(in));
  ASSERT_TRUE(memories2.Read(in));
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(terms2.IsModified());
  EXPECT_FALSE(memories2.IsModified());
  // Loaded stores carry no unsaved-change bit.
  EXPECT_EQ(WriteTerms(terms2), ExpectedTermSection(0));
  EXPECT_EQ(WriteMemories(memories2), ExpectedMemorySection(0));

  CTermDatabase* term_base = terms2.Find(1, 0);
  ASSERT_NE(term_base, nullptr);
  EXPECT_EQ(term_base->source_language(), 1);
  EXPECT_EQ(term_base->target_language(), 0);
  EXPECT_EQ(term_base->DecodeTerm(term_base->Record(0).key), u"ab cd");
  CTMDatabase* memory = memories2.Find(0, 1);
  ASSERT_NE(memory, nullptr);
  std::u16string source, target;
  ASSERT_TRUE(memory->CopyRowTexts(0, &source, &target));
  EXPECT_EQ(source, u"ab cd");
  EXPECT_EQ(target, u"xy");
  EXPECT_EQ(memory->Record(0).note, u"n");
  EXPECT_EQ(memory->Record(0).owner, 7u);
}

TEST(StoreSectionsTest, RecordFlagsAboveBit23AreNotWritten) {
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, 1);
  CExclusiveLockGuard guard(memory->lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::u16string text = u"a";
  std::vector<uint32_t> s, t;
  memory->EncodeSentencePair(&text, &text, &s, &t);
  memory->AddRecord(kStamp, 1, true, s, t, nullptr);
  // Reading a body keeps all 32 bits of a record's flags; only bits 0-23
  // may go back to the file.
  const std::string body = WriteMemories(memories);
  std::string patched = body;
  // The body starts at 0, and its one-letter words take 4 bytes each with their NUL. The sum is
  // 40, so the flags fill bytes 40 to 43, with bits 24-31 in byte 43.
  const size_t flags_at = 4 + 16 + 4 + 4 + 4 + 4 + 4;  // key, head, 2 lists, n
  ASSERT_EQ(patched.substr(flags_at, 4), std::string("\0\0\x40\0", 4));
  // Sets bits 24 to 30 and leaves the confirmed mark in byte 42 alone. After a read and a write
  // the byte must be zero again.
  patched[flags_at + 3] = '\x7F';
  CTMDatabaseSet reread;
  BinaryReader in(patched);
  ASSERT_TRUE(reread.Read(in));
  std::string again = WriteMemories(reread);
  EXPECT_EQ(again.substr(flags_at, 4), std::string("\0\0\x40\0", 4));
}

TEST(StoreSectionsTest, LoadingRenumbersIdsAndDropsEmptyStores) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, 1);
  memories.Create(2, 3);  // stays empty
  CTermDatabase* term_base = terms.Create(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    // Nine different letters give nine records with ids 1 to 9, so the record at position p has id
    // p + 1.
    for (int i = 0; i < 9; ++i) {
      std::u16string text(1, u'a' + i);
      std::vector<uint32_t> s, t;
      memory->EncodeSentencePair(&text, &text, &s, &t);
      memory->AddRecord(kStamp, 1, false, s, t, nullptr);
    }
    // These are positions, not ids. Positions 3 and 8 are spared, which hold ids 4 and 9, and
    // removal does not renumber the survivors; only loading does.
    std::vector<size_t> doomed = {0, 1, 2, 4, 5, 6, 7};  // keep ids 4 and 9
    memory->RemoveRecords(kStamp, doomed, false);
    ASSERT_EQ(memory->Record(0).id, 4u);
    ASSERT_EQ(memory->Record(1).id, 9u);
  }
  {
    CExclusiveLockGuard guard(term_base->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    term_base->AddRecord(false, u"x", {1}, 1, kStamp, nullptr);
    term_base->RemoveRecords({0});  // written with n = 0
  }
  const std::string image = WriteTerms(terms) + WriteMemories(memories);
  CTermDatabaseSet terms2;
  CTMDatabaseSet memories2;
  BinaryReader in(image);
  ASSERT_TRUE(terms2.Read(in));
  ASSERT_TRUE(memories2.Read(in));
  EXPECT_EQ(terms2.size(), 0u);
  EXPECT_EQ(memories2.size(), 1u);
  CTMDatabase* loaded = memories2.Find(0, 1);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->RecordCount(), 2u);
  EXPECT_EQ(loaded->Record(0).id, 1u);
  EXPECT_EQ(loaded->Record(1).id, 2u);
  // The value is 2 although Record(1) already has that id, so it is the last number given out and
  // not a free one.
  EXPECT_EQ(loaded->next_id(), 2u);
}

TEST(StoreSectionsTest, MountedPathsAreKeptAcrossAWriteAndARead) {
  // The zero word ends an empty run of stores. In the next two bytes 2 is the number of paths and
  // 3 the length of "/ab" in UTF-16 units; the byte 1 then gives the length of "c". The paths have
  // no NUL.
  const std::string image = Bytes()
                                .U32(0)
                                .Raw(std::string("\x02\x03", 2))
                                .U16(u'/')
                                .U16(u'a')
                                .U16(u'b')
                                .Raw(std::string("\x01", 1))
                                .U16(u'c')
                                .str();
  CTMDatabaseSet memories;
  BinaryReader in(image);
  ASSERT_TRUE(memories.Read(in));
  EXPECT_EQ(memories.mounted_paths(), (std::vector<std::u16string>{u"/ab", u"c"}));
  EXPECT_EQ(WriteMemories(memories), image);
}

TEST(StoreSectionsTest, EveryTruncatedOrFlippedImageFailsCleanly) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  FillFixture(&terms, &memories);
  const std::string image = WriteTerms(terms) + WriteMemories(memories);
  // The full length is left out because it must succeed. Where a prefix reaches the end of the
  // term section, the first Read can succeed, and the memory section must then be the one to fail.
  for (size_t length = 0; length < image.size(); ++length) {
    CTermDatabaseSet t;
    CTMDatabaseSet m;
    BinaryReader in(image.data(), length);
    EXPECT_FALSE(t.Read(in) && m.Read(in)) << "prefix of " << length;
  }
  // A flipped byte may still give a readable image (a changed word, say);
  // what matters is that reading never crashes, hangs or over-allocates.
  for (size_t at = 0; at < image.size(); ++at) {
    // The masks change the lowest bit, the highest bit and all bits of a byte. On the top byte of
    // a word count of 2, for example, 0x80 turns the count into 0x80000002.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(damaged[at] ^ mask);
      CTermDatabaseSet t;
      CTMDatabaseSet m;
      BinaryReader in(damaged);
      if (t.Read(in)) m.Read(in);
    }
  }
}

TEST(StoreSectionsTest, HugeCountsFailWithoutReservingMemory) {
  // After the announced record count come only the three leading words of one record and a token
  // count of 65535 with no tokens behind it, so the data runs out inside the first record.
  const std::string image = Bytes()
                                .U32(1)
                                .Raw("VTTM")
                                .U32(256)
                                .U32(0)
                                .U32(0)
                                .U32(0)
                                .U32(0)
                                .U32(0xFFFFFFFF)  // records announced
                                .U32(0)
                                .U32(0)
                                .U32(0)
                                .U16(0xFFFF)
                                .str();
  CTMDatabaseSet memories;
  BinaryReader in(image);
  EXPECT_FALSE(memories.Read(in));
}

TEST(StoreSectionsTest, ASaveCoversOnlyTheChangesItWrote) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  FillFixture(&terms, &memories);
  EXPECT_TRUE(memories.IsModified());

  // A save whose file never made it to disk leaves everything recorded.
  CTMDatabaseSet::SaveTicket lost;
  // The ticket is filled but never passed to CommitSave, which stands for a save that failed after
  // writing its sections.
  WriteMemories(memories, &lost);
  EXPECT_TRUE(memories.IsModified());

  // A change after the sections were written survives the commit.
  CTMDatabaseSet::SaveTicket ticket;
  WriteMemories(memories, &ticket);
  CTMDatabase* memory = memories.Find(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    memory->RemoveRecords(kStamp, {0}, false);
  }
  memories.CommitSave(ticket);
  EXPECT_TRUE(memories.IsModified());
  // The second write fills the same ticket anew, now including the removal, so this commit leaves
  // nothing unsaved.
  WriteMemories(memories, &ticket);
  memories.CommitSave(ticket);
  EXPECT_FALSE(memories.IsModified());

  CTermDatabaseSet::SaveTicket term_ticket;
  WriteTerms(terms, &term_ticket);
  // The change is recorded on the set itself without touching a store, and it too must outlast a
  // commit whose ticket was taken earlier.
  terms.MarkModified();
  terms.CommitSave(term_ticket);
  EXPECT_TRUE(terms.IsModified());
}

TEST(StoreSetsTest, FindTakesTheExactPairAndRecordsTheUse) {
  CTMDatabaseSet memories;
  CTermDatabaseSet terms;
  bool created = false;
  CTMDatabase* memory = memories.Create(0, 2, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(memories.Create(0, 2, &created), memory);
  EXPECT_FALSE(created);
  EXPECT_EQ(memory->source_language(), 0);
  EXPECT_EQ(memory->target_language(), 2);
  EXPECT_EQ(memories.Find(2, 0), nullptr);
  bool reversed = false;
  // Find above rejects the swapped pair, while FindForPair accepts a memory in either direction
  // and reports through the flag that source and target must be exchanged.
  EXPECT_EQ(memories.FindForPair(2, 0, &reversed), memory);
  EXPECT_TRUE(reversed);
  terms.Create(0, 2);
  EXPECT_EQ(terms.Find(2, 0), nullptr);
  EXPECT_NE(terms.Find(0, 2), nullptr);
  // Creating an empty store records no change: a load would drop it.
  EXPECT_FALSE(memories.IsModified());
  EXPECT_FALSE(terms.IsModified());
}

TEST(StoreSetsTest, StatisticsCountPerStoreInKeyOrder) {
  CTMDatabaseSet memories;
  // The stores are created with target 3 before target 1, so rows in creation order would fail the
  // checks on the pair keys below.
  for (uint16_t target : {3, 1}) {
    CTMDatabase* memory = memories.Create(0, target);
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::u16string text = u"a";
    std::vector<uint32_t> s, t;
    memory->EncodeSentencePair(&text, &text, &s, &t);
    memory->AddRecord(kStamp, 4, true, s, t, nullptr);
    // The same text is added again under another owner and unconfirmed. It stays a second record
    // instead of replacing the first, which gives each store one of each kind.
    memory->AddRecord(kStamp, 5, false, s, t, nullptr);
  }
  std::vector<StoreStatistics> rows;
  // Owner 0 counts the records of every owner, here those of 4 and 5.
  ASSERT_EQ(memories.GetStatistics(0, &rows), 2u);
  EXPECT_EQ(rows[0].pair_key, 1u);
  EXPECT_EQ(rows[1].pair_key, 3u);
  EXPECT_EQ(rows[0].confirmed, 1u);
  EXPECT_EQ(rows[0].unconfirmed, 1u);
  // With owner 5 only the unconfirmed record counts, yet both stores keep their row. The rows of
  // the earlier call are replaced, not added to.
  ASSERT_EQ(memories.GetStatistics(5, &rows), 2u);
  EXPECT_EQ(rows[1].confirmed, 0u);
  EXPECT_EQ(rows[1].unconfirmed, 1u);
}

TEST(StoreSetsTest, LoadedMemoriesStartAtTheRecordClock) {
  // The record clock is shared by the whole process, so it is reset both here and at the end to
  // keep this test and others from affecting each other.
  ResetRecordStampsForTesting();
  // Static storage lets the lambda read the variable without capturing it, and later assignments
  // move the clock.
  static uint32_t fake_now = kStamp;
  SetRecordStampClockForTesting([] { return fake_now; });
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  FillFixture(&terms, &memories);
  const std::string image = WriteTerms(terms) + WriteMemories(memories);
  fake_now = kStamp + 100;
  CTermDatabaseSet t;
  CTMDatabaseSet m;
  BinaryReader in(image);
  ASSERT_TRUE(t.Read(in) && m.Read(in));
  // The records in the image carry kStamp, but the memory's change stamp comes from the clock at
  // load time.
  EXPECT_EQ(m.Find(0, 1)->last_change_stamp(), kStamp + 100);

  // The clock never goes back, even when the local time does.
  fake_now = kStamp;
  EXPECT_EQ(NextRecordStamp(), kStamp + 100);
  m.InvalidatePairCaches(0x00010000);  // the reversed pair's memory
  EXPECT_EQ(m.Find(0, 1)->last_change_stamp(), kStamp + 100);
  SetRecordStampClockForTesting(nullptr);
  ResetRecordStampsForTesting();
}

}  // namespace
}  // namespace vorn
