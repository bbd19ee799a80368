/*
 * Writes whole term bases to text files, merges such files back in and clears term bases. A
 * handler checks its context and node, runs the command, inside a save group or a journaled
 * clearing when it can change terms, and hands the result to the sender. The commands pass
 * callbacks to shared store helpers, and the callbacks say how a term is written, merged or
 * removed. An import first settles its lines against the terms already there and adds the rest
 * together, since appending breaks the key order that the lookup relies on.
 */
#include "server/module/tmworker/memory/term_export_import.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/export_text_format.h"

namespace vorn {
namespace {

// One line of the file on its way to becoming a term. The defaults serve short lines: with only a
// source and a translation it stays unconfirmed, with owner 0 and no note.
struct ImportedTerm {
  std::vector<uint32_t> key;
  std::u16string translation;
  bool confirmed = false;
  uint32_t owner = 0;
  std::u16string note;
};

// The order of the pending terms; all carry the import's one stamp, so the
// newest-first rule for equal owners has nothing to order.
bool CompareImportedTerms(const ImportedTerm& a, const ImportedTerm& b) {
  // Copies of one key and translation must end up side by side, because the merge compares a term
  // only with the last one added.
  if (a.key != b.key) return TermKeyLess(a.key, b.key);
  if (a.translation != b.translation) return a.translation < b.translation;
  // A confirmed copy goes first so that it suppresses the unconfirmed copies behind it.
  if (a.confirmed != b.confirmed) return a.confirmed;
  return a.owner < b.owner;
}

// Reads the record lines and merges them. REQUIRES: exclusive lock.
void ImportTermLines(CTermDatabase& base, CExportFileReader& reader, uint32_t stamp) {
  // New terms wait here instead of going straight into the base: the walk below needs records of
  // equal key to be neighbours. Repeats within the file are therefore not seen by that walk and
  // are settled after the sort.
  std::vector<ImportedTerm> pending;
  std::u16string line;
  // Reused from line to line, so a short line leaves older texts in the later fields; `count`
  // guards each optional field for that reason.
  std::u16string fields_read[5];
  while (reader.ReadLine(&line)) {
    CExportFieldReader fields(line);
    int count = 0;
    while (count < 5 && fields.Next(&fields_read[count])) ++count;
    if (count < 2) continue;
    ImportedTerm term;
    if (base.EncodeTerm(fields_read[0], &term.key) <= 0) continue;
    // Cut at the first NUL as the term base stores them, so that the
    // comparison below sees what a stored term holds.
    auto up_to_nul = [](const std::u16string& text) { return text.substr(0, text.find(u'\0')); };
    term.translation = up_to_nul(fields_read[1]);
    term.confirmed = count >= 3 && fields_read[2] == u"1";
    if (count >= 4) {
      term.owner = static_cast<uint32_t>(ReadDecimalText(fields_read[3]));
      if (count >= 5) term.note = up_to_nul(fields_read[4]);
    }
    bool held = false;
    // The key is tested again at each step, which ends the walk at once when the base has no such
    // key.
    for (size_t i = base.FindByKey(term.key);
         i < base.RecordCount() && base.Record(i).key == term.key; ++i) {
      const TermRecord& existing = base.Record(i);
      if (existing.translation != term.translation) continue;
      // Owner and state play no part here: another user's unconfirmed term with this translation
      // also holds the line.
      held = true;
      // The existing term is the one confirmed, with its owner, stamp and
      // note; a confirmed copy elsewhere must not make it disappear.
      if (term.confirmed) base.ConfirmRecordAt(i);
      break;
    }
    if (!held) pending.push_back(std::move(term));
  }
  // Confirmations were already made in place, so without new terms there is nothing to append or
  // sort.
  if (pending.empty()) return;
  std::sort(pending.begin(), pending.end(), CompareImportedTerms);
  const ImportedTerm* last = nullptr;
  for (const ImportedTerm& term : pending) {
    // For one key and translation, unconfirmed copies of owners 3, 3 and 7 give two terms, one for
    // 3 and one for 7. With a confirmed copy of owner 9 among them, that copy sorts first and is
    // the only one added.
    if (last != nullptr && term.key == last->key && term.translation == last->translation &&
        (last->confirmed || last->owner == term.owner)) {
      continue;
    }
    base.AppendRecordUnsorted(term.confirmed, term.translation, term.key, term.owner, stamp,
                              term.note.empty() ? nullptr : &term.note);
    last = &term;
  }
  // Must happen before the lock is released, or other requests would look up keys in an unordered
  // base.
  base.SortRecords();
}

}  // namespace

// Gives no result at all for an empty path or when neither state of term is selected, and
// kAdminNotDone when the pair has no term base. The removal callback gets record indexes, which
// hold good only while the base stays unchanged since the rows were written.
AdminResult ExportTermDatabase(CTermDatabaseSet& terms, uint32_t param, std::string_view payload,
                               uint32_t lock_timeout_ms) {
  const std::string path = AdminPath(payload);
  if (path.empty() || (param & (kExportUnconfirmed | kExportConfirmed)) == 0) {
    return std::nullopt;
  }
  CTermDatabase* base = terms.Find(ExportSourceLanguage(param), ExportTargetLanguage(param));
  if (base == nullptr) return kAdminNotDone;
  return ExportStore(
      *base, param, path, kTermFileTag, lock_timeout_ms,
      [&](CExportFileWriter& writer, size_t i) {
        const TermRecord& record = base->Record(i);
        return writer.WriteRecord(base->DecodeTerm(record.key), record.translation,
                                  record.IsConfirmed(), record.owner, record.note)
                   ? ExportRow::kWritten
                   : ExportRow::kFailed;
      },
      [&](const std::vector<size_t>& written) { base->RemoveRecords(written); });
}

AdminResult ImportTermDatabase(CTermDatabaseSet& terms, std::string_view payload,
                               uint32_t lock_timeout_ms) {
  // Not piecewise: lines are compared with the base as it stood before the appends, so a term
  // added by someone else halfway could end up twice.
  return ImportStore<CTermDatabase>(
      AdminPath(payload), kTermFileTag, /*piecewise=*/false, lock_timeout_ms,
      [&](int32_t source_number, int32_t target_number, uint32_t*) {
        // The file counts languages from one, the set from zero: number 3 in the file is language
        // 2 here.
        const uint16_t source = static_cast<uint16_t>(source_number - 1);
        const uint16_t target = static_cast<uint16_t>(target_number - 1);
        CTermDatabase* base = terms.Find(source, target);
        return base != nullptr ? base : terms.Create(source, target);
      },
      [](CTermDatabase& base, CExportFileReader& reader, uint32_t stamp) {
        // Skipped lines are not reported; a merge that ran to its end counts as done even if it
        // added nothing.
        ImportTermLines(base, reader, stamp);
        return kAdminDone;
      });
}

AdminResult RemoveTerms(CTermDatabaseSet& terms, uint32_t param, uint32_t lock_timeout_ms,
                        CJournaledEdit* edit) {
  return ClearStoreOfSet(terms, param, lock_timeout_ms,
                         [edit](CTermDatabase& base, const std::vector<size_t>& doomed) {
                           // Removals carry no stamp; this only puts the request into the
                           // journal, under the hold, before anything changes.
                           TakeEditStamp(edit);
                           // The test covers the removal alone; the journal call above it is made
                           // even when no record is doomed.
                           if (!doomed.empty()) base.RemoveRecords(doomed);
                         });
}

bool HandleExportTermDatabase(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || !node) return false;
  auto run = [&] { return ExportTermDatabase(*context.terms, node->param, node->payload); };
  // A plain export leaves the base as it is and needs no save group; one that removes what it
  // wrote does.
  return SendAdminResult(context,
                         (node->param & kExportAndRemove) != 0
                             ? RunAndSaveGroup(context, "an export of terms that removes", run)
                             : run(),
                         node);
}

bool HandleImportTermDatabase(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || !node) return false;
  return SendAdminResult(
      context,
      RunAndSaveGroup(context, "an import of terms",
                      [&] { return ImportTermDatabase(*context.terms, node->payload); }),
      node);
}

bool HandleRemoveTerms(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || !node) return false;
  return SendAdminResult(context,
                         RunJournaledClearing(context, node,
                                              [&](CJournaledEdit* edit) {
                                                // The timeout is spelled out only because `edit`
                                                // comes after it in the parameter list.
                                                return RemoveTerms(*context.terms, node->param,
                                                                   kStoreLockTimeoutMs, edit);
                                              }),
                         node);
}

}  // namespace vorn
