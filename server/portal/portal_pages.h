// Pieces that the portal's list and message pages share: the first steps of
// a posted form, user names as they go into a page, the page number and
// the page navigation of a list, and the error box of a page.
//
// Stateless functions, any thread; a CUserNameCache lives for one answer.

#ifndef VORN_SERVER_PORTAL_PORTAL_PAGES_H_
#define VORN_SERVER_PORTAL_PORTAL_PAGES_H_

#include <cstdint>
#include <map>
#include <string>

#include "server/store/user_store.h"
#include "shared/query_string.h"

namespace vorn {

class CPortalRequest;

constexpr int32_t kMaxPageNumber = 1000000;

// The markers of the templates that more than one family fills.
constexpr const char* kInitVariablesMarker = "<!--#include init_variables-->";
constexpr const char* kTopicListMarker = "<!--#include topic_list-->";
constexpr const char* kPageNavMarker = "<!--#include page_nav-->";
constexpr const char* kProjectNameMarker = "<!--#include project_name-->";

// The "page" value of a list query: 1 when absent, held to 1..kMaxPageNumber.
int32_t ReadPageNumber(const std::string* value);

// The pages `total` rows fill at `page_size` a page (the last one partly).
// 64 bits for `total`, so that a caller's "one more row" cannot overflow.
int32_t PageCount(int64_t total, int32_t page_size);

// A number as the pages, links and answers write it: decimal, with a "-"
// when negative. Callers that write an id as unsigned cast to uint32_t.
std::string Decimal(int64_t value);

// The page navigation script of a list page that asked for `page` and whose
// store answered `total` matches at `page_size` a page: "pageNav.go(1,1);"
// for no match, else "pageNav.go(p,n); pageNav.fn=function(p,pn){...};"
// with the page lowered to the last one, n the number of pages, and a
// callback that opens `list_path` with "?page=".
std::string PageNavScript(int32_t page, int32_t total, int32_t page_size,
                          const std::string& list_path);

// The red error box of a document or topic page around one message (HTML).
std::string PageErrorBox(const std::string& message);

// The first steps of a handler of posted forms: the method "POST", a
// logged-in caller and a form with at least one pair in *params.
bool BeginPostedForm(CPortalRequest& request, QueryParamList* params);

// User names for one answer: each id is asked of the store once; the name
// is HTML-escaped, and an id without an account gives "UID<id>".
class CUserNameCache {
 public:
  explicit CUserNameCache(CUserStore* users) : users_(users) {}
  // AppendUserNameHtml: appends the name of `user_id` to *out.
  void AppendUserNameHtml(std::string* out, int32_t user_id);
  std::string NameHtml(int32_t user_id);

 private:
  CUserStore* users_;
  std::map<int32_t, std::string> names_;
};

// The stored UTF-8 name of an account, not escaped, or "UID<id>" when the
// account is gone.
std::string UserNameText(CUserStore& users, int32_t user_id);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_PORTAL_PAGES_H_
