/*
 * Puts user and group lists into the one key space of the tag dictionary: user ids serve as keys
 * unchanged, group ids pass through GroupTagKey first, and clearing stores an empty list.
 */
#include "server/portal/tag_lists.h"

namespace vorn {

int32_t GroupTagKey(int32_t group_id) {
  // The bit is set in unsigned arithmetic: group 5 becomes 0x80000005, negative as an int32_t, so
  // it cannot meet a positive user id.
  return static_cast<int32_t>(static_cast<uint32_t>(group_id) | kGroupTagKeyBit);
}

bool GetUserTagIds(CTagDictionary& tags, int32_t user_id, std::vector<int32_t>* ids) {
  // Zero still counts as success; only a negative result is a failure.
  return tags.DbGetTagList(user_id, ids) >= 0;
}

int32_t LoadUserTagNames(CTagDictionary& tags, int32_t user_id, std::vector<std::string>* names) {
  return tags.GetTagNames(user_id, names);
}

int32_t LoadGroupTagNames(CTagDictionary& tags, int32_t group_id, std::vector<std::string>* names) {
  return tags.GetTagNames(GroupTagKey(group_id), names);
}

bool SetUserTagList(CTagDictionary& tags, int32_t user_id, const std::vector<int32_t>& ids) {
  return tags.DbSetTagList(user_id, ids);
}

bool SetGroupTagList(CTagDictionary& tags, int32_t group_id, const std::vector<int32_t>& ids) {
  return tags.DbSetTagList(GroupTagKey(group_id), ids);
}

bool ClearUserTagList(CTagDictionary& tags, int32_t user_id) {
  return SetUserTagList(tags, user_id, {});
}

bool ClearGroupTagList(CTagDictionary& tags, int32_t group_id) {
  return SetGroupTagList(tags, group_id, {});
}

}  // namespace vorn
