/* The copies Lock hands out in place of the surface's memory, and what
 * catches a touch of one outside its lock.
 *
 * Each copy has pages of its own (VirtualAlloc), never given back to the
 * address space, so that no later copy or allocation is put where an old
 * one was: a pointer kept from an old lock points into pages that are
 * PAGE_NOACCESS from its Unlock on. The vectored exception handler takes
 * an access violation there as a breach: in stop mode it writes the
 * record and the counts and ends the program (STRICT_STOP_STATUS); in
 * record mode it makes that page readable and writable again, with the old
 * copy's contents, and lets the program go on, so that each page of each
 * old copy is reported at its first touch.
 *
 * The old copies' contents are kept for that up to a bound (old_bytes_kept);
 * past it the oldest are decommitted, their addresses still reserved: a
 * touch is still a breach, the page then reads zeros.
 *
 * And a watch thread reports a lock held over a second ("held", when
 * "wait"). */
#include "strict_ddraw.h"
#include <string.h>

#define PAGE 4096
static const SIZE_T old_bytes_kept = (SIZE_T)256 << 20;

/* Every unlocked lock that had a copy, the oldest first. */
static lock **old;
static size_t old_count, old_capacity, old_oldest_kept;
static SIZE_T old_bytes;

static void remember_old(lock *l) {
  if (old_count == old_capacity) {
    size_t capacity = old_capacity ? old_capacity * 2 : 256;
    lock **grown = HeapReAlloc(GetProcessHeap(), 0, old, capacity * sizeof *old);
    if (!old) grown = HeapAlloc(GetProcessHeap(), 0, capacity * sizeof *old);
    if (!grown) return;
    old = grown;
    old_capacity = capacity;
  }
  old[old_count++] = l;
  old_bytes += l->reserved;
  while (old_bytes > old_bytes_kept && old_oldest_kept < old_count - 1) {
    lock *o = old[old_oldest_kept++];
    if (!o->decommitted) {
      VirtualFree(o->copy, o->reserved, MEM_DECOMMIT);
      o->decommitted = 1;
      old_bytes -= o->reserved;
    }
  }
}

void *copy_make(lock *l) {
  l->reserved = (l->size + PAGE - 1) / PAGE * PAGE;
  if (!l->reserved) l->reserved = PAGE;
  BYTE *copy = VirtualAlloc(NULL, l->reserved, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!copy) {
    log_error("copy", "VirtualAlloc", GetLastError());
    return NULL;
  }
  memcpy(copy, l->real, l->size);
  l->copy = copy;
  InterlockedIncrement(&strict.copies);
  return copy;
}

void copy_retire(lock *l) {
  if (!l->copy) return;
  memcpy(l->real, l->copy, l->size);
  DWORD was;
  VirtualProtect(l->copy, l->reserved, PAGE_NOACCESS, &was);
  remember_old(l);
}

static lock *old_copy_at(ULONG_PTR address) {
  for (size_t i = old_count; i-- > 0;) {
    lock *l = old[i];
    if (address >= (ULONG_PTR)l->copy && address < (ULONG_PTR)l->copy + l->reserved) return l;
  }
  return NULL;
}

void counts_write(void) {
  char buffer[1024];
  json j;
  json_begin(&j, buffer, sizeof buffer, "counts");
  json_number(&j, "locks", strict.locks);
  json_number(&j, "unlocks", strict.unlocks);
  json_number(&j, "copies", strict.copies);
  json_number(&j, "breaches", strict.breaches);
  json_number(&j, "touched_locks", strict.touched_locks);
  json_number(&j, "losses", strict.losses);
  json_number(&j, "restores", strict.restores);
  /* Every call of the kinds a loss can be asked at, made or not (the N of
   * STRICT_DDRAW_LOSE counts these). */
  json_raw(&j, ",\"calls\":{\"lock\":%ld,\"unlock\":%ld,\"blt\":%ld,\"bltfast\":%ld}", strict.lock_calls,
           strict.unlock_calls, strict.blt_calls, strict.bltfast_calls);
  json_end(&j);
}

static LONG CALLBACK on_access_violation(EXCEPTION_POINTERS *e) {
  EXCEPTION_RECORD *r = e->ExceptionRecord;
  if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  ULONG_PTR access = r->ExceptionInformation[0], address = r->ExceptionInformation[1];
  guard_enter();
  lock *l = old_copy_at(address);
  if (!l) {
    guard_leave();
    return EXCEPTION_CONTINUE_SEARCH;
  }
  LONG n = InterlockedIncrement(&strict.breaches);
  if (!l->touched) {
    l->touched = 1;
    InterlockedIncrement(&strict.touched_locks);
  }
  frames at;
  frames_of_context(&at, e->ContextRecord);
  SIZE_T offset = address - (ULONG_PTR)l->copy;
  char buffer[4096];
  json j;
  json_begin(&j, buffer, sizeof buffer, "breach");
  json_number(&j, "n", n);
  json_string(&j, "access", access == 0 ? "read" : access == 1 ? "write" : access == 8 ? "execute" : "other");
  json_number(&j, "offset", (long long)offset);
  if (l->pitch > 0 && offset < l->size) {
    json_number(&j, "y", (long long)(offset / (SIZE_T)l->pitch));
    if (l->bytes_per_pixel > 0) json_number(&j, "x", (long long)(offset % (SIZE_T)l->pitch) / l->bytes_per_pixel);
  }
  json_number(&j, "page", (long long)(offset / PAGE));
  json_number(&j, "kept", !l->decommitted);
  json_surface(&j, "surface", l->surface);
  json_raw(&j, ",\"lock\":{\"n\":%d,\"size\":%lu", l->n, (unsigned long)l->size);
  json_frames(&j, "locked_at", &l->locked_at);
  json_frames(&j, "unlocked_at", &l->unlocked_at);
  json_raw(&j, "}");
  json_frames(&j, "at", &at);
  json_end(&j);
  if (strict.mode == MODE_STOP) {
    counts_write();
    log_close();
    TerminateProcess(GetCurrentProcess(), STRICT_STOP_STATUS);
  }
  ULONG_PTR page = address & ~(ULONG_PTR)(PAGE - 1);
  DWORD was;
  if (l->decommitted) VirtualAlloc((void *)page, PAGE, MEM_COMMIT, PAGE_READWRITE);
  else VirtualProtect((void *)page, PAGE, PAGE_READWRITE, &was);
  guard_leave();
  return EXCEPTION_CONTINUE_EXECUTION;
}

void copies_start(void) { AddVectoredExceptionHandler(1, on_access_violation); }

/* --- the watch of locks held ------------------------------------------------ */

extern surface **surfaces;
extern int surface_count;

static DWORD WINAPI watch(void *unused) {
  (void)unused;
  for (;;) {
    Sleep(100);
    guard_enter();
    DWORD now = GetTickCount();
    for (int i = 0; i < surface_count; ++i)
      for (lock *l = surfaces[i]->held; l; l = l->next_held) {
        if (l->wait_reported || now - l->locked_tick < 1000) continue;
        l->wait_reported = 1;
        held_write(l, "wait", NULL, (long long)(now - l->locked_tick), 0);
      }
    guard_leave();
  }
  return 0;
}

void watch_start(void) {
  static LONG started;
  if (InterlockedExchange(&started, 1)) return;
  HANDLE thread = CreateThread(NULL, 0, watch, NULL, 0, NULL);
  if (thread) CloseHandle(thread);
}
