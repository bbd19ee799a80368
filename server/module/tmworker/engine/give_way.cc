/*
 * Keeps one pointer per thread to the wait its CGivingWay owns; GiveWay() calls through it, and
 * the destructor sets it null.
 */
#include "server/module/tmworker/engine/give_way.h"

#include <utility>

namespace vorn {
namespace {

thread_local const std::function<void()>* t_wait = nullptr;

}  // namespace

void GiveWay() {
  if (t_wait != nullptr) (*t_wait)();
}

bool GivingWay() { return t_wait != nullptr; }

CGivingWay::CGivingWay(std::function<void()> wait) : wait_(std::move(wait)) { t_wait = &wait_; }

CGivingWay::~CGivingWay() { t_wait = nullptr; }

}  // namespace vorn
