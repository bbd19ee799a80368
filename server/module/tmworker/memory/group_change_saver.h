// CGroupChangeSaver: what a command that the journal does not hold (the
// administration window's imports, its exports that remove) needs of the
// group database: to make its change and have the group file saved right
// after it. Handed to the handlers in JobContext, so that they depend on
// this small interface and not on the group database, which itself
// depends on them through the journal's replay. Implemented by
// CGroupDatabase (group_database.h), whose header says the rule.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_CHANGE_SAVER_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_CHANGE_SAVER_H_

#include <functional>
#include <string>

namespace vorn {

class CGroupChangeSaver {
 public:
  virtual ~CGroupChangeSaver() = default;

  // The group file the save writes, for log lines.
  virtual const std::string& path() const = 0;
  // Runs `change` with every journaled edit held off and saves right
  // after it. False, with *reason, when the save failed.
  virtual bool ChangeAndSave(const std::function<void()>& change, std::string* reason) = 0;
  // Before an edit is journaled: when another file was put at the group
  // file's name since it was loaded or saved (a backup copied over it),
  // saves first, so that the edit is never journaled for a group file that
  // no longer exists. REQUIRES: no lock of the journal or of a store held.
  virtual void SaveIfReplaced() {}
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_CHANGE_SAVER_H_
