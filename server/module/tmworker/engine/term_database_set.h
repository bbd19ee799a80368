// The term bases of a project group, one per language pair (store_set.h).
// A term base serves its exact pair only. The list that follows the term
// section in the group database file is kept as read and written back.
//
// Thread-safe, with the locking of CStoreSet.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_

#include "server/module/tmworker/engine/store_set.h"
#include "server/module/tmworker/engine/term_database.h"

namespace vorn {

class CTermDatabaseSet : public CStoreSet<CTermDatabase> {
 public:
  using CStoreSet::CStoreSet;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_
