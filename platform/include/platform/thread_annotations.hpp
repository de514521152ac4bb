#pragma once
// Clang's thread-safety annotations: which lock guards which field, which
// functions need a lock held, which take or give one. `make thread-safety`
// checks them with -Wthread-safety; on other compilers they expand to nothing.

#if defined(__clang__)
#define KESTROW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTROW_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) KESTROW_THREAD_ANNOTATION(capability(x))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY KESTROW_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(x) KESTROW_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is used only with the lock held.
#define PT_GUARDED_BY(x) KESTROW_THREAD_ANNOTATION(pt_guarded_by(x))
// Callers hold the lock (exclusively / at least shared).
#define REQUIRES(...) KESTROW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KESTROW_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// Callers must not hold the lock (the function takes it).
#define EXCLUDES(...) KESTROW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes / gives the lock (exclusively or shared).
#define ACQUIRE(...) KESTROW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KESTROW_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KESTROW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KESTROW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KESTROW_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KESTROW_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) KESTROW_THREAD_ANNOTATION(lock_returned(x))
// The function is left out of the check (say why where it is used).
#define NO_THREAD_SAFETY_ANALYSIS KESTROW_THREAD_ANNOTATION(no_thread_safety_analysis)
