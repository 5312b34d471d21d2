// Runs a function on a thread of its own with a small stack, while the
// calling thread waits for it: a walk that recursed once per level of a
// tree a few thousand levels deep overflows such a stack in any build,
// where the default stack would need hundreds of thousands of levels (and
// as many requests to build them). Whatever the function uses must not be
// touched by the caller meanwhile (it is not: the caller only joins).
// Header-only.
#ifndef ZR_TESTS_KIT_SMALLSTACK_H
#define ZR_TESTS_KIT_SMALLSTACK_H

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace zrtest {

// A stack of 1 MiB: a few pages per request of any client code, a few
// hundred bytes per level of a recursive walk.
const size_t kSmallStack = size_t(1) << 20;

// Runs f on a thread with a stack of bytes; false when the thread could not
// be made (f has not run then).
inline bool runOnSmallStack(const std::function<void()>& f, size_t bytes = kSmallStack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                    pthread_create(
                        &thread, &attr,
                        [](void* arg) -> void* {
                          (*static_cast<const std::function<void()>*>(arg))();
                          return nullptr;
                        },
                        const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
}

}  // namespace zrtest

#endif
