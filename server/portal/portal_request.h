// The common steps of a portal handler, in the order every handler takes
// them: the query, the method, the session with its online user, the
// parameters; then the handler's own rights test and work; then one answer
// and, after a successful change, one line in the server log.
//
// A handler that refuses returns false (the core answers a bare 400) with a
// reason: `return request.Refuse("missing right: administrator")`. A step
// below that fails (BeginExactGet, Prepare, RequireMethod, FindSession)
// records its own reason, so `return false` right after it says why too.
//
// Parameters are %-decoded exactly once, here: the core hands every route
// its query with "+" already turned into blanks but still %-encoded, and
// ParseQueryString splits it at "&" and "=" and decodes each name and
// value. So "note=a%26b" gives the note "a&b", and "100%25" gives "100%".
// A prefix route's handler reads the segments behind its prefix (rest())
// from the core's one reading of the target, as sent: a "%2F" or "%3F" in
// a segment is part of that segment, never a cut.
//
// A CPortalRequest lives on the stack of one Dispatch call; nothing of it
// outlives the request. Not thread-safe (it need not be).

#ifndef VORN_SERVER_PORTAL_PORTAL_REQUEST_H_
#define VORN_SERVER_PORTAL_PORTAL_REQUEST_H_

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "server/portal/portal_server.h"
#include "server/web/http_context.h"
#include "server/web/http_dispatch.h"
#include "server/web/web_server.h"
#include "shared/query_string.h"

namespace vorn {

// Content types of the portal's answers.
constexpr const char* kTextPlain = "text/plain";
constexpr const char* kTextHtml = "text/html";
constexpr const char* kApplicationJson = "application/json";

class CPortalRequest {
 public:
  // `argument` as the core hands it to CHttpDispatch::Dispatch; it must
  // outlive this object (it does: both live for one Dispatch call).
  CPortalRequest(CWebServer* server, CServerBase::CConnection* connection,
                 const std::string* argument = nullptr)
      : server_(server), connection_(connection), argument_(argument) {}

  // Steps 1 to 4 of an exact-route GET handler: a query with at least one
  // pair, the method "GET" exactly, a session with its online user. False:
  // the handler refuses (the core answers 400), the reason recorded.
  bool BeginExactGet(const std::string* query);
  bool BeginExactGet() { return BeginExactGet(argument_); }

  // The separate steps, for the handlers that differ from the rule.
  bool Prepare();  // the portal server and the connection's context
  bool MethodIs(const char* method) const;
  // MethodIs, recording the refusal when it is not. REQUIRES: Prepare.
  bool RequireMethod(const char* method);
  // The session and its online user; without one the refusal "no session"
  // is recorded (a handler that goes on without a session never returns
  // false for it). REQUIRES: Prepare.
  bool FindSession();
  size_t ReadQuery(const std::string* query);

  // Records why the handler refuses, with the caller's id when a session
  // was found, for the server log (CHttpContext::Refuse). Always false.
  bool Refuse(std::string reason);

  CPortalServerInterface& portal() { return *portal_; }
  CUserStore& users() { return portal_->user_store(); }
  CWebServer* server() { return server_; }
  CServerBase::CConnection* connection() { return connection_; }
  CHttpContext* context() { return context_; }
  // The route's argument (CHttpDispatch::Dispatch): the query, null when
  // there is none.
  const std::string* argument() const { return argument_; }
  // A prefix route's segments behind its own (CHttpContext::rest_segments).
  // REQUIRES: Prepare.
  std::span<const std::string> rest() const { return context_->rest_segments(); }
  // Valid after FindSession succeeded. A copy of the session keeps the
  // caller's online entry for as long as the copy lives (for work that
  // goes on after Dispatch has returned).
  const CSessionInfo& session() const { return session_; }
  COnlineUser& caller() { return *session_.online_user; }
  int32_t caller_id() { return caller().user_id(); }
  bool caller_is_admin() { return caller().HasAdminRole(); }
  bool caller_is_super_admin() { return caller().admin_role() == kRoleSuperAdministrator; }

  const QueryParamList& params() const { return params_; }
  const std::string* Value(std::string_view name) const { return GetQueryValue(params_, name); }
  // The value as a decimal number (ParsePortalNumber); `absent` when the
  // parameter is missing.
  int32_t Number(std::string_view name, int32_t absent = 0) const;

  // Sends `body` with a "Content-Type" of `content_type` (none when null);
  // always true, so that a handler can end with `return request.Answer(...)`.
  bool Answer(const std::string& body, const char* content_type);
  // One administrative line in the server log (the log adds the time).
  void Log(const std::string& line);

  // Checks posted rich text (CheckPostedHtml). Null when accepted: *content
  // then points at the text to store, held by this object. Otherwise the
  // refusal to answer with.
  const char* CheckPostedHtml(std::set<int>* image_ids, const std::string** content);

 private:
  CWebServer* server_;
  CServerBase::CConnection* connection_;
  const std::string* argument_;
  CPortalServerInterface* portal_ = nullptr;
  CHttpContext* context_ = nullptr;
  CSessionInfo session_;
  bool has_session_ = false;
  QueryParamList params_;
  std::string posted_html_;
};

// A decimal number as the portal reads ids and counts: leading blanks
// skipped, an optional sign, then digits up to the first other character;
// no digits give 0. Values beyond 32 bits are held at the nearest limit.
int32_t ParsePortalNumber(std::string_view text);
int64_t ParsePortalNumber64(std::string_view text);

// White space at both ends removed: ASCII blanks and, for wide texts, also
// U+00A0 and the ideographic space U+3000.
std::string TrimText(std::string_view text);
std::u16string TrimWide(std::u16string_view text);

// True when the text holds a control character (U+0000 to U+001F, U+007F
// to U+009F), which must never reach a log line.
bool HasControlCharacter(std::u16string_view text);

// A portal handler: the core's Dispatch becomes Handle with the request's
// common steps at hand. The path is not passed on: every route has a
// handler of its own, so the handler knows it. Handlers are process-wide
// objects the server binds, called on engine threads at once: a handler
// that holds state fills it before the engine starts and only reads it
// after (CProgramFolderDispatchInterface::LoadFiles).
class CPortalDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) final {
    (void)path;
    CPortalRequest request(server, connection, argument);
    return Handle(request);
  }

 protected:
  // As CHttpDispatch::Dispatch: false refuses (the core answers 400).
  virtual bool Handle(CPortalRequest& request) = 0;
};

// Declares a portal handler class that holds nothing.
#define VORN_DECLARE_PORTAL_DISPATCH(name)         \
  class name : public CPortalDispatch {            \
   protected:                                      \
    bool Handle(CPortalRequest& request) override; \
  }

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_PORTAL_REQUEST_H_
