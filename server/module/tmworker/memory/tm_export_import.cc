/*
 * Exports sentence memories to text files, imports them back and clears them, as commands that a
 * job handler runs and answers with a result number. An import first reads the whole file into
 * encoded pairs, then matches the lines that do not decode back to their own text with existing
 * records, and last merges everything under one stamp. An import, or an export that removes, runs
 * inside RunAndSaveGroup, so that a failed save changes the answer; a clearing goes through the
 * journal instead, and a plain export needs neither. SendAdminResult then turns the result into
 * the reply and consumes the node.
 */
#include "server/module/tmworker/memory/tm_export_import.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/export_text_format.h"
#include "server/module/tmworker/memory/group_change_saver.h"

namespace vorn {
namespace {

// Chinese, the language every imported memory file must have on one side.
constexpr int32_t kChineseNumber = 2;
// Import files number a language one higher than the memories code it, so file number 2 becomes
// code 1.
constexpr uint16_t kChineseCode = 1;

// One line of an import, in the memory's orientation.
struct ImportedPair {
  // Word ids of the side that is not Chinese; neither id list is empty once the line has been
  // accepted.
  std::vector<uint32_t> source;
  std::vector<uint32_t> target;
  // True only when the line's third field is exactly "1".
  bool confirmed = false;
  // Stays 0 when the line has fewer than four fields.
  uint32_t owner = 0;
  std::u16string note;
  // Set during the merge when an existing record already holds this line, which is then not added.
  bool dropped = false;
};

// Returns -1, 0 or 1. The source ids decide first and the targets only break a tie: source {3, 7}
// sorts before source {3, 8} whatever the targets are. Sorting the import and searching it must
// both use this order.
int ComparePair(std::span<const uint32_t> source_a, std::span<const uint32_t> target_a,
                std::span<const uint32_t> source_b, std::span<const uint32_t> target_b) {
  auto compare = [](std::span<const uint32_t> a, std::span<const uint32_t> b) {
    auto result = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  };
  const int by_source = compare(source_a, source_b);
  return by_source != 0 ? by_source : compare(target_a, target_b);
}

// Equal pairs become neighbours, the confirmed ones first and then by ascending owner. The merge
// relies on this: looking at the first line of a run tells whether the run has any confirmed line.
// Lines equal in all of these may come out in either order, even if their notes differ.
bool ImportOrder(const ImportedPair& a, const ImportedPair& b) {
  const int by_pair = ComparePair(a.source, a.target, b.source, b.target);
  if (by_pair != 0) return by_pair < 0;
  if (a.confirmed != b.confirmed) return a.confirmed;
  return a.owner < b.owner;
}

bool SamePair(const ImportedPair& a, const ImportedPair& b) {
  return a.source == b.source && a.target == b.target;
}

// Merges the imported pairs into the memory. REQUIRES: exclusive lock.
void MergeImported(CTMDatabase& memory, std::vector<ImportedPair>& imported, uint32_t stamp) {
  // The binary search below and the duplicate check at the end both need this order.
  std::sort(imported.begin(), imported.end(), ImportOrder);
  // Positions are collected and removed after the walk, since removing a record during it would
  // shift those still to be visited.
  std::vector<size_t> doomed;
  CWordIdBuffer source_buffer;
  CWordIdBuffer target_buffer;
  for (size_t i = 0; i < memory.RecordCount(); ++i) {
    const TMRecord& record = memory.Record(i);
    const std::span<const uint32_t> source = record.SourceIds(&source_buffer);
    const std::span<const uint32_t> target = record.TargetIds(&target_buffer);
    // Finds the run [first, last) of imported lines with the same ids as this record, by binary
    // search for its start and a step-by-step walk to its end.
    auto first =
        std::partition_point(imported.begin(), imported.end(), [&](const ImportedPair& pair) {
          return ComparePair(pair.source, pair.target, source, target) < 0;
        });
    auto last = first;
    while (last != imported.end() && ComparePair(last->source, last->target, source, target) == 0) {
      ++last;
    }
    if (first == last) continue;
    // A confirmed record holds the pair for everyone, so no imported copy is added, whether
    // confirmed or not.
    if (record.IsConfirmed()) {
      for (auto it = first; it != last; ++it) it->dropped = true;
    } else if (first->confirmed) {
      doomed.push_back(i);
    } else {
      // Neither side has a confirmed copy, so unconfirmed copies live side by side, one for each
      // owner; only lines of the record's own owner are already held.
      for (auto it = first; it != last; ++it) {
        if (it->owner == record.owner) it->dropped = true;
      }
    }
  }
  if (!doomed.empty()) {
    memory.RemoveRecords(stamp, doomed, doomed.size() > kBulkRemoveThreshold);
  }
  if (imported.empty()) return;
  // An upper bound, as dropped and duplicate lines are counted too.
  memory.ReserveRecords(memory.RecordCount() + imported.size());
  // The latest line that was not a duplicate; later lines are measured against it. Unconfirmed
  // copies with owners 3, 3 and 5 give two records, for 3 and 5, while a confirmed copy sorted
  // ahead of them leaves just that one.
  const ImportedPair* compared = &imported.front();
  for (size_t k = 0; k < imported.size(); ++k) {
    const ImportedPair& pair = imported[k];
    if (k > 0) {
      if (SamePair(pair, *compared) && (compared->confirmed || compared->owner == pair.owner)) {
        continue;
      }
      // Moves on even to a dropped line, so that its duplicates are still recognised.
      compared = &pair;
    }
    if (pair.dropped) continue;
    memory.AddRecord(stamp, pair.owner, pair.confirmed, pair.source, pair.target,
                     pair.note.empty() ? nullptr : &pair.note);
  }
}

// An imported line whose texts are not what its ids decode to: the
// normaliser does not give back every text it produced (a separator
// before punctuation is stored as a blank, and the blank is then dropped).
// Such a line may be a memory's own export of a record whose ids it can no
// longer reproduce, so it is matched to a record by the decoded texts.
struct UnsettledLine {
  size_t pair = 0;  // index into the imported pairs
  std::u16string source;
  std::u16string target;
};

// Different texts can share a hash, so users must compare the texts themselves after a match.
size_t HashTexts(const std::u16string& source, const std::u16string& target) {
  const std::hash<std::u16string> hash;
  return hash(source) * 31 + hash(target);
}

// Gives each unsettled line the ids of the first record whose decoded
// texts equal its texts and which would hold the line (it is confirmed or
// has the line's owner), so that the merge sees the record's own pair. A
// line no such record holds keeps its own ids: a record added from the
// same text by an earlier import holds it through them. One walk decodes
// every record. REQUIRES: a hold of the lock.
void SettleOnRecordTexts(const CTMDatabase& memory, const std::vector<UnsettledLine>& unsettled,
                         std::vector<ImportedPair>& imported) {
  // A multimap, because several lines may carry the same texts, for instance with different
  // owners. It points into `unsettled`, which must not change while it is in use.
  std::unordered_multimap<size_t, const UnsettledLine*> by_texts;
  for (const UnsettledLine& line : unsettled) {
    by_texts.emplace(HashTexts(line.source, line.target), &line);
  }
  std::vector<bool> settled(unsettled.size(), false);
  size_t left = unsettled.size();
  CWordIdBuffer source_buffer;
  CWordIdBuffer target_buffer;
  // The walk ends early once every line has found its record.
  for (size_t i = 0; i < memory.RecordCount() && left > 0; ++i) {
    const TMRecord& record = memory.Record(i);
    const std::span<const uint32_t> source_ids = record.SourceIds(&source_buffer);
    const std::span<const uint32_t> target_ids = record.TargetIds(&target_buffer);
    const std::u16string source = memory.DecodeIds(source_ids, memory.source_dictionary());
    const std::u16string target = memory.DecodeIds(target_ids, memory.target_dictionary());
    auto [first, last] = by_texts.equal_range(HashTexts(source, target));
    for (auto it = first; it != last; ++it) {
      const UnsettledLine& line = *it->second;
      // The line's position in `unsettled`, taken from its address, which selects its flag in
      // `settled`.
      const size_t k = static_cast<size_t>(&line - unsettled.data());
      ImportedPair& pair = imported[line.pair];
      if (settled[k] || line.source != source || line.target != target ||
          !(record.IsConfirmed() || record.owner == pair.owner)) {
        continue;
      }
      // The first fitting record in position order wins; the flag keeps a later one from
      // overwriting the ids.
      settled[k] = true;
      --left;
      // Copied, because the spans may refer to buffers that are reused for the next record.
      pair.source.assign(source_ids.begin(), source_ids.end());
      pair.target.assign(target_ids.begin(), target_ids.end());
    }
  }
}

// Reads the record lines into the memory; the file's first column is the
// Chinese one when chinese_first. REQUIRES: exclusive lock.
uint32_t ImportSentenceLines(CTMDatabase& memory, CExportFileReader& reader, bool chinese_first,
                             uint32_t stamp) {
  std::vector<ImportedPair> imported;
  std::vector<UnsettledLine> unsettled;
  std::u16string line;
  // Reused from line to line, so a short line leaves older text in the later fields; `count` says
  // which ones are current.
  std::u16string fields_read[5];
  while (reader.ReadLine(&line)) {
    CExportFieldReader fields(line);
    int count = 0;
    while (count < 5 && fields.Next(&fields_read[count])) ++count;
    // Both texts are required, while the confirmed flag, owner and note may be missing.
    if (count < 2) continue;
    // The Chinese column becomes the target, to suit the memory that ImportSentences picks, which
    // has Chinese as its target language.
    const std::u16string& source = chinese_first ? fields_read[1] : fields_read[0];
    const std::u16string& target = chinese_first ? fields_read[0] : fields_read[1];
    ImportedPair pair;
    if (!memory.EncodeSentencePair(&source, &target, &pair.source, &pair.target) ||
        pair.source.empty() || pair.target.empty()) {
      continue;
    }
    pair.confirmed = count >= 3 && fields_read[2] == u"1";
    if (count >= 4) {
      pair.owner = static_cast<uint32_t>(ReadDecimalText(fields_read[3]));
      if (count >= 5) pair.note = fields_read[4];
    }
    // Compares the decoded ids with the text as read; a difference on either side is enough to
    // make the line unsettled.
    if (memory.DecodeIds(pair.source, memory.source_dictionary()) != source ||
        memory.DecodeIds(pair.target, memory.target_dictionary()) != target) {
      // The size before the push below is the index this pair is about to get.
      unsettled.push_back({imported.size(), source, target});
    }
    imported.push_back(std::move(pair));
  }
  // A file that could not be read to its end imports nothing.
  if (reader.failed()) return kAdminReadError;
  // Comes after the failure check, which needs the old reader's state.
  reader = CExportFileReader();
  // Must precede the merge, which compares ids alone and would otherwise add such a line beside
  // the record it came from.
  if (!unsettled.empty()) SettleOnRecordTexts(memory, unsettled, imported);
  MergeImported(memory, imported, stamp);
  return kAdminDone;
}

}  // namespace

std::string AdminPath(std::string_view payload) { return std::string(RequestText(payload)); }

AdminResult ExportSentences(CTMDatabaseSet& memories, uint32_t param, std::string_view payload,
                            uint32_t lock_timeout_ms) {
  const std::string path = AdminPath(payload);
  // At least one of the two kinds of record must be asked for.
  if (path.empty() || (param & (kExportUnconfirmed | kExportConfirmed)) == 0) {
    return std::nullopt;
  }
  const uint16_t source = ExportSourceLanguage(param);
  const uint16_t target = ExportTargetLanguage(param);
  // The memory may be kept in either orientation; the rows are written with the memory's own
  // source text first in both cases.
  CTMDatabase* memory = memories.Find(source, target);
  if (memory == nullptr) memory = memories.Find(target, source);
  if (memory == nullptr) return kAdminNotDone;

  std::u16string source_text;
  std::u16string target_text;
  return ExportStore(
      *memory, param, path, kMemoryFileTag, lock_timeout_ms,
      [&](CExportFileWriter& writer, size_t i) {
        const TMRecord& record = memory->Record(i);
        if (!memory->GetSourceText(i, &source_text) || !memory->GetTargetText(i, &target_text)) {
          return ExportRow::kSkipped;
        }
        return writer.WriteRecord(source_text, target_text, record.IsConfirmed(), record.owner,
                                  record.note.text())
                   ? ExportRow::kWritten
                   : ExportRow::kFailed;
      },
      [&](const std::vector<size_t>& written) {
        // Runs with the positions of the written records, all removed under one fresh stamp.
        memory->RemoveRecords(NextRecordStamp(), written, true);
      });
}

AdminResult ImportSentences(CTMDatabaseSet& memories, std::string_view payload,
                            uint32_t lock_timeout_ms) {
  // Set by the first callback while it chooses the memory and read by the second when it reads the
  // lines.
  bool chinese_first = false;
  return ImportStore<CTMDatabase>(
      AdminPath(payload), kMemoryFileTag, /*piecewise=*/true, lock_timeout_ms,
      [&](int32_t first_number, int32_t second_number, uint32_t* refusal) -> CTMDatabase* {
        // One side has to be Chinese. Numbers 2 and 5 give chinese_first and the other code 4,
        // hence the memory from 4 to 1, which is created if there is none.
        if (first_number != kChineseNumber && second_number != kChineseNumber) {
          *refusal = kAdminBadFile;
          return nullptr;
        }
        chinese_first = first_number == kChineseNumber;
        const uint16_t other =
            static_cast<uint16_t>((chinese_first ? second_number : first_number) - 1);
        CTMDatabase* memory = memories.Find(other, kChineseCode);
        return memory != nullptr ? memory : memories.Create(other, kChineseCode);
      },
      [&](CTMDatabase& memory, CExportFileReader& reader, uint32_t stamp) {
        return ImportSentenceLines(memory, reader, chinese_first, stamp);
      });
}

AdminResult RemoveSentences(CTMDatabaseSet& memories, uint32_t param, uint32_t lock_timeout_ms,
                            CJournaledEdit* edit) {
  return ClearStoreOfSet(memories, param, lock_timeout_ms,
                         [edit](CTMDatabase& memory, const std::vector<size_t>& doomed) {
                           // Taken before the first change, and also when nothing turns out to be
                           // removed.
                           const uint32_t stamp = TakeEditStamp(edit);
                           // Clearing everything (an empty memory included) is one step that
                           // also marks the memory changed.
                           if (doomed.size() == memory.RecordCount()) {
                             memory.RemoveAll();
                             // RemoveAll is given no stamp, so the change is marked separately.
                             memory.SetLastChangeStamp(stamp);
                           } else if (!doomed.empty()) {
                             memory.RemoveRecords(stamp, doomed,
                                                  doomed.size() > kBulkRemoveThreshold);
                           }
                         });
}

AdminResult RunAndSaveGroup(JobContext& context, const char* what,
                            const std::function<AdminResult()>& command) {
  // Without a group database there is nothing to save, and the command's own result stands.
  if (context.group_database == nullptr) return command();
  AdminResult result;
  std::string reason;
  // The result is carried out through the capture, and stays empty if the command was never run.
  if (context.group_database->ChangeAndSave([&] { result = command(); }, &reason)) {
    return result;
  }
  std::fprintf(stderr,
               "tmworker: %s is answered as not done: saving %s failed (%s); "
               "it stays in memory, and edits are refused until a save "
               "succeeds\n",
               what, context.group_database->path().c_str(), reason.c_str());
  // Only a success is turned into a failure; a refusal or an empty result already tells the client
  // that the command did not go through.
  if (result && *result == kAdminDone) return kAdminNotDone;
  return result;
}

// Runs a clearing with a journal entry and holds back its result until that entry is durable, so
// the client is not told of a success that the journal lacks.
AdminResult RunJournaledClearing(JobContext& context, const MessageNodePtr& node,
                                 const std::function<AdminResult(CJournaledEdit*)>& clearing) {
  try {
    CJournaledEdit journaled(context.journal, node->type, node->param, {});
    const AdminResult result = clearing(&journaled);
    std::string reason;
    // Thrown so that a failed wait ends in the same answer as an append failure raised inside the
    // clearing.
    if (!journaled.WaitDurable(&reason)) throw CJournalAppendFailure(reason);
    return result;
  } catch (const CJournalAppendFailure& failure) {
    std::fprintf(stderr,
                 "tmworker: a clearing refused: its journal entry could not be written: %s\n",
                 failure.what());
    return kAdminNotDone;
  }
}

// False means that no reply went out and the node is still the caller's; true means the node has
// been handed over.
bool SendAdminResult(JobContext& context, const AdminResult& result, MessageNodePtr& node) {
  if (!result || context.service == nullptr || !node) return false;
  // Read before the move below, which empties `node`.
  const uint32_t type = node->type;
  context.service->SendReply(std::move(node), type, *result, nullptr, 0);
  return true;
}

bool HandleExportSentences(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.memories == nullptr || !node) return false;
  auto run = [&] { return ExportSentences(*context.memories, node->param, node->payload); };
  // Only an export that also removes changes the memory, so only that one pays for a save.
  return SendAdminResult(context,
                         (node->param & kExportAndRemove) != 0
                             ? RunAndSaveGroup(context, "an export that removes", run)
                             : run(),
                         node);
}

bool HandleImportSentences(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.memories == nullptr || !node) return false;
  return SendAdminResult(
      context,
      RunAndSaveGroup(context, "an import of sentences",
                      [&] { return ImportSentences(*context.memories, node->payload); }),
      node);
}

bool HandleRemoveSentences(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.memories == nullptr || !node) return false;
  return SendAdminResult(context,
                         RunJournaledClearing(context, node,
                                              [&](CJournaledEdit* edit) {
                                                // The timeout is spelled out because the journaled
                                                // edit comes after it in the parameter list.
                                                return RemoveSentences(*context.memories,
                                                                       node->param,
                                                                       kStoreLockTimeoutMs, edit);
                                              }),
                         node);
}

}  // namespace vorn
