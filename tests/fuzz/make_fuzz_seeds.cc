// Writes the starting corpora of the worker's fuzz targets with the
// worker's own writers, so that every seed is a file the worker really
// makes: a group file, a project registry, a document file, a compressed
// document, memory and term-base exports, and a mounted memory file (built
// the way the tests build one, since the worker only reads those).
//
//   make_fuzz_seeds <corpus folder>
//
// Each target's seeds go to <corpus folder>/<target>/.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "server/module/tmworker/project/document_compression.h"
#include "server/module/tmworker/project/project_data_file.h"
#include "server/module/tmworker/project/project_file_registry.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"

namespace vorn {
namespace {

// Each corpus file goes out through here. The target's folder is made if it is not there yet, then
// the bytes replace any seed of the same name, so a second run refreshes the corpus. A failure is
// printed and returned, not fatal: the caller collects the results and goes on to the next seed.
bool Seed(const std::string& corpus, const std::string& target, const std::string& name,
          const std::string& bytes) {
  const std::string folder = corpus + "/" + target;
  if (!CreateFolder(folder) || !SafeReplaceFile(folder + "/" + name, bytes)) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
    return false;
  }
  // On a rerun the replace keeps the previous seed as a .BAK beside the new one. Left there, it
  // would be one more input in the corpus folder.
  RemoveFile(folder + "/" + name + ".BAK");
  return true;
}

// A memory and a term base filled through the worker's edit requests.
void FillStores(CTMDatabaseSet* memories, CTermDatabaseSet* terms) {
  memories->Create(0, 1);
  terms->Create(0, 1);
  // The texts vary in what they hold: plain words, punctuation, quotes, a version number with a
  // URL, and in one query each a note or a role and type. Everything is percent-encoded UTF-8, so
  // %E6%89%93 is the single character 打 and note=n%22q decodes to n"q.
  for (const char* query :
       {"src=Open%20the%20file&tar=%E6%89%93%E5%BC%80%E6%96%87%E4%BB%B6",
        "src=Close%20it%2C%20then%20save%3F&tar=%E5%85%B3%E9%97%AD&note=n%22q",
        "src=%22Quoted%22%20text&tar=%E5%BC%95%E5%8F%B7&role=1&type=1",
        "src=Version%201.2.3%20at%20http%3A%2F%2Fx.org&tar=%E7%89%88%E6%9C%AC"}) {
    StoreTM(*memories, 7, std::string("sl=1&tl=2&") + query);
    StoreMT(*terms, 7, std::string("sl=1&tl=2&") + query);
  }
}

std::string GroupFile(CTMDatabaseSet* memories, CTermDatabaseSet* terms) {
  std::string image;
  BinaryFileWriter out([&image](const void* data, size_t size) {
    image.append(static_cast<const char*>(data), size);
    return true;
  });
  GroupSaveTicket ticket;
  WriteGroupDatabase(out, terms, memories, &ticket);
  // Must come before the return: the returned string is formed before the writer is destroyed, so
  // bytes still held in the writer would be missing from it.
  out.Flush();
  return image;
}

// A registry with two files and assignments, saved by the registry itself.
std::string RegistryFile(const std::string& program_folder) {
  // The folder names are appended directly, so program_folder must end in a slash.
  CreateFolder(program_folder + "database");
  CreateFolder(program_folder + "files");
  CProjectFileRegistry registry(program_folder, 7);
  for (const char16_t* key : {u"key-1", u"key-2"}) {
    FileInfo info;
    info.Key = key;
    info.Name = u"文档.docx";
    info.Note = u"a note";
    // The later calls need the FileId, which is taken from the returned copy, not from info.
    FileInfo stored = registry.AddUploadedFile(info, 9);
    registry.CompleteUpload(stored.FileId, key);
    FileAssignment assignment;
    assignment.UserId = 9;
    assignment.Task = 1;
    stored.Assignments = {assignment};
    registry.UpdateFileInfo(stored);
  }
  // The bytes are read back from disk below, so the save has to come first.
  registry.Save();
  std::string bytes;
  ReadFileToString(registry.GetPath(), &bytes);
  return bytes;
}

std::string DocumentBody(const ProjectDocument& doc) {
  std::string body;
  BinaryWriter writer(&body);
  WriteDocument(doc, writer);
  return body;
}

int Run(const std::string& corpus) {
  InitAllCharTables();
  CreateFolder(corpus);
  std::string temp;
  if (!MakeTempFolder("/tmp/vorn-seeds-", &temp)) return 1;
  bool ok = true;

  CTMDatabaseSet memories;
  CTermDatabaseSet terms;
  FillStores(&memories, &terms);
  // The &= does not short-circuit: after one failed seed the later ones are still written, and
  // only the exit code tells of it.
  ok &= Seed(corpus, "group_file_fuzz", "group", GroupFile(&memories, &terms));
  {
    CTMDatabaseSet none;
    CTermDatabaseSet no_terms;
    ok &= Seed(corpus, "group_file_fuzz", "empty", GroupFile(&none, &no_terms));
  }

  ok &= Seed(corpus, "registry_fuzz", "registry", RegistryFile(temp + "/"));

  using testing_docs::Doc;
  const ProjectDocument shared = Doc("a=A! b=B c d=D!");
  const ProjectDocument copy = Doc("a=X! b c=C", 5);
  std::string file;
  BinaryWriter writer(&file);
  WriteDataFile({&shared, &copy}, writer);
  ok &= Seed(corpus, "data_file_fuzz", "two-documents", file);

  std::string compressed;
  // The body is built twice, once for its address and once for its length, which relies on both
  // builds being equal. The first temporary lives until the call ends, so its pointer stays valid.
  CompressBuffer(DocumentBody(shared).data(), DocumentBody(shared).size(), &compressed);
  ok &= Seed(corpus, "document_transfer_fuzz", "document", compressed);

  // Both exports use this one path, so the first is read and seeded before the second is made.
  const std::string exported = temp + "/export.txt";
  std::string bytes;
  ExportSentences(memories, 0x00000001 | 0xC000, exported);
  ReadFileToString(exported, &bytes);
  ok &= Seed(corpus, "import_fuzz", "memory-export", bytes);
  ExportTermDatabase(terms, 0x00000001 | 0xC000, exported);
  ReadFileToString(exported, &bytes);
  ok &= Seed(corpus, "import_fuzz", "term-export", bytes);

  // The same texts as the first two queries, given already decoded. "Open the file" also holds the
  // word "the" that the fuzz target looks up.
  ok &= Seed(corpus, "mounted_memory_fuzz", "memory",
             test::BuildExternalMemoryImage({{u"Open the file", u"打开文件", u""},
                                             {u"Close it, then save?", u"关闭", u"n\"q"}},
                                            0, 1, 0x00000001));

  RemoveTree(temp);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vorn

// Exit codes: 0 when every seed was written, 1 when the temporary folder or a seed failed, 2 for a
// wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  return vorn::Run(argv[1]);
}
