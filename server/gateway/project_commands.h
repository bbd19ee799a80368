// The project command set: one row per worker message, and per command a
// browser or translation client reaches under "/project/<group>/<word>".
// The gateway reads every column from this one table, for both directions:
// the dispatch the URL word, the rights, what must be present and the
// handler; the poster the message type, the parameter and the payload; the
// link, when the worker's answer comes, the binary reply the command is
// answered with, its formatter and its content type. A word is resolved to
// its row when the request is queued, so the link thread writes numbers
// only, and the request keeps its row until its reply is answered.
//
// Text replies (plain text, HTML, JSON) need no column: any command may be
// answered with one, and the link answers them by their type alone. A
// binary reply (bit 31 set) is answered only as the row of its command
// says; one of another type, or one its formatter cannot read, gets no
// answer (the client sees the connection close, as for a reply that never
// came) and an error line in the server's log with the route and the user.
//
// Rows with no URL word are the synchronous commands of the administration
// window and the messages the gateway's own handlers send; rows with no
// message type are answered by their handler alone (pages, lists the server
// holds itself).
//
// The table is defined beside its handlers in project_dispatch.cc.
// Immutable; any thread.

#ifndef VORN_SERVER_GATEWAY_PROJECT_COMMANDS_H_
#define VORN_SERVER_GATEWAY_PROJECT_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

class CProjectServerInterface;
struct ProjectRequest;
struct ProjectCommand;

// How a command is reached over HTTP.
enum class ProjectMethod : uint8_t { kNone, kGet, kPost };

// The roles a rights column admits: every member, project leaders and
// reviewers, project leaders only.
enum class ProjectRight : uint8_t { kNobody, kMember, kLeaderOrReviewer, kLeader };

// What full rights change in the request the worker gets: the query gains
// "&role=1", or the parameter is 0 (every user's rows) instead of the
// caller's id.
enum class ProjectGrant : uint8_t { kNone, kRoleTail, kAllUsers };

// Answers a command itself (a page, a list the server keeps, a step with
// checks of its own). Returns what CHttpDispatch::Dispatch returns.
using ProjectHandler = bool (*)(const ProjectRequest& request, const ProjectCommand& command);

// Turns the payload of the worker's binary reply into the answer's body
// (it may take the payload's bytes). False when the payload cannot be read.
// Runs on the link's reader or answer threads, several at once.
using ProjectReplyFormatter = bool (*)(CProjectServerInterface& host, std::string* payload,
                                       std::string* body);

struct ProjectCommand {
  const char* word = nullptr;  // the worker's name of the message; null for handler-only rows
  uint32_t type = 0;           // the message type; 0 for handler-only rows
  bool sends_param = false;    // false: the parameter word is 0
  bool sends_payload = false;  // false: no payload, whatever the request holds
  ProjectMethod method = ProjectMethod::kNone;
  const char* url_word = nullptr;  // null: not reachable over HTTP
  ProjectRight right = ProjectRight::kNobody;
  ProjectGrant grant = ProjectGrant::kNone;
  ProjectRight full_rights = ProjectRight::kNobody;  // who gets the grant
  bool needs_query = false;
  bool needs_body = false;
  ProjectHandler handler = nullptr;  // null: the request goes to the worker as it is
  // The binary reply the worker answers the command with (0: text replies
  // only), its formatter and the answer's "Content-Type".
  uint32_t reply = 0;
  ProjectReplyFormatter format = nullptr;
  const char* content_type = nullptr;
};

// The row of worker word `word` (exact, case-sensitive), or null.
const ProjectCommand* FindProjectCommand(std::string_view word);

// The row a URL word reaches with `method`, or null.
const ProjectCommand* FindProjectUrlCommand(ProjectMethod method, std::string_view url_word);

// The message of a request: false for an unknown word.
bool EncodeProjectCommand(std::string_view word, int32_t param, std::string_view payload,
                          uint32_t* type, uint32_t* param_word, std::string* payload_bytes);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_COMMANDS_H_
