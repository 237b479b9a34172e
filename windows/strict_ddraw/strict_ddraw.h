/* The strict DirectDraw: what its files share (doc/strict_ddraw.md).
 *
 *   strict_ddraw.c  the DLL's start and end, its settings, the exports and
 *                   the DirectDraw object
 *   surface.c       the surface object: every method forwarded, the lock
 *                   contract, the surface's loss
 *   copies.c        the copies handed out by Lock, their breaches (the
 *                   vectored exception handler) and the watch of locks held
 *   waits.c         the program's Sleep, watched for locks its thread holds
 *   events.c        the log: JSON Lines, one event a line, and the frames
 */
#ifndef STRICT_DDRAW_H
#define STRICT_DDRAW_H

#define CINTERFACE
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ddraw.h>
#include <stddef.h>

/* The exit status of a program ended at its first breach in stop mode. */
#define STRICT_STOP_STATUS 93

typedef enum { MODE_STOP, MODE_RECORD, MODE_FORWARD } strict_mode;

/* The calls a loss can be given at (STRICT_DDRAW_LOSE) and the calls a
 * program makes after one. */
typedef enum { CALL_NONE, CALL_LOCK, CALL_UNLOCK, CALL_BLT, CALL_BLTFAST, CALL_OTHER } call_kind;

#define MAX_FRAMES 8
typedef struct {
  int n;
  struct {
    const char *module; /* its file name, e.g. membuf_test.exe */
    DWORD rva;          /* the instruction's, from the module's base */
  } frame[MAX_FRAMES];
} frames;

struct lock;

/* A surface of the program's, shared by every interface of it that it
 * holds (IDirectDrawSurface, 2, 3). */
typedef struct surface {
  int id; /* 1, 2, ... in the order the proxy first saw them */
  int width, height, bits;
  const char *kind; /* primary, backbuffer, overlay, system, video, offscreen */
  struct lock *held; /* its locks not yet unlocked, the newest first */
  int lost;          /* lost by the proxy, until Restore */
  struct {           /* the program's reaction to the last loss */
    int pending;
    const char *call;
    call_kind kind;
    int n;
    int restored, checked;
  } loss;
} surface;

/* One lock: the real surface memory and, but in forward mode, the copy
 * handed out in its place. */
typedef struct lock {
  int n; /* 1, 2, ... every successful Lock */
  surface *surface;
  BYTE *real;      /* lpSurface as the real Lock gave it */
  BYTE *copy;      /* what the program got; NULL in forward mode */
  SIZE_T size;     /* bytes of the locked region */
  SIZE_T reserved; /* bytes of the copy's pages */
  LONG pitch;
  int bytes_per_pixel;
  frames locked_at, unlocked_at;
  DWORD locked_tick;
  DWORD thread; /* the thread that locked it */
  int unlocked;
  int wait_reported;
  int sleep_reported;
  int touched; /* its copy touched after its Unlock */
  int decommitted; /* its pages given back; a touch still caught */
  struct lock *next_held;
} lock;

/* The surface wrapper: what the program holds in place of the real
 * interface. */
typedef struct wrapped_surface {
  IDirectDrawSurface3Vtbl *lpVtbl;
  IDirectDrawSurface3 *real; /* of the same version as the wrapper */
  int version;               /* 1, 2 or 3 */
  surface *surface;
  int gone; /* the real interface released to nothing */
} wrapped_surface;

typedef struct {
  strict_mode mode;
  const char *mode_name;
  call_kind lose_kind;
  const char *lose_call;
  int lose_n;
  HMODULE self;
  CRITICAL_SECTION lock; /* every structure here, and the log */
  /* At the process's end the lock may be held by a thread already ended:
   * then the end goes on without it, every other thread being gone. */
  volatile LONG lockless;
  LONG locks, unlocks, copies, breaches, touched_locks, losses, restores;
  LONG lock_calls, unlock_calls, blt_calls, bltfast_calls;
  volatile LONG held_locks; /* locks not yet unlocked, of every surface */
} strict_state;

extern strict_state strict;

static inline void guard_enter(void) {
  if (!strict.lockless) EnterCriticalSection(&strict.lock);
}
static inline void guard_leave(void) {
  if (!strict.lockless) LeaveCriticalSection(&strict.lock);
}

/* strict_ddraw.c */
IUnknown *wrap_ddraw(IUnknown *real, int version);
IUnknown *unwrap_ddraw(IUnknown *maybe_wrapped);

/* surface.c */
IDirectDrawSurface3 *wrap_surface(IDirectDrawSurface3 *real, int version, surface *known);
IDirectDrawSurface3 *unwrap_surface(IDirectDrawSurface3 *maybe_wrapped);
void surfaces_at_exit(void);
void surfaces_at_sleep(DWORD thread); /* the locks the sleeping thread holds */
void held_write(const lock *l, const char *when, const char *role, long long held_ms, int here);

/* copies.c */
void copies_start(void);
void *copy_make(lock *l);             /* the copy for a fresh lock, or NULL */
void copy_retire(lock *l);            /* at Unlock: back into the real lock, made untouchable */
void watch_start(void);
void counts_write(void);

/* waits.c */
void waits_watch(void *caller); /* at DirectDrawCreate, with its return address */

/* events.c */
typedef struct {
  char *text;
  size_t length, capacity;
} json;
void log_open(void);
void log_close(void);
void json_begin(json *j, char *buffer, size_t capacity, const char *event);
void json_raw(json *j, const char *format, ...);
void json_string(json *j, const char *key, const char *value);
void json_number(json *j, const char *key, long long value);
void json_frames(json *j, const char *key, const frames *f);
void json_surface(json *j, const char *key, const surface *s);
void json_end(json *j); /* writes the line */
void frames_here(frames *f);
void frames_of_context(frames *f, CONTEXT *context);
void log_error(const char *what, const char *value, unsigned long code);

#endif
