/*
 * Decides what a viewer may read and which role the caller has in a forum, and words the refusal
 * for a lost group. The two RefuseLostGroup functions differ only in how they look up the group's
 * ending; both pass it on to RefuseSaying.
 */
#include "server/portal/portal_rights.h"

#include "server/portal/portal_request.h"
#include "server/store/document_store.h"
#include "server/store/user_records.h"

namespace vorn {

bool Readable(int32_t state, int32_t owner, int32_t viewer) {
  // The test for 0 keeps a visitor from matching a document whose owner is 0.
  return (state & kDocumentPublic) != 0 || (viewer != 0 && viewer == owner);
}

int32_t ForumRole(CPortalRequest& request, int32_t group_id, bool admin_counts) {
  // Comes before the public forum test, so an administrator who counts is leader there too.
  if (admin_counts && request.caller_is_admin()) return kRoleLeader;
  if (group_id == kPublicForum) return kRoleNone;
  return request.users().GetMemberRole(group_id, request.caller_id());
}

namespace {

bool RefuseSaying(CPortalRequest& request, const GroupEnding& ending, std::string reason) {
  if (ending.kind != GroupEnding::kNone && request.context() != nullptr)
    request.context()->SetRefusalText(ending.Words());
  return request.Refuse(std::move(reason));
}

}  // namespace

bool RefuseLostGroup(CPortalRequest& request, int32_t group_id, std::string reason) {
  return RefuseSaying(
      request,
      request.users().FindGroupEnding(group_id, request.caller_id(), request.caller_is_admin()),
      std::move(reason));
}

bool RefuseLostGroupNamed(CPortalRequest& request, std::u16string_view name, std::string reason) {
  return RefuseSaying(
      request,
      request.users().FindGroupEndingByName(name, request.caller_id(), request.caller_is_admin()),
      std::move(reason));
}

}  // namespace vorn
