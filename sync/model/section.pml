/* The Linux lock's protocol (sync/section.h, ReentrantLock, and
   sync/critical_section_posix.cpp), for the spin model checker.

   N threads (2 by default) each enter the lock, enter it again, change the
   data it guards, leave twice, then take it once more. Each thread's plain
   stores (owner_, the guarded data) go through a store buffer of its own
   that a flusher process empties into memory one store at a time:
     TSO  (default) x86: stores leave the buffer oldest first; every atomic
          read-modify-write waits until the buffer is empty;
     ARM  a weaker order: stores to different addresses leave in any order;
          only a release operation waits for the stores before it, an
          acquire or relaxed one does not.
   Loads are made in program order, as acquire loads would be. The state
   word is changed only by atomic read-modify-writes and read only by loads
   that go to memory, as in the code. The futex calls are the
   kernel's: FUTEX_WAIT compares the word and goes to sleep in one step,
   FUTEX_WAKE wakes one sleeper, if any.

   Checked: mutual exclusion (an assertion at each way in), that a thread
   that finds its own id in owner_ holds the lock, that a leave is made by
   the holder, that the guarded data shows every change (the release and
   acquire pair), and, by spin's end states, that every thread finishes: a
   thread asleep with nobody left to wake it is an invalid end state.

   Faults to see, one at a time (section_broken.pml sets one):
     NO_WAKE       the leave never wakes a sleeper;
     WOKEN_CAS     a woken thread takes the lock by the compare-and-swap to
                   1, forgetting other sleepers;
     RELAXED_LEAVE the leave's exchange is not a release (ARM only). */

#ifndef N
#define N 2 /* 2 or 3 */
#endif
#ifndef ROUNDS
#define ROUNDS 2 /* rounds per thread: the first re-enters */
#endif

#define FREE 0   /* kFree */
#define HELD 1   /* kHeld */
#define WAITED 2 /* kWaited */

#define OWNER 0 /* owner_ */
#define DATA 1  /* what the lock guards */
#define BUF 3   /* stores that wait at most: owner, data, owner */

byte S = FREE;     /* state_ */
byte mem[2];       /* owner_ and the data, in memory */
bool asleep[N];    /* the futex's sleepers */
byte holder = 0;   /* ghost: the id of the thread that holds the lock */
byte inside = 0;   /* ghost: threads in the critical section */
byte finished = 0; /* ghost: threads done */

typedef Buffer {
  byte addr[BUF];
  byte val[BUF];
  byte n
};
Buffer buf[N];

/* A plain store: into this thread's buffer, once there is room. */
inline store(a, x) {
  atomic {
    buf[me].n < BUF ->
    buf[me].addr[buf[me].n] = a;
    buf[me].val[buf[me].n] = x;
    buf[me].n++
  }
}

/* A plain load: this thread's newest waiting store there, else memory. */
inline load(a, x) {
  atomic {
    k = buf[me].n;
    found = false;
    do
    :: k > 0 ->
      k--;
      if
      :: buf[me].addr[k] == a -> x = buf[me].val[k]; found = true; break
      :: else -> skip
      fi
    :: k == 0 -> break
    od;
    if
    :: !found -> x = mem[a]
    :: else -> skip
    fi
  }
}

/* What an operation with release order (and, on TSO, every atomic
   read-modify-write) waits for: the buffer is empty. */
#define EMPTY (buf[me].n == 0)
#ifdef ARM
#define RMW_READY true
#else
#define RMW_READY EMPTY
#endif

/* The kernel's FUTEX_WAKE of one sleeper on the word: any one of them, or
   nothing when nobody sleeps. */
#if N > 2
#define WAKE_THIRD :: asleep[2] -> asleep[2] = false
#else
#define WAKE_THIRD
#endif
inline futex_wake() {
  atomic {
    if
    :: asleep[0] -> asleep[0] = false
    :: asleep[1] -> asleep[1] = false
    WAKE_THIRD
    :: else -> skip
    fi
  }
}

/* The kernel's FUTEX_WAIT on the word with WAITED: compares and sleeps in
   one step, then stays asleep until a wake. */
inline futex_wait() {
  atomic {
    if
    :: S == WAITED -> asleep[me] = true
    :: else -> skip /* EAGAIN */
    fi
  }
  !asleep[me]
}

/* An acquisition: the ghost holder changes with the operation that took it. */
#define TAKE assert(holder == 0); holder = me + 1

inline enter() {
  /* section.h ReentrantLock::Enter: owner_.load(relaxed) == self */
  load(OWNER, v);
  if
  :: v == me + 1 ->
    assert(holder == me + 1); /* its own id: it holds the lock */
    depth++                   /* section.h Enter: ++depth_ */
  :: else ->
    got = false;
    /* section.h ReentrantLock::TakeFree: compare_exchange 0 -> 1, acquire */
    atomic {
      RMW_READY ->
      if
      :: S == FREE -> S = HELD; TAKE; got = true
      :: else -> got = false
      fi
    }
    if
    :: !got -> lock_wait()
    :: else -> skip
    fi;
    store(OWNER, me + 1); /* section.h Enter: owner_.store(self, relaxed) */
    depth = 1             /* section.h Enter: depth_ = 1 */
  fi
}

/* critical_section_posix.cpp ReentrantLock::Wait */
inline lock_wait() {
  /* Wait: while (state_.exchange(kWaited, acquire) != kFree) */
  do
  :: atomic {
       RMW_READY ->
       v = S;
       S = WAITED;
       if
       :: v == FREE -> TAKE
       :: else -> skip
       fi
     }
     if
     :: v == FREE -> break
     :: else ->
       futex_wait(); /* Wait: futex(FUTEX_WAIT, kWaited) */
#ifdef WOKEN_CAS
       /* the fault: the woken thread takes the lock marked 1 */
       do
       :: atomic {
            RMW_READY ->
            if
            :: S == FREE -> S = HELD; TAKE; got = true
            :: else -> got = false
            fi
          }
          if
          :: got -> break
          :: else -> futex_wait()
          fi
       od;
       break
#endif
     fi
  od
}

inline leave() {
  /* section.h Leave: the debug asserts, holder only, depth above 0 */
  load(OWNER, v);
  assert(v == me + 1 && holder == me + 1);
  assert(depth > 0);
  depth--; /* section.h Leave: --depth_ */
  if
  :: depth > 0 -> skip
  :: else ->
    store(OWNER, 0); /* section.h Leave: owner_.store(0, relaxed) */
    /* section.h Leave: state_.exchange(kFree, release) */
    atomic {
#ifdef RELAXED_LEAVE
      RMW_READY ->
#else
      EMPTY ->
#endif
      v = S;
      S = FREE;
      holder = 0
    }
    if
    :: v == WAITED ->
#ifndef NO_WAKE
      futex_wake() /* critical_section_posix.cpp Wake: FUTEX_WAKE 1 */
#else
      skip
#endif
    :: else -> skip
    fi
  fi
}

/* The data the lock guards: read, changed, written with plain operations. */
inline critical() {
  atomic { inside++; assert(inside == 1) }
  load(DATA, v);
  store(DATA, v + 1);
  atomic { inside-- }
}

proctype Thread(byte me) {
  byte v, k, depth, round;
  bool found, got;
  round = 0;
  do
  :: round < ROUNDS ->
    enter();
    if
    :: round == 0 -> enter() /* re-entered */
    :: else -> skip
    fi;
    critical();
    if
    :: round == 0 -> leave()
    :: else -> skip
    fi;
    leave();
    round++
  :: else -> break
  od;
  atomic { finished++ }
}

/* Empties thread t's buffer into memory, one store at a time. */
proctype Flusher(byte t) {
  byte j, k;
end:
  do
  :: atomic {
       buf[t].n > 0 ->
       j = 0;
#ifdef ARM
       /* any store with no older one to the same address */
       do
       :: j + 1 < buf[t].n -> j++
       :: break
       od;
       k = 0;
       do
       :: k < j && buf[t].addr[k] == buf[t].addr[j] -> j = 0; break
       :: k < j && buf[t].addr[k] != buf[t].addr[j] -> k++
       :: k >= j -> break
       od;
#endif
       mem[buf[t].addr[j]] = buf[t].val[j];
       k = j;
       do
       :: k + 1 < buf[t].n ->
         buf[t].addr[k] = buf[t].addr[k + 1];
         buf[t].val[k] = buf[t].val[k + 1];
         k++
       :: else -> break
       od;
       buf[t].n--
     }
  od
}

init {
  byte t;
  atomic {
    t = 0;
    do
    :: t < N -> run Thread(t); run Flusher(t); t++
    :: else -> break
    od
  }
  /* Every thread done, every store in memory: the data counts every
     critical section, and the lock is free. */
  finished == N;
  t = 0;
  do
  :: t < N -> buf[t].n == 0; t++
  :: else -> break
  od;
  assert(mem[DATA] == N * ROUNDS);
  assert(S == FREE && mem[OWNER] == 0 && holder == 0)
}
