/*
 * Compares a query with the records of the mounted files for a language pair and turns the hits
 * into result rows. The fuzzy and phrase searches share one path: take the search hold, pick the
 * files and the direction, use cached hits or scan and cache, then build rows from the hits. The
 * sentence search scans without the cache and improves an existing row list in place. Word ids
 * differ from file to file, so the query is prepared anew for each file. In the reversed direction
 * the target side is searched and the two texts change places in the rows.
 */
#include "server/module/tmworker/engine/external_memory_search.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "platform/utf.h"
#include "server/module/tmworker/engine/tm_phrase_search_engine.h"
#include "server/module/tmworker/engine/tm_search_engine.h"

namespace vorn {
namespace {

// In the reversed direction the files' target language is the request's source. The ids, the word
// lookup and the language must all be chosen with the same flag, or the query's ids would belong
// to the other word list.
std::span<const uint32_t> QuerySide(const CExternalTMFile& file, size_t index, bool reversed) {
  return reversed ? file.TargetIds(index) : file.SourceIds(index);
}

// The returned function refers to `file` and must not outlive it.
WordIdLookup SideLookup(const CExternalTMFile& file, bool reversed) {
  if (reversed) {
    return [&file](std::u16string_view word) { return file.FindTargetWord(word); };
  }
  return [&file](std::u16string_view word) { return file.FindSourceWord(word); };
}

uint16_t SideLanguage(const CExternalTMFile& file, bool reversed) {
  return reversed ? file.target_language() : file.source_language();
}

// The row of a hit, Source in the request's source language. False when
// the record cannot be read.
bool MakeRow(CExternalTMFile& file, uint32_t index, uint32_t score, bool reversed,
             RecordPageRow* row) {
  std::u16string source;
  std::u16string target;
  if (!file.CopyRowTexts(index, &source, &target)) return false;
  row->Flags = kMountedFileRowFlags;
  row->Stamp = 0;
  row->OwnerId = 0;
  row->RecordId = 0;
  row->Score = static_cast<uint16_t>(score);
  // The two conditions pick opposite strings, so each string is moved from just once.
  row->Source = reversed ? std::move(target) : std::move(source);
  row->Target = reversed ? std::move(source) : std::move(target);
  file.GetNote(index, &row->Note);
  return true;
}

// Readies the engine for one file; on false the callers skip that file. The ids come from this
// file's own word lists, so an engine prepared here fits no other file.
bool PrepareFuzzy(const CExternalTMFile& file, bool reversed, std::u16string_view text,
                  CTMSearchEngine* engine) {
  std::u16string normalized;
  NormalizeForMemorySide(text, SideLanguage(file, reversed), &normalized);
  const WordIdLookup lookup = SideLookup(file, reversed);
  if (!engine->SetQueryTextWith(lookup, normalized)) return false;
  engine->SetQueryPositionsWith(lookup);
  return true;
}

// Appends to `*rows` and returns its whole size, which equals the number of hits made into rows
// because the caller emptied the list first.
size_t RowsOfHits(CExternalTMSet& files, const std::vector<ExternalHit>& hits, bool reversed,
                  std::vector<RecordPageRow>* rows) {
  for (const ExternalHit& hit : hits) {
    CExternalTMFile* file = files.FileBySerial(hit.serial);
    if (file == nullptr) continue;  // unmounted since the hit was cached
    RecordPageRow row;
    if (MakeRow(*file, hit.record_index, hit.score, reversed, &row)) {
      rows->push_back(std::move(row));
    }
  }
  return rows->size();
}

// Worst row first, as the merge needs it. File rows carry the bit 0x00400000 and so count as
// confirmed; with RecordId 0 they come before confirmed rows of equal score and larger id.
bool RowOrder(const RecordPageRow& a, const RecordPageRow& b) {
  if (a.Score != b.Score) return a.Score < b.Score;
  const bool a_confirmed = (a.Flags & 0x00400000) != 0;
  const bool b_confirmed = (b.Flags & 0x00400000) != 0;
  if (a_confirmed != b_confirmed) return b_confirmed;
  return a.RecordId < b.RecordId;
}

}  // namespace

namespace {

// The rows of one search of the mounted files of the pair: the cached hits
// of `text` or, when there are none, those that `search` finds in the
// mounted files and that are then cached.
template <typename Search>
size_t SearchMountedFiles(CExternalTMSet& files, ExternalSearchKind kind, uint16_t source,
                          uint16_t target, std::string_view text, std::vector<RecordPageRow>* rows,
                          Search search) {
  rows->clear();
  // Taken before the files are looked up and kept until the return, so that it covers each use of
  // the file pointers, the building of the rows included.
  CExternalTMSet::CSearchHold hold(files);
  if (!hold.Lock()) return 0;
  bool reversed = false;
  std::vector<MountedFileRef> mounted = files.FindExternalTMs(source, target, &reversed);
  if (mounted.empty()) return 0;
  const std::string key(text);
  std::vector<ExternalHit> hits;
  // The key is the requested pair with the UTF-8 text as given, so the conversion to UTF-16 is
  // needed only on a miss. An empty result is handed to the cache too.
  if (!files.LookupHits(kind, source, target, key, &hits)) {
    search(mounted, reversed, Utf8ToUtf16(text), &hits);
    files.InsertHits(kind, source, target, key, hits);
  }
  return RowsOfHits(files, hits, reversed, rows);
}

}  // namespace

size_t QueryExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                        std::string_view text, std::vector<RecordPageRow>* rows) {
  return SearchMountedFiles(
      files, ExternalSearchKind::kFuzzy, source, target, text, rows,
      [](const std::vector<MountedFileRef>& mounted, bool reversed, const std::u16string& query,
         std::vector<ExternalHit>* hits) {
        for (const MountedFileRef& ref : mounted) {
          CTMSearchEngine engine;
          if (!PrepareFuzzy(*ref.file, reversed, query, &engine)) continue;
          for (size_t i = 0; i < ref.file->RecordCount(); ++i) {
            const std::span<const uint32_t> ids = QuerySide(*ref.file, i, reversed);
            if (!engine.PassesWordFilter(ids.data(), ids.size())) continue;
            const uint32_t score = engine.ScoreAtLeast(ids.data(), ids.size(), kMinFuzzyScore);
            // A score of exactly kMinFuzzyScore is enough here, whereas
            // GetSentencesFromExternalTMs wants more than that for a sentence without a row.
            if (score >= kMinFuzzyScore) {
              hits->push_back({ref.serial, static_cast<uint32_t>(i), score});
            }
          }
        }
        // Hits are cut only after the sort, because a later file may hold better ones. The stable
        // sort keeps equal scores in file and record order, which decides who stays at the cut.
        std::stable_sort(
            hits->begin(), hits->end(),
            [](const ExternalHit& a, const ExternalHit& b) { return a.score > b.score; });
        if (hits->size() > kMaxExternalRows) hits->resize(kMaxExternalRows);
      });
}

size_t SearchPhraseInExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                                 std::string_view phrase, std::vector<RecordPageRow>* rows) {
  return SearchMountedFiles(
      files, ExternalSearchKind::kPhrase, source, target, phrase, rows,
      [](const std::vector<MountedFileRef>& mounted, bool reversed, const std::u16string& text,
         std::vector<ExternalHit>* hits) {
        for (const MountedFileRef& ref : mounted) {
          // Phrase hits are not ranked, so the scan can stop at the limit: after 98 hits in the
          // first file, the second adds at most 2.
          if (hits->size() >= kMaxExternalRows) break;
          std::u16string normalized;
          NormalizeForMemorySide(text, SideLanguage(*ref.file, reversed), &normalized);
          CTMPhraseSearchEngine engine;
          if (!engine.SetPhraseWith(SideLookup(*ref.file, reversed), normalized)) {
            continue;
          }
          for (size_t i = 0; i < ref.file->RecordCount() && hits->size() < kMaxExternalRows; ++i) {
            const std::span<const uint32_t> ids = QuerySide(*ref.file, i, reversed);
            // A result of 0 is a match; only a negative one means that the phrase was not found.
            if (engine.FindPhrase(ids.data(), ids.size()) >= 0) {
              hits->push_back({ref.serial, static_cast<uint32_t>(i), 0});
            }
          }
        }
      });
}

void GetSentencesFromExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                                 const std::vector<Sentence>& sentences,
                                 std::vector<RecordPageRow>* rows) {
  CExternalTMSet::CSearchHold hold(files);
  if (!hold.Lock()) return;
  bool reversed = false;
  std::vector<MountedFileRef> mounted = files.FindExternalTMs(source, target, &reversed);
  if (mounted.empty()) return;
  auto by_id = [](const RecordPageRow& a, const RecordPageRow& b) {
    return a.RecordId < b.RecordId;
  };
  // The lower_bound below needs the rows ascending by RecordId. Without files the function has
  // already returned and left their order alone.
  std::stable_sort(rows->begin(), rows->end(), by_id);
  std::vector<RecordPageRow> added;
  for (const Sentence& sentence : sentences) {
    RecordPageRow probe;
    probe.RecordId = sentence.Id;
    auto row = std::lower_bound(rows->begin(), rows->end(), probe, by_id);
    const bool has_row = row != rows->end() && row->RecordId == sentence.Id;
    if (has_row && row->Score >= kPerfectScore) continue;
    // The score to beat, raised with each better record: from a row at 7200, a record at 7200 is
    // passed over, one at 8000 is taken, and the next must reach 8001. Among equal best scores the
    // first record found therefore wins.
    uint32_t threshold = has_row ? row->Score : kMinFuzzyScore;
    bool found = false;
    RecordPageRow candidate;
    for (const MountedFileRef& ref : mounted) {
      CTMSearchEngine engine;
      if (!PrepareFuzzy(*ref.file, reversed, sentence.Text, &engine)) continue;
      for (size_t i = 0; i < ref.file->RecordCount(); ++i) {
        const std::span<const uint32_t> ids = QuerySide(*ref.file, i, reversed);
        if (!engine.PassesWordFilter(ids.data(), ids.size())) continue;
        const uint32_t score = engine.ScoreAtLeast(ids.data(), ids.size(), threshold + 1);
        if (score <= threshold) continue;
        RecordPageRow made;
        if (!MakeRow(*ref.file, static_cast<uint32_t>(i), score, reversed, &made)) {
          continue;
        }
        candidate = std::move(made);
        threshold = score;
        found = true;
      }
    }
    if (!found) continue;
    // MakeRow left RecordId at 0. The sentence's id ties the row to its sentence and is the key of
    // the final sort.
    candidate.RecordId = sentence.Id;
    candidate.Note.clear();
    if (has_row) {
      // Only these four fields change; RecordId, Stamp, OwnerId and Note stay those of the row
      // already there.
      row->Source = std::move(candidate.Source);
      row->Target = std::move(candidate.Target);
      row->Flags = kMountedFileRowFlags;
      row->Score = candidate.Score;
    } else {
      // New rows wait in `added`, since appending them to `*rows` now would break the order on
      // which the next sentence's lower_bound relies.
      added.push_back(std::move(candidate));
    }
  }
  if (!added.empty()) {
    for (RecordPageRow& row : added) rows->push_back(std::move(row));
    std::stable_sort(rows->begin(), rows->end(), by_id);
  }
}

void MergeExternalFuzzyRows(std::vector<RecordPageRow> external, std::vector<RecordPageRow>* rows) {
  // Without file rows the memory's rows stay as they are, neither sorted again nor trimmed.
  if (external.empty()) return;
  for (RecordPageRow& row : external) rows->push_back(std::move(row));
  std::stable_sort(rows->begin(), rows->end(), RowOrder);
  if (rows->size() > kMaxExternalRows) {
    // Ascending order puts the lowest scores in front, so the surplus is taken from there: of 130
    // rows the first 30 go.
    rows->erase(rows->begin(),
                rows->begin() + static_cast<std::ptrdiff_t>(rows->size() - kMaxExternalRows));
  }
}

}  // namespace vorn
