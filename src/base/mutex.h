// Mutexes and their scoped locks that say what they guard, so that clang's
// -Wthread-safety pass (run by scripts/test) checks every access: a member
// marked GUARDED_BY(mu) read or written without `mu` held, or a function
// marked REQUIRES(mu) called without it, is a compile error there. Under
// g++ the annotations compile to nothing and Mutex is a std::mutex.
//
// A condition variable waits on a MutexLock through
// std::condition_variable_any; its predicate, a lambda, states that it runs
// with the mutex held: [&]() REQUIRES(mu) { return ready; }.
//
// SharedMutex is the readers-writer form: WriterLock holds it alone,
// ReaderLock alongside other readers. A member GUARDED_BY a SharedMutex
// may be read under either lock and written only under WriterLock.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ZURT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZURT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZURT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZURT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZURT_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZURT_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZURT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZURT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZURT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZURT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZURT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZURT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZURT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZURT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZURT_THREAD_ANNOTATION(lock_returned(x))

namespace zurt {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex (MutexLock) or a SharedMutex alone (WriterLock) from
// construction to the end of its scope. lock() and unlock() are for a
// condition variable's wait, which lets go of the mutex and takes it again
// before it returns.
template <typename M>
class SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ExclusiveLock() RELEASE() { mu_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  M& mu_;
};
using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a SharedMutex beside other readers, to the end of its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace zurt
