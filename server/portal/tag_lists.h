// Tag lists: the tags offered in a user's or a group's editor and menus,
// kept in the tag dictionary under one key each: a user's list under the
// user id, a group's under the group id with bit 31 set, the public forum's
// under that bit alone. A list keeps the order it was given; an id may come
// twice. An empty list has no row.
//
// Thread-safe (the dictionary locks itself).

#ifndef VORN_SERVER_PORTAL_TAG_LISTS_H_
#define VORN_SERVER_PORTAL_TAG_LISTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/tag_dictionary.h"

namespace vorn {

// The key bit of group lists; group 0 is the public forum.
constexpr uint32_t kGroupTagKeyBit = 0x80000000u;

int32_t GroupTagKey(int32_t group_id);

bool GetUserTagIds(CTagDictionary& tags, int32_t user_id, std::vector<int32_t>* ids);
int32_t LoadUserTagNames(CTagDictionary& tags, int32_t user_id, std::vector<std::string>* names);
int32_t LoadGroupTagNames(CTagDictionary& tags, int32_t group_id, std::vector<std::string>* names);
bool SetUserTagList(CTagDictionary& tags, int32_t user_id, const std::vector<int32_t>& ids);
bool SetGroupTagList(CTagDictionary& tags, int32_t group_id, const std::vector<int32_t>& ids);
bool ClearUserTagList(CTagDictionary& tags, int32_t user_id);
bool ClearGroupTagList(CTagDictionary& tags, int32_t group_id);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_TAG_LISTS_H_
