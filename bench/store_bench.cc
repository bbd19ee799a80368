// Costs of the portal stores on real SQLite files in a temporary folder:
// a written-through change (one synchronous WAL commit each), a mail page
// out of 10,000 mails, and an article list page served from memory out of
// 10,000 articles.
//
//   build/bench/store_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "server/store/document_store.h"
#include "server/store/message_store.h"
#include "server/store/resource_store.h"
#include "server/store/system_database.h"
#include "server/store/tag_dictionary.h"

namespace vorn {
namespace {

// A fresh folder with both databases, attached on the benchmark's thread.
struct StoreFiles {
  // Opens both databases and gives the calling thread its connection to each before any store is
  // built. The stores then go up in dependency order, since the document store takes the image
  // store and the tag dictionary.
  StoreFiles() {
    MakeTempFolder("/tmp/vorn-store-bench-", &folder);
    // Every later path is made by plain concatenation, so the folder name has to end in a slash.
    folder += '/';
    CreateFolder(folder + "upload");
    system.Open(folder + "system.dbf");
    system.AttachThread();
    messages.CreateDatabase(folder + "message.dbf");
    messages.OpenThreadMessageConnection();
    images = std::make_unique<CResourceStore>(&system, folder + "upload/");
    images->Initialize();
    tags = std::make_unique<CTagDictionary>(&system);
    tags->Load();
    documents = std::make_unique<CDocumentStore>(&system, images.get(), tags.get());
    documents->Load();
  }
  ~StoreFiles() {
    // The document store goes first, while this thread is still attached and the files still
    // exist.
    documents.reset();
    messages.CloseThreadMessageConnection();
    system.DetachThread();
    RemoveTree(folder);
  }
  std::string folder;
  // Declared before the stores that hold its address, so it is destroyed after them.
  CSystemDatabase system;
  CMessageStore messages;
  std::unique_ptr<CResourceStore> images;
  std::unique_ptr<CTagDictionary> tags;
  std::unique_ptr<CDocumentStore> documents;
};

void BM_SendMail(benchmark::State& state) {
  // Built before the loop starts, so creating the databases is not timed.
  StoreFiles files;
  for (auto _ : state)
    benchmark::DoNotOptimize(files.messages.SendMail(1, 2, 0, "title", "a short mail body"));
}
BENCHMARK(BM_SendMail)->Unit(benchmark::kMicrosecond);

void BM_AddComment(benchmark::State& state) {
  StoreFiles files;
  // Every timed comment lands on this one article, so its list of comments grows with the
  // iterations.
  int32_t doc = files.documents->CreateDocument(1, 0, "t", "body", "", 1, {}, kDocumentKindArticle);
  for (auto _ : state) benchmark::DoNotOptimize(files.documents->AddComment(doc, 2, "comment", {}));
}
BENCHMARK(BM_AddComment)->Unit(benchmark::kMicrosecond);

void BM_ListInbox(benchmark::State& state) {
  StoreFiles files;
  // All the mails go to account 2, whose inbox is read below.
  for (int i = 0; i < 10000; ++i) files.messages.SendMail(1, 2, 0, "title", "body");
  std::vector<CMailInfo> rows;
  for (auto _ : state)
    benchmark::DoNotOptimize(files.messages.ListInbox(&rows, 2, state.range(0), 20));
  state.SetLabel("offset " + std::to_string(state.range(0)) + " of 10,000");
}
// Offset 9980 with 20 rows is the last full page: 9980 + 20 = 10,000.
BENCHMARK(BM_ListInbox)->Arg(0)->Arg(9980)->Unit(benchmark::kMicrosecond);

void BM_ListArticles(benchmark::State& state) {
  StoreFiles files;
  // Authors cycle through 1 to 50, and i % 2 splits the articles into two halves of 5,000.
  for (int i = 0; i < 10000; ++i)
    files.documents->CreateDocument(i % 50 + 1, 0, "title", "body", "", i % 2, {},
                                    kDocumentKindArticle);
  std::vector<CDocumentInfo> rows;
  for (auto _ : state)
    benchmark::DoNotOptimize(files.documents->ListArticles(&rows, 0, 0, state.range(0), 20, 0, 0));
  state.SetLabel("public page at " + std::to_string(state.range(0)));
}
// Since 4980 + 20 = 5,000, the second case reads the last page of the public half.
BENCHMARK(BM_ListArticles)->Arg(0)->Arg(4980)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
