// CTMSearchIndex::Builder: makes the postings of one side of a memory
// (tm_search_index_postings.h has their layout). Private to the search
// index's units.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_BUILDER_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_BUILDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "server/module/tmworker/engine/tm_search_index_postings.h"

namespace vorn {

// Builds the postings of one side in two steps: Read copies what the
// postings keep of each record (its id, shape, classed summary and ids) a
// range of positions at a time, so that a build ahead can give the
// memory's lock back between ranges; Finish lays out the shapes and the
// word postings from that copy alone, without the memory.
//
// The records read in different holds are those of one moment only while
// no record changed in place or went (those shift or alter what was read)
// and the layout stayed: Read checks that, and records appended meanwhile
// lie after the positions read, where the postings' delta finds them.
class CTMSearchIndex::Builder {
 public:
  // With `as_of`, of the records the memory held at that state, its first
  // ones (HoldsRecordsOf, which the caller checked). REQUIRES: a hold of
  // the memory's lock.
  Builder(const CTMDatabase& memory, bool reversed, const MemoryIndexState* as_of = nullptr);

  // Reads up to `limit` more records. False when the memory changed so
  // that the positions read so far may not be its records any more: the
  // build must start again. REQUIRES: a hold of the memory's lock.
  bool Read(const CTMDatabase& memory, uint32_t limit);

  bool done() const { return read_ == postings_->count; }

  // Lays out what Read copied: the shapes, the summaries, the word
  // postings and the frequent words' bit sets, in that order.
  // REQUIRES: done().
  std::shared_ptr<const Postings> Finish();

 private:
  void LayOutShapes();
  void PackSummaries();
  void LayOutEntries();

  std::shared_ptr<Postings> postings_;
  std::vector<uint32_t> shapes_;  // per position, (length << 16 | plain)
  // Every position's ids on the side as read, one after the other, for
  // Finish to lay the postings out from without a hold of the memory: kept
  // as the record's own 16-bit units, half the bytes of the ids, in room
  // counted before the first read. The build runs beside the other side's
  // and the pair index's, and this copy is the largest thing either holds
  // beside its entries.
  std::vector<uint64_t> side_offsets_;  // per position, in units, size + 1 entries
  std::vector<uint16_t> side_units_;
  std::vector<uint32_t> classed_ids_;  // Read's scratch: a record's classed ids
  CWordIdBuffer ids_;                  // and its side's ids, decoded
  std::vector<uint32_t> plain_words_;  // and its class-0 words
  // Per word and level j from 1, the records holding it j + 1 or more
  // times (kPresenceLevels - 1 a word): the frequent words' sets are made
  // at their final size.
  std::vector<uint32_t> repeated_;
  uint32_t read_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_BUILDER_H_
