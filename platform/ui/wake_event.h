// A wake-up signal between threads over an eventfd: any thread may Signal;
// one thread Waits until at least one signal arrived since its last Wait
// and consumes them all. Lets a thread that posts a message wake a window
// thread blocked in GetMessage.

#ifndef VORN_PLATFORM_UI_WAKE_EVENT_H_
#define VORN_PLATFORM_UI_WAKE_EVENT_H_

namespace vorn::win {

class CWakeEvent {
 public:
  CWakeEvent();
  ~CWakeEvent();
  CWakeEvent(const CWakeEvent&) = delete;
  CWakeEvent& operator=(const CWakeEvent&) = delete;

  // Thread-safe; never blocks.
  void Signal();
  // Blocks until a signal is pending and consumes every pending signal.
  void Wait();
  // Consumes pending signals without blocking; true when there were any.
  bool Drain();

 private:
  int fd_;
};

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WAKE_EVENT_H_
