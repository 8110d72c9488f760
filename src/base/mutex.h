// A mutex and its scoped lock that say what they guard, so that clang's
// -Wthread-safety pass (run by scripts/test) checks every access: a member
// marked GUARDED_BY(mu) read or written without `mu` held, or a function
// marked REQUIRES(mu) called without it, is a compile error there. Under
// g++ the annotations compile to nothing and Mutex is a std::mutex.
//
// A condition variable waits on a MutexLock through
// std::condition_variable_any; its predicate, a lambda, states that it runs
// with the mutex held: [&]() REQUIRES(mu) { return ready; }.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZURT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZURT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZURT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZURT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZURT_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ZURT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZURT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZURT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZURT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace zurt {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope. lock() and
// unlock() are for a condition variable's wait, which lets go of the mutex
// and takes it again before it returns.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  Mutex& mu_;
};

}  // namespace zurt
