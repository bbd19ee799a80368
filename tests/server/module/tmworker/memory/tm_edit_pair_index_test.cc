// The pair index must give the pair rules exactly the answers of the walk
// over every record: the same edits run on two memories, one with the
// index and one without, give the same replies and the same records.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

// Writes one line per record in index order, for example "3:a b|x|2U" for id 3, owner 2,
// unconfirmed. Comparing two dumps thus checks ids and record order too. Narrowing to char loses
// nothing because the test texts are ASCII.
std::string Dump(CTMDatabase& memory) {
  std::string out;
  for (size_t i = 0; i < memory.RecordCount(); ++i) {
    const TMRecord& r = memory.Record(i);
    std::u16string s;
    std::u16string t;
    memory.GetSourceText(i, &s);
    memory.GetTargetText(i, &t);
    out += std::to_string(r.id) + ":" + std::string(s.begin(), s.end()) + "|" +
           std::string(t.begin(), t.end()) + "|" + std::to_string(r.owner) +
           (r.IsConfirmed() ? "C" : "U") + "\n";
  }
  return out;
}

// A memory set with its one memory. memories must be declared first, as the initialiser of memory
// uses it.
struct Twin {
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, 1);
};

TEST(TmEditPairIndexTest, SameAnswersAsTheWalk) {
  test::CTempFolder folder;
  // Five sources and four targets make just 20 pairs, so over thousands of steps the edits keep
  // meeting equal texts, which is where the pair rules have to decide. The wide arrays hold the
  // same texts unescaped, for uploads and imports.
  const char* sources[] = {"a%20b", "a%20c", "b", "c%20a", "a"};
  const char* targets[] = {"x", "y", "x%20y", "z"};
  const char16_t* wide_sources[] = {u"a b", u"a c", u"b", u"c a", u"a"};
  const char16_t* wide_targets[] = {u"x", u"y", u"x y", u"z"};
  // A fixed seed: a failure comes back at the same step on the next run.
  std::mt19937 random(7);
  auto pick = [&random](int n) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random));
  };
  Twin indexed;
  Twin walked;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t user = 1 + pick(3);
    const bool backwards = pick(4) == 0;  // the client asks Chinese -> English
    const std::string pair = std::string(backwards ? "sl=2&tl=1" : "sl=1&tl=2") +
                             "&src=" + sources[pick(5)] + "&tar=" + targets[pick(4)];
    const std::string rights = pick(3) == 0 ? "&role=1&type=1" : "";
    std::string ids;
    // Ids are drawn from 1 to 60 without looking at the memory, so requests name existing, removed
    // and never used records alike.
    for (int i = 0; i < 3; ++i) ids += std::to_string(1 + pick(60)) + ",";
    // Of the 20 kinds, 0 to 3 are update, remove, confirm and upload. 4 is usually a store and 5
    // to 19 are stores, so the memories fill faster than single removals empty them.
    const int kind = pick(20);
    // Performs the chosen edit on one twin. It draws further random numbers itself, so two calls
    // give the same edit only if the generator starts from the same state.
    auto run = [&](Twin& twin) -> std::string {
      EditAnswer answer;
      switch (kind) {
        case 0:
          answer =
              UpdateTM(twin.memories, user, pair + "&id=" + std::to_string(1 + pick(60)) + rights);
          break;
        case 1:
          answer =
              RemoveTM(twin.memories, user, "sl=1&tl=2&record=" + ids + (pick(2) ? "&role=1" : ""));
          break;
        case 2:
          answer = ConfirmTM(twin.memories, user, "sl=1&tl=2&record=" + ids);
          break;
        case 3: {
          std::vector<TextTriple> triples;
          for (int i = 0; i < 7; ++i) {
            triples.push_back({wide_sources[pick(5)], wide_targets[pick(4)], u""});
          }
          std::string payload = std::string("sl=1&tl=2") + (pick(2) ? "&type=1&role=1" : "");
          payload += '\0';
          BinaryWriter writer(&payload);
          WriteTextTripleList(triples, &writer);
          answer = UploadTM(twin.memories, user, payload);
          break;
        }
        case 4:
          // One in ten of kind 4, about one step in 200, is a bulk removal. It reports a number
          // instead of an EditAnswer, hence the separate return.
          if (pick(10) == 0) {
            AdminResult result =
                RemoveSentences(twin.memories, 0x00000001 | (pick(2) ? 0xC0000000u : 0x40000000u));
            return result ? std::to_string(*result) : "<error>";
          }
          [[fallthrough]];
        default:
          answer = StoreTM(twin.memories, user, pair + rights);
          break;
      }
      return answer ? *answer : "<error>";
    };
    // Both twins draw the same random numbers.
    const std::mt19937 saved = random;
    // The switch applies to the whole process, not to one memory, so it is set anew before each
    // twin's turn.
    SetPairIndexEnabledForTesting(true);
    const std::string with_index = run(indexed);
    // Rewinds the generator to where the first twin started. Without this the second twin would
    // perform a different edit and the comparison would mean nothing.
    random = saved;
    SetPairIndexEnabledForTesting(false);
    const std::string with_walk = run(walked);
    ASSERT_EQ(with_index, with_walk) << "step " << step << " kind " << kind;
    // Happens at steps 0, 97, 194 and so on up to 2910, 31 times in all.
    if (step % 97 == 0) {
      // An import adds records behind the index's back.
      std::u16string text = u"\xFEFFVORN\t\tTM\t1\t2\r\n";
      text += std::u16string(wide_sources[pick(5)]) + u"\t" + wide_targets[pick(4)] + u"\t0\t" +
              std::u16string(1, u'1' + pick(3)) + u"\r\n";
      std::string bytes;
      BinaryWriter writer(&bytes);
      // The file is written as 16-bit units, starting with the byte order mark from the head of
      // the text.
      for (char16_t c : text) writer.WriteInt16(c);
      ASSERT_TRUE(folder.WriteFile("in.txt", bytes));
      // Both twins read the same file. The switch is still off from the walk's turn, so the next
      // indexed edit has to cope with records that no edit request announced.
      ASSERT_EQ(ImportSentences(indexed.memories, folder.Path("in.txt")),
                ImportSentences(walked.memories, folder.Path("in.txt")));
    }
    // Comparing after every step, not once at the end, pins a difference to the edit that caused
    // it.
    ASSERT_EQ(Dump(*indexed.memory), Dump(*walked.memory)) << "step " << step;
  }
  // Turns the index back on, because the switch outlasts this test. The count afterwards makes
  // sure that the last dumps compared were not both empty.
  SetPairIndexEnabledForTesting(true);
  EXPECT_GT(indexed.memory->RecordCount(), 0u);
}

// While a pair index is being built ahead (after a load), single stores do
// not build one but look at the records that match, read from every
// record: the same answers and records as the walk.
TEST(TmEditPairIndexTest, StoresWhileTheIndexIsBuiltAheadAnswerAsTheWalk) {
  const char* sources[] = {"a%20b", "a%20c", "b", "c%20a", "a"};
  const char* targets[] = {"x", "y", "x%20y", "z"};
  std::mt19937 random(11);
  auto pick = [&random](int n) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random));
  };
  Twin building;
  // Marks an index as on its way, but none is ever delivered here, so all 1500 steps run in the
  // waiting state.
  building.memory->SetPairIndexExpected(true);
  Twin walked;
  for (int step = 0; step < 1500; ++step) {
    const uint32_t user = 1 + pick(3);
    const bool backwards = pick(4) == 0;
    const std::string pair = std::string(backwards ? "sl=2&tl=1" : "sl=1&tl=2") +
                             "&src=" + sources[pick(5)] + "&tar=" + targets[pick(4)];
    const std::string rights = pick(3) == 0 ? "&role=1&type=1" : "";
    const std::string ids = std::to_string(1 + pick(60)) + "," + std::to_string(1 + pick(60));
    const int kind = pick(10);
    // Unlike the edit in the test above, this one draws no random numbers: everything is picked
    // beforehand, so the generator need not be rewound between the twins.
    auto run = [&](Twin& twin) -> std::string {
      EditAnswer answer;
      switch (kind) {
        case 0:
          answer = RemoveTM(twin.memories, user, "sl=1&tl=2&record=" + ids);
          break;
        case 1:
          answer = ConfirmTM(twin.memories, user, "sl=1&tl=2&record=" + ids);
          break;
        default:
          answer = StoreTM(twin.memories, user, pair + rights);
          break;
      }
      return answer ? *answer : "<error>";
    };
    // The index must be enabled for this twin; otherwise both would take the plain walk and the
    // waiting state would go untested.
    SetPairIndexEnabledForTesting(true);
    const std::string while_building = run(building);
    SetPairIndexEnabledForTesting(false);
    const std::string with_walk = run(walked);
    ASSERT_EQ(while_building, with_walk) << "step " << step << " kind " << kind;
    ASSERT_EQ(Dump(*building.memory), Dump(*walked.memory)) << "step " << step;
  }
  SetPairIndexEnabledForTesting(true);
  // The stores must have got by without building an index of their own; had one been built, the
  // equal answers would prove nothing about the waiting state.
  EXPECT_FALSE(building.memory->has_pair_index());
  EXPECT_GT(building.memory->RecordCount(), 0u);
}

}  // namespace
}  // namespace vorn
