// Internal: clang's thread-safety attributes, under names of the library's
// own. Clang's -Wthread-safety then proves that every access to what a lock
// guards holds that lock, and that every function that expects a lock held
// is called with it held. Other compilers see nothing.

#ifndef KELOCOMMON_SYNC_THREAD_ANNOTATIONS_H_
#define KELOCOMMON_SYNC_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KELO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELO_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define KELO_CAPABILITY(name) KELO_THREAD_ANNOTATION(capability(name))

// A type whose objects hold a lock from construction to destruction.
#define KELO_SCOPED_CAPABILITY KELO_THREAD_ANNOTATION(scoped_lockable)

// A member that may be read or written only while `lock` is held.
#define KELO_GUARDED_BY(lock) KELO_THREAD_ANNOTATION(guarded_by(lock))

// A function that must be called with the locks held, and returns with them
// still held.
#define KELO_REQUIRES(...) \
  KELO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))

// A function that takes the locks (or, without arguments, the lock of a
// scoped capability) and returns holding them.
#define KELO_ACQUIRE(...) \
  KELO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))

// A function that releases the locks it was called with.
#define KELO_RELEASE(...) \
  KELO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// A function the analysis does not check: one whose holds it cannot follow.
#define KELO_NO_THREAD_SAFETY_ANALYSIS \
  KELO_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KELOCOMMON_SYNC_THREAD_ANNOTATIONS_H_
