/*
 * Tests how a document is put together from a base and other copies that may cut the same text
 * into units differently. Short text specs are turned into documents, composed, and turned back
 * into text, so a case reads as input and expected output. Source offsets are the common measure:
 * a unit can take another's place only where the edges meet. Further tests check the search inside
 * the merge: odd unit orders, dead ends, a step limit, and agreement with a plain recursive
 * rendering on random documents.
 */
#include "server/module/tmworker/project/document_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/server/module/tmworker/project/document_test_fixture.h"

namespace vorn {
namespace {

using testing_docs::Doc;
using testing_docs::DocText;

struct OtherDoc {
  std::string spec;
  uint32_t owner;
  uint32_t sync_time;
};

// In a spec, spaces separate units, + joins segments of one unit, = precedes a target and ~ is an
// empty source. In the cases below # is the reviewed mark and * is bit 0. With editors on, @n
// shows whose document a unit came from.
std::string Compose(const std::string& base_spec, uint32_t base_owner,
                    const std::vector<OtherDoc>& other_specs, uint32_t mask, bool editors = false) {
  ProjectDocument base = Doc(base_spec, base_owner);
  std::vector<ProjectDocument> others;
  for (const OtherDoc& o : other_specs) {
    others.push_back(Doc(o.spec, o.owner, o.sync_time));
  }
  std::vector<ProjectDocument*> pointers;
  // Taken only once others is full, because push_back may move the documents and leave earlier
  // pointers dangling.
  for (ProjectDocument& d : others) pointers.push_back(&d);
  ProjectDocument target;
  if (!ComposeDocument(&base, &target, pointers, mask)) return "<failed>";
  return DocText(target, editors);
}

TEST(DocumentMergeTest, ComposeCases) {
  struct Case {
    const char* name;
    std::string base;
    uint32_t base_owner;
    std::vector<OtherDoc> others;
    uint32_t mask;
    std::string expected;
  };
  // The mask picks the base units that stay; the stretches between them are composed. Where an
  // older copy fills a gap, the copy with time 20 goes first and gives a=Y!. Its b is open, so b
  // is looked up on its own and comes from the copy with time 10.
  const Case cases[] = {
      {"no others: a plain copy with the client's bit cleared",
       "a=A!* b",
       0,
       {},
       kSegmentReviewed,
       "a=A!@0 b@0"},
      {"a reviewed unit of the shared document stays",
       "a=A!# b",
       0,
       {{"a=X! b=Y!", 5, 1}},
       kSegmentReviewed,
       "a=A!#@0 b=Y!@5"},
      {"the later copy wins, whatever order the copies come in",
       "a b",
       0,
       {{"a=X! b", 5, 10}, {"a=Y! b", 6, 20}},
       kSegmentReviewed,
       "a=Y!@6 b@0"},
      {"the later copy wins (other order)",
       "a b",
       0,
       {{"a=Y! b", 6, 20}, {"a=X! b", 5, 10}},
       kSegmentReviewed,
       "a=Y!@6 b@0"},
      {"an older copy still fills what the later one left open",
       "a b",
       0,
       {{"a b=X!", 5, 10}, {"a=Y! b", 6, 20}},
       kSegmentReviewed,
       "a=Y!@6 b=X!@5"},
      {"a unit split in the copy comes back as two units",
       "abcd",
       0,
       {{"ab=AB! cd", 5, 1}},
       kSegmentReviewed,
       "ab=AB!@5 cd@5"},
      {"two units joined in the copy come back joined",
       "ab cd",
       0,
       {{"ab=ABCD!+cd", 5, 1}},
       kSegmentReviewed,
       "ab=ABCD!@5+cd@5"},
      {"finished work in the middle, the rest from the base",
       "a b c",
       0,
       {{"a b=B! c", 5, 1}},
       kSegmentReviewed,
       "a@0 b=B!@5 c@0"},
      {"a review inside a copy does not count as finished work",
       "a b",
       0,
       {{"a=X# b", 5, 1}},
       kSegmentReviewed,
       "a@0 b@0"},
      {"copy whose units cut across the base's run",
       "ab cd",
       0,
       {{"a bc=BC! d", 5, 1}},
       kSegmentReviewed,
       "a@5 bc=BC!@5 d@5"},
      {"upload without bit 0 cannot overwrite the shared document's work",
       "a=Z! b=B!",
       7,
       {{"a=A! b", 0, 0}},
       kSegmentChanged,
       "a=A!@0 b=B!@7"},
      {"upload with bit 0 is taken as it is",
       "a=Z!* b",
       7,
       {{"a=A! b=Q!", 0, 0}},
       kSegmentChanged,
       "a=Z!@7 b=Q!@0"},
      {"a review in the shared document counts as finished for an upload",
       "a=Z! b",
       7,
       {{"a=A!# b", 0, 0}},
       kSegmentChanged,
       "a=A!#@0 b@7"},
      {"units with an empty source stay where the base has them",
       "a ~ b",
       0,
       {{"a=X! b=Y!", 5, 1}},
       kSegmentReviewed,
       "a=X!@5 ~@0 b=Y!@5"},
      {"empty-source units of a copy are skipped, not followed",
       "a b",
       0,
       {{"a=X! ~=Q! ~ b=Y!", 5, 1}},
       kSegmentReviewed,
       "a=X!@5 b=Y!@5"},
      {"a copy of another text is ignored",
       "abc",
       0,
       {{"xy=XY!", 5, 1}},
       kSegmentReviewed,
       "abc@0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compose(c.base, c.base_owner, c.others, c.mask, true), c.expected) << c.name;
  }
}

TEST(DocumentMergeTest, UnitWithoutPartsFailsComposeAndCopy) {
  ProjectDocument base = Doc("a b");
  base.Units.push_back(DocUnit{});
  ProjectDocument other = Doc("a=X! b", 5, 1);
  ProjectDocument target;
  EXPECT_FALSE(ComposeDocument(&base, &target, {&other}, kSegmentReviewed));
  ProjectDocument copy;
  EXPECT_FALSE(CopyDocument(base, &copy));
}

TEST(DocumentMergeTest, SegmentsAreRenumberedAndHeaderCarried) {
  ProjectDocument base = Doc("a b+c");
  base.HeaderWord1 = 1;
  base.HeaderWord2 = 2;
  base.HeaderWord3 = 3;
  base.Segments[0].Number = 9;
  base.Units[0].Parts[0].PartWord = 77;
  ProjectDocument other = Doc("a=A! b+c", 5, 1);
  ProjectDocument target;
  ASSERT_TRUE(ComposeDocument(&base, &target, {&other}, kSegmentReviewed));
  ASSERT_EQ(target.Segments.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(target.Segments[i].Number, i + 1);
  EXPECT_EQ(target.SegmentCounter, 3u);
  EXPECT_EQ(target.HeaderWord1, 1);
  EXPECT_EQ(target.HeaderWord3, 3);
  EXPECT_EQ(target.SyncTime, 0u);
  EXPECT_EQ(target.OwnerId, 0u);
  // The first unit came from the copy, which carries its own part word.
  EXPECT_EQ(target.Units[0].Parts[0].PartWord, 0u);
}

TEST(DocumentMergeTest, WithholdForeignWork) {
  // For user 5, a is own work and c is reviewed, so both stay. b belongs to user 6 and d to editor
  // 0, so each loses target and editor; in e+f both segments end up bare.
  ProjectDocument doc = Doc("a=A!@5 b=B!@6 c=C!#@6 d=D@0 e+f=F!@6");
  doc.Segments[1].TargetBlocks.push_back(DocBlock{});
  doc.Segments[1].Flags |= 0x300;
  WithholdForeignWork(&doc, 5);
  EXPECT_EQ(DocText(doc, true), "a=A!@5 b@0 c=C!#@6 d@0 e@0+f@0");
  EXPECT_TRUE(doc.Segments[1].TargetBlocks.empty());
  EXPECT_EQ(doc.Segments[1].Flags & 0x700u, 0u);
}

TEST(DocumentMergeTest, DocumentsEqualComparesOnlyWhatAClientSees) {
  // Segment 0 is ab; segments 1 and 2 are c and d, the two parts of the second unit. A flag on
  // segment 2 is ignored because flags are compared on a unit's first segment, while a new target
  // there still counts.
  const ProjectDocument a = Doc("ab=AB! c+d=D");
  struct Case {
    const char* name;
    void (*change)(ProjectDocument*);
    bool equal;
  };
  const Case cases[] = {
      {"identical", [](ProjectDocument*) {}, true},
      {"editor", [](ProjectDocument* d) { d->Segments[0].EditorId = 9; }, true},
      {"number", [](ProjectDocument* d) { d->Segments[0].Number = 9; }, true},
      {"part word", [](ProjectDocument* d) { d->Units[0].Parts[0].PartWord = 9; }, true},
      {"blocks", [](ProjectDocument* d) { d->Segments[0].SourceBlocks.push_back({}); }, true},
      {"flag outside 0xF00", [](ProjectDocument* d) { d->Segments[0].Flags |= 1; }, true},
      {"flag of a later segment", [](ProjectDocument* d) { d->Segments[2].Flags |= 0x400; }, true},
      {"client mark 0x100", [](ProjectDocument* d) { d->Segments[0].Flags |= 0x100; }, false},
      {"review", [](ProjectDocument* d) { d->Segments[1].Flags |= 0x800; }, false},
      {"target", [](ProjectDocument* d) { d->Segments[2].Target = std::u16string(u"X"); }, false},
      {"extra", [](ProjectDocument* d) { d->Segments[0].Extra = std::u16string(u"x"); }, false},
      {"unit text", [](ProjectDocument* d) { d->Units[1].Text = std::u16string(u"t"); }, false},
      {"one unit less", [](ProjectDocument* d) { d->Units.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    ProjectDocument b = a;
    c.change(&b);
    EXPECT_EQ(DocumentsEqual(a, b), c.equal) << c.name;
  }
}

TEST(DocumentMergeTest, ComputeSourceOffsets) {
  // ab covers 0 to 2, c+de 2 to 5 and f 5 to 6. The unit with an empty source sits at 5 with
  // length 0, so it shares its offset with f.
  ProjectDocument doc = Doc("ab c+de ~ f");
  EXPECT_EQ(ComputeSourceOffsets(&doc), 6u);
  ASSERT_EQ(doc.Units.size(), 4u);
  EXPECT_EQ(doc.Units[1].SourceOffset, 2u);
  EXPECT_EQ(doc.Units[1].SourceLength, 3u);
  EXPECT_EQ(doc.Units[2].SourceOffset, 5u);
  EXPECT_EQ(doc.Units[2].SourceLength, 0u);
  EXPECT_EQ(doc.Units[3].SourceOffset, 5u);
}

// A copy that lists its units back to front (the segments, and so the
// text, in order): its units' offsets fall as the units go on, which the
// binary searches must cope with. The merge gives them in text order.
TEST(DocumentMergeTest, CopyWithUnitsOutOfOrder) {
  ProjectDocument base = Doc("a b c");
  ProjectDocument copy = Doc("a=A! b=B! c=C!", 5, 1);
  // Just the units change places; their segment indexes still point at the same text, so the
  // offsets read 2, 1, 0.
  std::swap(copy.Units[0], copy.Units[2]);
  ProjectDocument target;
  ASSERT_TRUE(ComposeDocument(&base, &target, {&copy}, kSegmentReviewed));
  EXPECT_EQ(DocText(target), "a=A! b=B! c=C!");
}

// Offsets reachable by exponentially many paths, none of which lands on the
// start of the only finished unit: without remembering dead offsets the
// search for a way to that unit would not end.
TEST(DocumentMergeTest, UnreachableOffsetsAreSearchedOnce) {
  const size_t n = 400;
  ProjectDocument base = Doc(std::string(2 * n, 'x'));  // one unit
  ProjectDocument steps;  // units of length 2 and 4 at every even offset
  steps.OwnerId = 6;
  steps.SyncTime = 1;
  for (size_t i = 0; i < n; ++i) {
    DocSegment s;
    s.Source = std::u16string(u"xx");
    steps.Segments.push_back(s);
  }
  for (uint32_t i = 0; i < n; ++i) {
    // Each even offset offers a step of 2 and, except the last, one of 4, so the number of paths
    // grows like the Fibonacci numbers while each offset reached stays even.
    steps.Units.push_back({{{0, i}}, u"", 0, 0});
    if (i + 1 < n) steps.Units.push_back({{{0, i}, {0, i + 1}}, u"", 0, 0});
  }
  // A copy whose only unit is its last character, finished: it starts at
  // an odd offset.
  ProjectDocument odd = Doc(std::string(2 * n - 1, 'x') + " x=T!", 5, 2);
  // Dropping the unit but not its segment keeps the remaining unit at offset 799. No even step
  // gets there, so the finished unit cannot be used and the base's single unit stands.
  odd.Units.erase(odd.Units.begin());
  ProjectDocument target;
  ASSERT_TRUE(ComposeDocument(&base, &target, {&steps, &odd}, kSegmentReviewed));
  EXPECT_EQ(DocText(target, true), std::string(2 * n, 'x') + "@0");
}

TEST(DocumentMergeTest, BudgetExhaustedTakesTheRunFromTheBase) {
  ProjectDocument base = Doc("a b c d");
  ProjectDocument copy = Doc("a=A! b c=C! d", 5, 1);
  // The documents go in, base first, before the offset map is built. With enough steps a and c
  // would come from the copy; when the budget runs out, MergeRun still succeeds, but with the
  // base's units for the whole run.
  MergeIndex index(/*step_budget=*/3);
  index.AddDocument(&base);
  index.AddDocument(&copy);
  index.BuildOffsetMap();
  ProjectDocument target;
  ASSERT_TRUE(index.MergeRun(0, 3, &target));
  EXPECT_TRUE(index.budget_exhausted());
  EXPECT_EQ(DocText(target, true), "a@0 b@0 c@0 d@0");
}

// ---------------------------------------------------------------------------
// The composition against a plain, recursive rendering of its rules on
// random small documents that cut one text into units differently.

namespace reference {

struct Entry {
  const ProjectDocument* doc;
  const DocUnit* unit;
  uint64_t start;
  uint64_t end;
  bool done;
};

struct Index {
  std::vector<std::vector<Entry>> docs;  // [0] the base
  std::vector<Entry> map;                // by start, doc order, unit order
};

// Depth-first search for units that lead from a to b without a gap; out gets the first path found,
// and a step that leads nowhere is taken back off. The map's order tries the base's unit first,
// then those of newer copies. Units need a length above zero: an empty one would repeat the call
// with the same a and never end.
bool Chain(const Index& index, uint64_t a, uint64_t b, std::vector<Entry>* out) {
  for (const Entry& e : index.map) {
    if (e.start != a) continue;
    if (e.end == b) {
      out->push_back(e);
      return true;
    }
    if (e.end < b) {
      out->push_back(e);
      if (Chain(index, e.end, b, out)) return true;
      out->pop_back();
    }
  }
  return false;
}

// Starts from a plain chain and tries to better it with finished work, copy by copy, covering the
// text before and after by recursion on shorter ranges. With base a b c and a copy whose b is
// done, 0 to 1 gives the base's a, then comes the copy's b, and 2 to 3 gives the base's c. When no
// copy helps, the chain stands.
bool Cover(const Index& index, uint64_t a, uint64_t b, std::vector<Entry>* out) {
  std::vector<Entry> chain;
  if (!Chain(index, a, b, &chain)) return false;
  for (size_t k = 1; k < index.docs.size(); ++k) {
    std::vector<Entry> range;
    for (const Entry& e : index.docs[k]) {
      if (e.start < a) continue;
      // The break relies on a document's units running in text order.
      if (e.end > b) break;
      range.push_back(e);
    }
    if (range.empty()) continue;
    for (size_t i = 0; i < range.size(); ++i) {
      if (!range[i].done) continue;
      std::vector<Entry> list;
      if (range[i].start != a && !Cover(index, a, range[i].start, &list)) continue;
      size_t j = i;
      while (j + 1 < range.size() && range[j + 1].done) ++j;
      for (size_t m = i; m <= j; ++m) list.push_back(range[m]);
      if (range[j].end == b) {
        *out = list;
        return true;
      }
      std::vector<Entry> rest;
      if (Cover(index, range[j].end, b, &rest)) {
        list.insert(list.end(), rest.begin(), rest.end());
        *out = list;
        return true;
      }
      // The text after the finished stretch cannot be covered, so this copy is given up even if it
      // has finished units further on.
      break;  // the next document
    }
  }
  *out = chain;
  return true;
}

ProjectDocument Compose(ProjectDocument* base, std::vector<ProjectDocument*> others,
                        uint32_t mask) {
  // Newest copies come first, and equal times keep the order given.
  std::stable_sort(
      others.begin(), others.end(),
      [](const ProjectDocument* x, const ProjectDocument* y) { return x->SyncTime > y->SyncTime; });
  Index index;
  std::vector<ProjectDocument*> all{base};
  all.insert(all.end(), others.begin(), others.end());
  for (ProjectDocument* d : all) {
    ComputeSourceOffsets(d);
    std::vector<Entry> entries;
    for (const DocUnit& u : d->Units) {
      const DocSegment& first = d->Segments[u.Parts[0].Segment];
      // A unit is done when its first segment has a target or the translated flag. In a document
      // with an owner a review cancels that, so a=X# from user 5 does not count, while a=A!# in
      // the shared document, owner 0, does.
      entries.push_back({d, &u, u.SourceOffset, u.SourceOffset + u.SourceLength,
                         (!first.Target.empty() || (first.Flags & kSegmentTranslated)) &&
                             (d->OwnerId == 0 || !(first.Flags & kSegmentReviewed))});
    }
    index.docs.push_back(entries);
  }
  for (const auto& entries : index.docs) {
    index.map.insert(index.map.end(), entries.begin(), entries.end());
  }
  // Stable, so entries with the same start stay in document order and Chain meets the base first.
  std::stable_sort(index.map.begin(), index.map.end(),
                   [](const Entry& x, const Entry& y) { return x.start < y.start; });

  ProjectDocument target;
  std::vector<const DocUnit*> run;
  auto flush = [&]() {
    if (run.empty()) return;
    std::vector<Entry> cover;
    if (Cover(index, run.front()->SourceOffset, run.back()->SourceOffset + run.back()->SourceLength,
              &cover)) {
      for (const Entry& e : cover) CopyUnit(*e.doc, *e.unit, &target);
    } else {
      for (const DocUnit* u : run) CopyUnit(*base, *u, &target);
    }
    run.clear();
  };
  for (const DocUnit& u : base->Units) {
    if (base->Segments[u.Parts[0].Segment].Flags & mask) {
      // The run before this unit has to go out first, or the target would leave text order.
      flush();
      CopyUnit(*base, u, &target);
    } else {
      run.push_back(&u);
    }
  }
  flush();
  return target;
}

}  // namespace reference

// Cuts `length` characters into units of one or two segments of random
// lengths, with random targets and marks.
ProjectDocument RandomCut(std::mt19937& rng, size_t length, uint32_t owner, uint32_t sync_time) {
  ProjectDocument doc;
  doc.OwnerId = owner;
  doc.SyncTime = sync_time;
  size_t at = 0;
  while (at < length) {
    DocUnit unit;
    const int parts = 1 + static_cast<int>(rng() % 2);
    // Stopping at the end of the text avoids empty segments, and the outer loop has at least one
    // character left, so each unit gets a part.
    for (int p = 0; p < parts && at < length; ++p) {
      const size_t n = std::min<size_t>(length - at, 1 + rng() % 3);
      DocSegment s;
      for (size_t k = 0; k < n; ++k) {
        // The letter depends on the offset alone, so documents of the same length hold the same
        // text however they are cut.
        s.Source += static_cast<char16_t>(u'a' + (at + k) % 26);
      }
      // Of the eight values, 0 to 2 give a target, 3 the translated flag, 4 both flags, 5 a review
      // alone, and 6 and 7 leave the segment open.
      const uint32_t r = rng() % 8;
      if (r < 3) s.Target = u"T" + std::u16string(1, u'0' + static_cast<char16_t>(owner % 10));
      if (r == 3 || r == 4) s.Flags |= kSegmentTranslated;
      if (r == 4 || r == 5) s.Flags |= kSegmentReviewed;
      unit.Parts.push_back({0, static_cast<uint32_t>(doc.Segments.size())});
      doc.Segments.push_back(s);
      at += n;
    }
    doc.Units.push_back(unit);
  }
  return doc;
}

std::u16string SourceText(const ProjectDocument& doc) {
  std::u16string text;
  for (const DocUnit& u : doc.Units) {
    for (const UnitPart& p : u.Parts) text += doc.Segments[p.Segment].Source;
  }
  return text;
}

TEST(DocumentMergeTest, AgreesWithThePlainRulesOnRandomDocuments) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 2000; ++round) {
    const size_t length = 1 + rng() % 24;
    ProjectDocument base = RandomCut(rng, length, 0, 0);
    std::vector<ProjectDocument> others;
    const int copies = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < copies; ++c) {
      others.push_back(RandomCut(rng, length, 5 + c, rng() % 3));
    }
    std::vector<ProjectDocument*> pointers;
    for (ProjectDocument& d : others) pointers.push_back(&d);
    const uint32_t mask = rng() % 2 ? kSegmentReviewed : kSegmentChanged | kSegmentReviewed;

    // The reference takes the pointers by value and sorts its own list, so ComposeDocument below
    // still gets the copies in unsorted order.
    ProjectDocument expected = reference::Compose(&base, pointers, mask);
    ProjectDocument target;
    ASSERT_TRUE(ComposeDocument(&base, &target, pointers, mask));
    ASSERT_EQ(DocText(target, true), DocText(expected, true))
        << "round " << round << ": base " << DocText(base, true);
    // Whatever units were chosen, the source text must come out whole, with nothing lost or
    // repeated.
    ASSERT_EQ(SourceText(target), SourceText(base)) << "round " << round;
  }
}

}  // namespace
}  // namespace vorn
