// Giving way: a read that a background thread makes for later requests
// (the index file's parts, read after the load by the warm-up) stops
// between its steps while a request needs the CPU, as the warm-up's own
// builds do by taking each of their holds behind waiting writers. The
// thread that runs such a read says how it gives way (CGivingWay, for the
// scope of the read); the read's steps call GiveWay(). On any other
// thread (a request reading what it needs itself) GiveWay() returns at
// once, so that no request ever waits for another one's giving way.
//
// A step that gives way must hold nothing that a request may wait for:
// the wait may be behind that very request.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_GIVE_WAY_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_GIVE_WAY_H_

#include <functional>

namespace vorn {

// Waits as the calling thread's CGivingWay says, if it set one.
void GiveWay();

// True while the calling thread gives way (a read then cuts its large
// copies into steps).
bool GivingWay();

// Makes the calling thread give way by `wait` until it goes out of scope.
// Not nested.
class CGivingWay {
 public:
  explicit CGivingWay(std::function<void()> wait);
  ~CGivingWay();
  CGivingWay(const CGivingWay&) = delete;
  CGivingWay& operator=(const CGivingWay&) = delete;

 private:
  std::function<void()> wait_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_GIVE_WAY_H_
