// Speed of the checks that every posted document and every generated list
// cell goes through: CheckPostedHtml over editor output, HtmlEscape over
// user text.

#include <set>
#include <string>

#include "benchmark/benchmark.h"
#include "server/web/html/html_entities.h"
#include "server/web/html/posted_html.h"

namespace {

// Builds the input by repeating one block: a styled paragraph with entities, a link and an image,
// then a small table. Image numbers start at 1 and differ per block, so 3 paragraphs refer to
// /upload/image/1 to /upload/image/3.
std::string EditorDocument(int paragraphs) {
  std::string html;
  for (int i = 0; i < paragraphs; ++i) {
    html +=
        "<p style=\"text-indent:2em;\"><span style=\"color:#ff0000;font-size:14px;\">"
        "\xE7\xBF\xBB\xE8\xAF\x91 translation memory &amp; term base</span> "
        "<a href=\"http://example.com/doc?id=1&amp;p=2\" target=\"_blank\">link</a>"
        "<img src=\"/upload/image/" +
        std::to_string(i + 1) +
        "\" width=\"100\" /></p>\r\n"
        "<table border=\"1\"><tbody><tr><td>a</td><td>b</td></tr></tbody></table>\r\n";
  }
  return html;
}

void BM_CheckPostedHtml(benchmark::State& state) {
  const std::string html = EditorDocument(static_cast<int>(state.range(0)));
  std::string stored;
  for (auto _ : state) {
    // Made anew on each pass so that no ids from an earlier pass are in the set; the cost of
    // building and freeing it is timed too.
    std::set<int> ids;
    benchmark::DoNotOptimize(vorn::CheckPostedHtml(&ids, html, &stored));
  }
  // Throughput counts the bytes of the input document, not of the stored result.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(html.size()));
}
// The argument is the number of paragraphs: one shows the cost per call, a hundred the cost per
// byte.
BENCHMARK(BM_CheckPostedHtml)->Arg(1)->Arg(100);

void BM_HtmlEscape(benchmark::State& state) {
  // Runs before the loop, so its setup is not timed.
  vorn::InitHtmlEntities();
  const std::string text = "User \"name\" <note> & \xE5\xA4\x87\xE6\xB3\xA8 line\r\nsecond line";
  for (auto _ : state) benchmark::DoNotOptimize(vorn::HtmlEscape(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HtmlEscape);

}  // namespace

BENCHMARK_MAIN();
