#include "server/module/tmworker/engine/tm_memory_search.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <span>
#include <string>

#include "platform/utf.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_phrase_search_engine.h"
#include "shared/packed_time.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

const CWordDictionary& SideDictionary(const CTMDatabase& memory, bool reversed) {
  return reversed ? memory.target_dictionary() : memory.source_dictionary();
}

uint16_t SideLanguage(const CTMDatabase& memory, bool reversed) {
  return reversed ? memory.target_language() : memory.source_language();
}

// What the check of a cached entry found.
struct CheckResult {
  bool changed = false;
  bool stale = false;
  bool dropped = false;  // a cached match was dropped
};

// Walks the records together with the entry's hits (both ascending by id):
// a hit whose record is unchanged since the check time is kept with its
// cached score; a changed record makes the entry stale. Stops once
// `max_kept` hits are kept.
CheckResult CheckEntry(const CTMDatabase& memory, const QueryCacheEntry& entry, size_t max_kept,
                       std::vector<ScoredRecord>* kept) {
  CheckResult result;
  const size_t count = memory.RecordCount();
  size_t h = 0;
  const size_t hits = entry.hits.size();
  for (size_t i = 0; i < count && kept->size() < max_kept; ++i) {
    const TMRecord& record = memory.Record(i);
    while (h < hits && entry.hits[h].record_id < record.id) {
      ++h;  // its record no longer exists
      result.dropped = true;
    }
    const bool judged = record.stamp < entry.check_time;
    if (h < hits && entry.hits[h].record_id == record.id) {
      if (judged) {
        kept->push_back(ScoredRecord{static_cast<uint32_t>(i), entry.hits[h].score});
      } else {
        result.stale = result.changed = true;
        result.dropped = true;
      }
      ++h;
    } else if (judged) {
      result.changed = true;
    } else {
      result.stale = result.changed = true;
    }
  }
  if (kept->size() < max_kept && h < hits) result.dropped = true;
  if (!result.changed && kept->size() != hits) result.changed = true;
  return result;
}

// True when nothing in the memory can have changed since the entry was
// made: every change raises the last-change stamp to a stamp of the record
// clock, which is at or above any check time taken before it, and records
// that come or go change the count or the last id.
bool UnchangedSince(const CTMDatabase& memory, const QueryCacheEntry& entry) {
  const size_t count = memory.RecordCount();
  if (entry.check_time == 0 || count == 0 || count != entry.record_count) {
    return false;
  }
  return memory.last_change_stamp() < entry.check_time &&
         memory.Record(count - 1).id == entry.last_scanned_id;
}

// Takes the cached hits over as they are; false when one has no record.
bool KeepCachedHits(const CTMDatabase& memory, const QueryCacheEntry& entry,
                    std::vector<ScoredRecord>* kept) {
  for (const QueryCacheEntry::Hit& hit : entry.hits) {
    int64_t index = memory.FindRecordById(hit.record_id);
    if (index < 0) {
      kept->clear();
      return false;
    }
    kept->push_back(ScoredRecord{static_cast<uint32_t>(index), hit.score});
  }
  return true;
}

// Appends the row of the record at `index`; false when its texts cannot be
// had.
bool AppendRow(CTMDatabase& memory, bool reversed, uint32_t index, uint32_t score,
               std::vector<RecordPageRow>* rows) {
  RecordPageRow row;
  if (!memory.CopyRowTexts(index, &row.Source, &row.Target)) return false;
  if (reversed) std::swap(row.Source, row.Target);
  const TMRecord& record = memory.Record(index);
  row.Flags = record.flags;
  row.Stamp = record.stamp;
  row.OwnerId = record.owner;
  row.RecordId = record.id;
  row.Score = static_cast<uint16_t>(score);
  row.Note = record.note.text();
  rows->push_back(std::move(row));
  return true;
}

// The words of the rows an answer will most likely hold (its best
// matches), asked for ahead together.
void PrefetchRows(const CTMDatabase& memory, const std::vector<ScoredRecord>& matches) {
  uint32_t indexes[kMaxSearchRows];
  const size_t n = std::min(matches.size(), kMaxSearchRows);
  for (size_t k = 0; k < n; ++k) indexes[k] = matches[k].index;
  memory.PrefetchRowTexts(std::span<const uint32_t>(indexes, n));
}

// An entry whose check time lies ahead of the local clock cannot be
// trusted (the clock was set back): start it afresh.
void ForgetIfFromTheFuture(QueryCacheEntry* entry) {
  if (GetPackedTime() < entry->check_time) {
    entry->hits.clear();
    entry->check_time = 0;
    entry->last_scanned_id = 0;
    entry->record_count = 0;
  }
}

// The start both cached searches share: the rows emptied, the cache entry
// of `text` (a fresh one when there is none), the memory's shared hold
// taken through `guard`, and the client's stamp checked. False when the
// search answers "nothing to tell" at once: the hold was not had, or the
// client's answer is newer than the memory's last change.
bool BeginCachedSearch(CTMDatabase& memory, CTMQueryCache& cache, std::string_view text,
                       uint32_t last_updated, std::vector<RecordPageRow>* rows,
                       QueryCacheEntry* entry, CSharedLockGuard& guard) {
  rows->clear();
  rows->reserve(kMaxSearchRows);
  if (!cache.Lookup(text, entry)) entry->text.assign(text);
  if (!guard.Lock(kStoreLockTimeoutMs)) return false;
  if (last_updated != 0 && last_updated > memory.last_change_stamp()) {
    return false;
  }
  ForgetIfFromTheFuture(entry);
  return true;
}

}  // namespace

void ScanFuzzy(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
               uint32_t check_time, uint32_t last_scanned_id, ScanMode mode, CTMSearchIndex* index,
               std::vector<ScoredRecord>* kept) {
  auto judged_before = [&](const TMRecord& record) {
    return record.stamp < check_time && record.id <= last_scanned_id;
  };
  CWordIdBuffer buffer;
  if (mode == ScanMode::kFast && index != nullptr) {
    // Best bound first; once kMaxSearchRows are held, a record that ranks
    // below the least of them (lower score, or the same score at a later
    // position: the answer's order) cannot enter the answer, and the index
    // no longer checks such records. Keys rank as the answer does: score,
    // then position ascending.
    auto key_of = [](uint32_t score, uint32_t position) {
      return static_cast<uint64_t>(score) << 32 | (std::numeric_limits<uint32_t>::max() - position);
    };
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> best;
    auto hold = [&](uint32_t score, uint32_t position) {
      best.push(key_of(score, position));
      if (best.size() > kMaxSearchRows) best.pop();
    };
    auto floor = [&] {
      CTMSearchIndex::Wanted wanted{kMinFuzzyScore};
      if (best.size() < kMaxSearchRows) return wanted;
      const uint32_t score = static_cast<uint32_t>(best.top() >> 32);
      if (score < kMinFuzzyScore) return wanted;
      wanted.bound = score;
      wanted.below = std::numeric_limits<uint32_t>::max() - static_cast<uint32_t>(best.top());
      return wanted;
    };
    for (const ScoredRecord& match : *kept) hold(match.score, match.index);
    if (index->VisitCandidates(memory, reversed, engine, kMinFuzzyScore,
                               [&](const CTMSearchIndex::Candidate& candidate) {
                                 const CTMSearchIndex::Wanted least = floor();
                                 if (!least.Admits(candidate.bound, candidate.index)) return least;
                                 const TMRecord& record = memory.Record(candidate.index);
                                 if (judged_before(record) || !record.HasBothSides()) {
                                   return least;
                                 }
                                 std::span<const uint32_t> ids = record.SideIds(reversed, &buffer);
                                 const uint32_t score =
                                     engine.ScoreAtLeast(ids.data(), ids.size(), least.bound);
                                 if (!least.Admits(score, candidate.index)) return least;
                                 kept->push_back(ScoredRecord{candidate.index, score});
                                 hold(score, candidate.index);
                                 return floor();
                               })) {
      return;
    }
  }
  const size_t count = memory.RecordCount();
  for (size_t i = 0; i < count; ++i) {
    const TMRecord& record = memory.Record(i);
    if (judged_before(record) || !record.HasBothSides()) continue;
    std::span<const uint32_t> ids = record.SideIds(reversed, &buffer);
    if (!engine.PassesWordFilter(ids.data(), ids.size())) continue;
    const uint32_t score = mode == ScanMode::kReference
                               ? engine.Score(ids.data(), ids.size())
                               : engine.ScoreAtLeast(ids.data(), ids.size(), kMinFuzzyScore);
    if (score >= kMinFuzzyScore) {
      kept->push_back(ScoredRecord{static_cast<uint32_t>(i), score});
    }
  }
}

void SortRowsByScore(std::vector<RecordPageRow>* rows) {
  std::stable_sort(rows->begin(), rows->end(), [](const RecordPageRow& a, const RecordPageRow& b) {
    if (a.Score != b.Score) return a.Score < b.Score;
    const bool a_confirmed = (a.Flags & kRecordConfirmed) != 0;
    const bool b_confirmed = (b.Flags & kRecordConfirmed) != 0;
    if (a_confirmed != b_confirmed) return !a_confirmed;
    return a.RecordId < b.RecordId;
  });
}

SearchOutcome QueryMemory(CTMDatabase& memory, bool reversed, CTMQueryCache& cache, uint32_t user,
                          std::string_view text, uint32_t last_updated,
                          std::vector<RecordPageRow>* rows, ScanMode mode, CTMSearchIndex* index) {
  const std::u16string query = Utf8ToUtf16(text);
  QueryCacheEntry entry;
  CSharedLockGuard guard(memory.lock());
  if (!BeginCachedSearch(memory, cache, text, last_updated, rows, &entry, guard)) {
    return SearchOutcome{last_updated, false};
  }

  const size_t count = memory.RecordCount();
  std::vector<ScoredRecord> kept;
  bool changed = false;
  bool scan = false;
  uint32_t scan_check_time = entry.check_time;
  uint32_t scan_last_id = entry.last_scanned_id;
  if (entry.hits.empty()) {
    changed = true;
    scan = true;
  } else if (UnchangedSince(memory, entry) && KeepCachedHits(memory, entry, &kept)) {
    changed = count != entry.hits.size();
  } else {
    kept.clear();
    CheckResult check = CheckEntry(memory, entry, count, &kept);
    changed = check.changed;
    scan = check.stale;
    if (check.dropped && entry.hits.size() >= kMaxSearchRows) {
      scan = true;
      // The entry kept only the best answered matches; with one of them
      // gone, a match judged earlier but not kept may now belong to the
      // answer, so everything is judged again.
      kept.clear();
      scan_check_time = 0;
      scan_last_id = 0;
    }
  }
  if (scan) {
    CTMSearchEngine engine;
    if (engine.SetQueryText(SideDictionary(memory, reversed), query,
                            SideLanguage(memory, reversed))) {
      engine.SetQueryPositions(SideDictionary(memory, reversed));
      size_t before = kept.size();
      ScanFuzzy(memory, reversed, engine, scan_check_time, scan_last_id, mode, index, &kept);
      if (kept.size() != before) changed = true;
    }
    if (count > 0) entry.last_scanned_id = memory.Record(count - 1).id;
  }

  const uint32_t now = NextRecordStamp();
  if (changed) entry.check_time = now;
  entry.record_count = static_cast<uint32_t>(count);

  std::sort(kept.begin(), kept.end(), [](const ScoredRecord& a, const ScoredRecord& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.index < b.index;
  });
  entry.hits.clear();
  PrefetchRows(memory, kept);
  for (const ScoredRecord& match : kept) {
    if (rows->size() >= kMaxSearchRows) break;
    if (!AppendRow(memory, reversed, match.index, match.score, rows)) continue;
    entry.hits.push_back(QueryCacheEntry::Hit{memory.Record(match.index).id, match.score});
  }
  guard.Unlock();

  if (changed) {
    std::sort(entry.hits.begin(), entry.hits.end(),
              [](const QueryCacheEntry::Hit& a, const QueryCacheEntry::Hit& b) {
                return a.record_id < b.record_id;
              });
    cache.Insert(entry);
  }
  for (RecordPageRow& row : *rows) {
    if (row.OwnerId == user) row.Flags |= kRowOwnedByRequester;
  }
  SortRowsByScore(rows);
  return SearchOutcome{now, true};
}

SearchOutcome SearchPhraseInMemory(CTMDatabase& memory, bool reversed, CTMQueryCache& cache,
                                   std::string_view phrase, uint32_t last_updated,
                                   std::vector<RecordPageRow>* rows) {
  const std::u16string text = Utf8ToUtf16(phrase);
  QueryCacheEntry entry;
  CSharedLockGuard guard(memory.lock());
  if (!BeginCachedSearch(memory, cache, phrase, last_updated, rows, &entry, guard)) {
    return SearchOutcome{last_updated, false};
  }

  const size_t count = memory.RecordCount();
  std::vector<ScoredRecord> kept;
  bool changed = false;
  bool scan = false;
  if (entry.hits.empty()) {
    changed = true;
    scan = true;
  } else if (UnchangedSince(memory, entry) && KeepCachedHits(memory, entry, &kept)) {
    changed = count != entry.hits.size();
  } else {
    kept.clear();
    CheckResult check = CheckEntry(memory, entry, kMaxSearchRows, &kept);
    changed = check.changed;
    // Even with 100 matches kept, a changed record before the last of them
    // may now hold the phrase and belong to the first 100; and a match that
    // went (its record removed) leaves room for one not judged yet.
    scan = check.stale || check.dropped;
  }
  if (scan) {
    CTMPhraseSearchEngine engine;
    CWordIdBuffer buffer;
    bool stopped = false;
    size_t found = 0;
    if (engine.SetPhrase(SideDictionary(memory, reversed), text, SideLanguage(memory, reversed))) {
      for (size_t i = 0; i < count; ++i) {
        const TMRecord& record = memory.Record(i);
        if (record.stamp < entry.check_time && record.id <= entry.last_scanned_id) {
          continue;
        }
        if (!record.HasBothSides()) continue;
        std::span<const uint32_t> ids = record.SideIds(reversed, &buffer);
        if (engine.FindPhrase(ids.data(), ids.size()) < 0) continue;
        kept.push_back(ScoredRecord{static_cast<uint32_t>(i), 0});
        changed = true;
        // The first 100 new matches are enough: no later record can come
        // before them.
        if (++found >= kMaxSearchRows) {
          entry.last_scanned_id = record.id;
          stopped = true;
          break;
        }
      }
    }
    if (!stopped && count > 0) entry.last_scanned_id = memory.Record(count - 1).id;
  }

  const uint32_t now = NextRecordStamp();
  if (changed) entry.check_time = now;
  entry.record_count = static_cast<uint32_t>(count);

  std::sort(kept.begin(), kept.end(),
            [](const ScoredRecord& a, const ScoredRecord& b) { return a.index < b.index; });
  if (kept.size() > kMaxSearchRows) {
    // Matches after the 100th are not kept, so they must count as not
    // judged yet.
    entry.last_scanned_id =
        std::min(entry.last_scanned_id, memory.Record(kept[kMaxSearchRows - 1].index).id);
  }
  entry.hits.clear();
  for (const ScoredRecord& match : kept) {
    if (rows->size() >= kMaxSearchRows) break;
    if (!AppendRow(memory, reversed, match.index, 0, rows)) continue;
    entry.hits.push_back(QueryCacheEntry::Hit{memory.Record(match.index).id, 0});
  }
  guard.Unlock();
  if (changed) cache.Insert(entry);
  return SearchOutcome{now, true};
}

bool GetSentencesFromMemory(CTMDatabase& memory, bool reversed,
                            const std::vector<Sentence>& sentences,
                            std::vector<RecordPageRow>* rows, ScanMode mode,
                            CTMSearchIndex* index) {
  rows->reserve(rows->size() + sentences.size());
  CSharedLockGuard guard(memory.lock());
  if (!guard.Lock(kStoreLockTimeoutMs)) return false;
  const CWordDictionary& dictionary = SideDictionary(memory, reversed);
  const uint16_t language = SideLanguage(memory, reversed);
  const size_t count = memory.RecordCount();
  CTMSearchEngine engine;
  CWordIdBuffer buffer;
  for (const Sentence& sentence : sentences) {
    if (!engine.SetQueryText(dictionary, sentence.Text, language)) continue;
    engine.SetQueryPositions(dictionary);
    // The answer is the highest score above 5000, the first record in
    // order among equal ones.
    uint32_t best = 0;
    size_t best_index = count;
    auto judge = [&](size_t i, bool filtered) {
      const TMRecord& record = memory.Record(i);
      if (!record.IsConfirmed() || !record.HasBothSides()) return;
      std::span<const uint32_t> ids = record.SideIds(reversed, &buffer);
      if (!filtered && !engine.PassesWordFilter(ids.data(), ids.size())) {
        return;
      }
      const uint32_t floor = std::max(best, kMinFuzzyScore + 1);
      const uint32_t score = mode == ScanMode::kReference
                                 ? engine.Score(ids.data(), ids.size())
                                 : engine.ScoreAtLeast(ids.data(), ids.size(), floor);
      if (score < floor) return;
      if (score > best || (score == best && i < best_index)) {
        best = score;
        best_index = i;
      }
    };
    // Best bound first: once a best is held, a record whose bound is below
    // it can neither beat nor tie it, and the index no longer checks such
    // records.
    const bool indexed =
        mode == ScanMode::kFast && index != nullptr &&
        index->VisitCandidates(
            memory, reversed, engine, kMinFuzzyScore + 1,
            [&](const CTMSearchIndex::Candidate& candidate) {
              if (best_index == count || candidate.bound >= best) {
                judge(candidate.index, true);
              }
              // A record tying the best at a later
              // position would not replace it.
              return best_index != count
                         ? CTMSearchIndex::Wanted{best, static_cast<uint32_t>(best_index)}
                         : CTMSearchIndex::Wanted{kMinFuzzyScore + 1};
            });
    if (!indexed) {
      for (size_t i = 0; i < count && best < kPerfectScore; ++i) {
        judge(i, false);
      }
    }
    if (best_index == count) continue;
    RecordPageRow row;
    if (!memory.CopyRowTexts(best_index, &row.Source, &row.Target)) continue;
    if (reversed) std::swap(row.Source, row.Target);
    row.RecordId = sentence.Id;
    row.Score = static_cast<uint16_t>(best);
    rows->push_back(std::move(row));
  }
  return true;
}

}  // namespace vorn
