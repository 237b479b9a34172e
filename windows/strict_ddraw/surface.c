/* The surface object the program holds: one vtable, of IDirectDrawSurface3's
 * shape, for the wrappers of versions 1, 2 and 3 (each version's methods are
 * the first ones of the next). Every method forwards to the real interface
 * of the same version, with the wrapped surfaces among its arguments
 * unwrapped and the surfaces it returns wrapped. Versions 4 and 7, which
 * the library asks for only to learn DirectX's version, are handed out
 * unwrapped.
 *
 * Lock hands out a copy (copies.c) but in forward mode; Unlock writes it
 * back. Blt, BltFast and Flip report the surfaces they take that are still
 * locked ("held"). A surface lost by the proxy (STRICT_DDRAW_LOSE) has its
 * contents wiped and answers DDERR_SURFACELOST to every call but Restore,
 * and the program's next calls on it tell what it did about it
 * ("after_loss"). */
#include "strict_ddraw.h"
#include <string.h>

/* Wraps DirectDraw surfaces and watches how the program uses them. Each wrapper pairs one real
   interface with a surface record, which the interfaces obtained from it by QueryInterface share,
   so a lock or loss seen through one is known to the others. A method asks use() first, which
   settles a pending loss and tells whether to refuse the call, and then forwards to the real
   interface. Lock adds a record to the surface's held list and Unlock takes it off; Blt, BltFast,
   Flip, the sleep watch and the end of the process read that list. Lists and loss state change
   under the guard. */
static IDirectDrawSurface3Vtbl surface_vtable;

/* Every surface seen, and the wrapper of each real interface. */
surface **surfaces;
/* Also the last id given: surfaces are not removed, so the record at index i has id i + 1. */
int surface_count;
/* Wrappers stay here when gone, and searches skip them. */
static wrapped_surface **wrappers;
static int wrapper_count, wrapper_capacity, surface_capacity;

/* Makes room for one more item, and is called before each append. The capacity goes 64, 128, 256:
   with 64 items of 64 the array is doubled, with 63 nothing happens. The array may move, so no
   pointer into it may be kept across a call. */
static int grow(void **array, int *capacity, int count, size_t item) {
  if (count < *capacity) return 1;
  int wanted = *capacity ? *capacity * 2 : 64;
  void *grown = *array ? HeapReAlloc(GetProcessHeap(), 0, *array, wanted * item)
                       : HeapAlloc(GetProcessHeap(), 0, wanted * item);
  /* HeapReAlloc leaves the old block valid when it fails, and neither *array nor *capacity has
     changed yet, so the items so far remain usable. */
  if (!grown) return 0;
  *array = grown;
  *capacity = wanted;
  return 1;
}

/* The order of the tests decides, since a surface has several of these bits at once: a primary
   surface in video memory is "primary", a back buffer there "backbuffer". The memory kinds are
   reached by surfaces with none of the first three roles. */
static const char *kind_of(DWORD caps) {
  if (caps & DDSCAPS_PRIMARYSURFACE) return "primary";
  if (caps & DDSCAPS_BACKBUFFER) return "backbuffer";
  if (caps & DDSCAPS_OVERLAY) return "overlay";
  if (caps & DDSCAPS_SYSTEMMEMORY) return "system";
  if (caps & DDSCAPS_VIDEOMEMORY) return "video";
  return "offscreen";
}

/* To be called with the guard held, as it appends to surfaces. It asks the real interface
   directly, so the question does not count as a call of the program's. */
static surface *surface_new(IDirectDrawSurface3 *real) {
  surface *s = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *s);
  if (!s || !grow((void **)&surfaces, &surface_capacity, surface_count, sizeof *surfaces)) return NULL;
  DDSURFACEDESC desc;
  memset(&desc, 0, sizeof desc);
  /* DirectDraw checks dwSize and refuses a description without it. */
  desc.dwSize = sizeof desc;
  if (SUCCEEDED(real->lpVtbl->GetSurfaceDesc(real, &desc))) {
    s->width = (int)desc.dwWidth;
    s->height = (int)desc.dwHeight;
    s->bits = (int)desc.ddpfPixelFormat.dwRGBBitCount;
    s->kind = kind_of(desc.ddsCaps.dwCaps);
  } else {
    /* The sizes stay 0 from the zeroed memory, but kind needs a string, because json_surface
       prints it with %s. */
    s->kind = "offscreen";
  }
  surfaces[surface_count++] = s;
  s->id = surface_count;
  return s;
}

/* Needs the guard. The test of gone matters because a freed interface's address can return as a
   different surface, which must not inherit the old one's locks and losses. */
static wrapped_surface *wrapper_of_real(IDirectDrawSurface3 *real) {
  for (int i = 0; i < wrapper_count; ++i)
    if (wrappers[i]->real == real && !wrappers[i]->gone) return wrappers[i];
  return NULL;
}

/* The wrapper of a real interface of the given version: the one there is,
 * or a new one, of `known` (the surface it is an interface of) or a
 * surface new to the proxy. */
IDirectDrawSurface3 *wrap_surface(IDirectDrawSurface3 *real, int version, surface *known) {
  if (!real) return NULL;
  guard_enter();
  wrapped_surface *w = wrapper_of_real(real);
  if (!w && grow((void **)&wrappers, &wrapper_capacity, wrapper_count, sizeof *wrappers)) {
    w = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *w);
    if (w) {
      w->lpVtbl = &surface_vtable;
      w->real = real;
      w->version = version;
      /* QueryInterface passes the surface it came from, so that both interfaces share one record.
         The other callers pass NULL, and a pointer not met before then becomes a new surface. */
      w->surface = known ? known : surface_new(real);
      /* Entered in the table once it has a surface, so that code walking wrappers or calling
         through one can rely on surface not being NULL. */
      if (w->surface) wrappers[wrapper_count++] = w;
      else w = NULL;
    }
  }
  guard_leave();
  /* When memory ran out the real interface is handed out: the program goes on, but its calls on
     this surface are not seen. */
  return w ? (IDirectDrawSurface3 *)w : real;
}

/* The table's address tells wrappers from real interfaces. NULL and real interfaces pass through,
   so callers need not test their optional surface arguments. */
IDirectDrawSurface3 *unwrap_surface(IDirectDrawSurface3 *maybe) {
  if (maybe && maybe->lpVtbl == &surface_vtable) return ((wrapped_surface *)maybe)->real;
  return maybe;
}

/* NULL for no surface and for one that is not wrapped; use and held_check both accept that and do
   nothing. */
static surface *surface_of(IDirectDrawSurface3 *maybe) {
  if (maybe && maybe->lpVtbl == &surface_vtable) return ((wrapped_surface *)maybe)->surface;
  return NULL;
}

#define SELF wrapped_surface *w = (wrapped_surface *)This
#define REAL w->real->lpVtbl

/* --- loss -------------------------------------------------------------------- */

static void after_loss_write(surface *s, const char *next, int retried) {
  char buffer[2048];
  json j;
  frames at;
  json_begin(&j, buffer, sizeof buffer, "after_loss");
  json_surface(&j, "surface", s);
  json_string(&j, "call", s->loss.call);
  json_number(&j, "n", s->loss.n);
  /* dropped is the opposite of restored. After Restore and the same call again the line has
     restored and retried true; after Restore and a different call restored alone; with no Restore,
     dropped. */
  json_raw(&j, ",\"restored\":%s,\"retried\":%s,\"dropped\":%s,\"checked\":%s", s->loss.restored ? "true" : "false",
           retried ? "true" : "false", s->loss.restored ? "false" : "true", s->loss.checked ? "true" : "false");
  json_string(&j, "next", next);
  /* next is NULL when the process ends with the loss unanswered; there is no call of the program's
     then whose frames could be shown. */
  if (next) {
    frames_here(&at);
    json_frames(&j, "at", &at);
  }
  json_end(&j);
  /* One record a loss: later calls on the surface are not reported until it is lost again. */
  s->loss.pending = 0;
}

/* Every call on a surface passes here first: after a loss, its first call
 * but IsLost and Restore tells what the program did (restored and made the
 * lost call again: retried; restored only; neither: dropped). Returns
 * whether the surface is lost. */
static int use(surface *s, const char *call, call_kind kind) {
  /* A surface argument may be absent, as the source of a colour fill is; that never counts as
     lost. */
  if (!s) return 0;
  guard_enter();
  if (s->loss.pending) {
    /* These two calls are noted and leave the loss pending, so the record waits for the call after
       them. For a loss at Blt, the calls IsLost, Restore, Blt write one record at the Blt, with
       checked, restored and retried true. */
    if (!strcmp(call, "IsLost")) s->loss.checked = 1;
    else if (!strcmp(call, "Restore")) s->loss.restored = 1;
    else after_loss_write(s, call, s->loss.restored && kind == s->loss.kind && kind != CALL_OTHER);
  }
  int lost = s->lost;
  guard_leave();
  return lost;
}

/* Whether this call is the one STRICT_DDRAW_LOSE names (its Nth). */
static int loses_here(call_kind kind, LONG n) { return strict.lose_kind == kind && n == strict.lose_n; }

/* Loses the surface as a real loss does: its contents gone (filled), every
 * call DDERR_SURFACELOST until Restore. */
static HRESULT lose(wrapped_surface *w, const char *call, call_kind kind, LONG n) {
  /* The fill goes to the real interface, not through s_Blt, so it is neither counted among the
     program's calls nor checked for held locks. It comes before lost is set, and its result is not
     used: the surface counts as lost either way. */
  surface *s = w->surface;
  DDBLTFX fx;
  memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x00ffff00;
  w->real->lpVtbl->Blt(w->real, NULL, NULL, NULL, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  guard_enter();
  s->lost = 1;
  /* Starts the wait for the program's reaction, which use() ends. call and kind are kept to
     recognise a retry, and restored and checked are cleared so that an earlier loss leaves no
     trace in this one. */
  s->loss.pending = 1;
  s->loss.call = call;
  s->loss.kind = kind;
  s->loss.n = (int)n;
  s->loss.restored = s->loss.checked = 0;
  InterlockedIncrement(&strict.losses);
  char buffer[2048];
  json j;
  frames at;
  frames_here(&at);
  json_begin(&j, buffer, sizeof buffer, "lost");
  json_string(&j, "call", call);
  json_number(&j, "n", n);
  json_surface(&j, "surface", s);
  json_frames(&j, "at", &at);
  json_end(&j);
  guard_leave();
  return DDERR_SURFACELOST;
}

/* --- locks held ---------------------------------------------------------------- */

/* One "held" record of the lock: when, at a call its role (or NULL), the
 * time held (or -1), and with `here` the frames of the code that sees it. */
void held_write(const lock *l, const char *when, const char *role, long long held_ms, int here) {
  char buffer[2048];
  json j;
  frames at;
  /* Taken here, in the thread that uses or sleeps on the lock, so that "at" shows that code, while
     locked_at shows where the lock began. */
  if (here) frames_here(&at);
  json_begin(&j, buffer, sizeof buffer, "held");
  json_string(&j, "when", when);
  if (role) json_string(&j, "role", role);
  if (held_ms >= 0) json_number(&j, "held_ms", held_ms);
  json_surface(&j, "surface", l->surface);
  /* The json functions put a comma before each key, so the first field of the inner object is
     written together with its brace. */
  json_raw(&j, ",\"lock\":{\"n\":%d", l->n);
  json_frames(&j, "locked_at", &l->locked_at);
  json_raw(&j, "}");
  if (here) json_frames(&j, "at", &at);
  json_end(&j);
}

/* Writes a record for every lock still held and returns; the call it precedes goes ahead all the
   same. The guard keeps the list whole while it is walked. */
static void held_check(surface *s, const char *when, const char *role) {
  if (!s) return;
  guard_enter();
  for (lock *l = s->held; l; l = l->next_held) held_write(l, when, role, -1, 1);
  guard_leave();
}

void surfaces_at_sleep(DWORD thread) {
  guard_enter();
  for (int i = 0; i < surface_count; ++i)
    for (lock *l = surfaces[i]->held; l; l = l->next_held) {
      /* Another thread's locks are not this sleeper's doing. The flag limits a lock to one such
         record, even if its thread sleeps many times in a loop before Unlock. */
      if (l->thread != thread || l->sleep_reported) continue;
      l->sleep_reported = 1;
      held_write(l, "sleep", NULL, -1, 1);
    }
  guard_leave();
}

/* Frames are left out (here is 0), since at this point the stack would show the end of the process
   and not a use of the lock. */
void surfaces_at_exit(void) {
  guard_enter();
  for (int i = 0; i < surface_count; ++i) {
    surface *s = surfaces[i];
    for (lock *l = s->held; l; l = l->next_held) held_write(l, "exit", NULL, -1, 0);
    if (s->loss.pending) after_loss_write(s, NULL, 0);
  }
  guard_leave();
}

/* --- IUnknown ------------------------------------------------------------------ */

static HRESULT WINAPI s_QueryInterface(IDirectDrawSurface3 *This, REFIID iid, void **out) {
  SELF;
  HRESULT hr = REAL->QueryInterface(w->real, iid, out);
  if (FAILED(hr) || !out || !*out) return hr;
  /* A version of 0 stands for any other interface, which leaves unwrapped; calls made through it
     are not seen. */
  int version = IsEqualGUID(iid, &IID_IDirectDrawSurface)    ? 1
                : IsEqualGUID(iid, &IID_IDirectDrawSurface2) ? 2
                : IsEqualGUID(iid, &IID_IDirectDrawSurface3) ? 3
                                                             : 0;
  if (version) *out = wrap_surface(*out, version, w->surface);
  return hr;
}

/* References are counted by the real interface alone, which is why s_Release can tell from its
   result that the wrapper's time is over. */
static ULONG WINAPI s_AddRef(IDirectDrawSurface3 *This) {
  SELF;
  return REAL->AddRef(w->real);
}

static ULONG WINAPI s_Release(IDirectDrawSurface3 *This) {
  SELF;
  ULONG left = REAL->Release(w->real);
  if (left == 0) {
    /* The wrapper stays (the program may still hold a stale pointer), out
     * of the table: the real pointer may come back as another surface. */
    guard_enter();
    w->gone = 1;
    guard_leave();
  }
  return left;
}

/* --- the lock contract ------------------------------------------------------- */

static HRESULT WINAPI s_Lock(IDirectDrawSurface3 *This, RECT *rect, DDSURFACEDESC *desc, DWORD flags, HANDLE event) {
  SELF;
  /* Counted before anything can refuse the call, and over all surfaces together: with lock:3 the
     third Lock of the program loses its surface, whichever that is. */
  LONG n = InterlockedIncrement(&strict.lock_calls);
  if (use(w->surface, "Lock", CALL_LOCK)) return DDERR_SURFACELOST;
  /* The surface is lost before the real Lock is tried, so there is no lock to record or undo. */
  if (loses_here(CALL_LOCK, n)) return lose(w, "Lock", CALL_LOCK, n);
  frames at;
  frames_here(&at);
  HRESULT hr = REAL->Lock(w->real, rect, desc, flags, event);
  /* Nothing to watch if the lock failed or gave no pointer; the answer goes back as it came. */
  if (FAILED(hr) || !desc || !desc->lpSurface) return hr;
  lock *l = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *l);
  /* Without a record the lock still stands, and the program works on the real memory. */
  if (!l) return hr;
  l->surface = w->surface;
  l->real = desc->lpSurface;
  l->pitch = desc->lPitch;
  /* Rounds up to whole bytes: 8 bits give 1, 15 and 16 give 2, 24 give 3. */
  l->bytes_per_pixel = (int)(desc->ddpfPixelFormat.dwRGBBitCount + 7) / 8;
  LONG rows = (LONG)desc->dwHeight, columns = (LONG)desc->dwWidth;
  /* With a rectangle lpSurface points at its top left corner, so the region's size comes from the
     rectangle and not from the surface. */
  if (rect) {
    rows = rect->bottom - rect->top;
    columns = rect->right - rect->left;
  }
  /* The last row counts to its width only, since the bytes after it up to the pitch may not belong
     to the lock. For 100 by 50 pixels of one byte at a pitch of 640 that is 49 * 640 + 100 =
     31460. An empty region or a pitch not above zero leaves size 0, and no copy is made. */
  if (rows > 0 && columns > 0 && l->pitch > 0)
    l->size = (SIZE_T)(rows - 1) * (SIZE_T)l->pitch + (SIZE_T)columns * (SIZE_T)l->bytes_per_pixel;
  l->locked_at = at;
  l->locked_tick = GetTickCount();
  /* Compared in surfaces_at_sleep with the thread that sleeps. */
  l->thread = GetCurrentThreadId();
  guard_enter();
  l->n = (int)InterlockedIncrement(&strict.locks);
  if (strict.mode != MODE_FORWARD && l->size) {
    void *copy = copy_make(l);
    /* If no copy could be made, lpSurface keeps the real address and l->copy stays NULL; held_lock
       matches either pointer at Unlock. */
    if (copy) desc->lpSurface = copy;
  }
  /* Put at the head, which makes the newest lock the one that held_lock takes when no pointer
     matches. */
  l->next_held = w->surface->held;
  w->surface->held = l;
  InterlockedIncrement(&strict.held_locks);
  guard_leave();
  watch_start();
  return hr;
}

/* The lock Unlock(pointer) ends: the one that handed out the pointer (the
 * copy, or the real memory in forward mode), else the newest. */
static lock *held_lock(surface *s, void *pointer) {
  /* Points at the link to the lock and not at the lock, so the first and a middle one are taken
     out alike. With 3, 2, 1 held and the pointer of 2, at is the next_held of 3, and the list
     becomes 3, 1. Needs the guard. */
  lock **at = &s->held;
  if (pointer)
    for (lock **p = &s->held; *p; p = &(*p)->next_held)
      if ((*p)->copy == pointer || (*p)->real == pointer) {
        at = p;
        break;
      }
  lock *l = *at;
  /* Empty when the surface has no lock on record; the count of held locks is then left alone and
     the caller gets NULL. */
  if (l) {
    *at = l->next_held;
    InterlockedDecrement(&strict.held_locks);
  }
  return l;
}

/* The copy has to be retired before the real Unlock, because the real memory may be written only
   while the real lock lasts. A loss given here comes after it. */
static HRESULT WINAPI s_Unlock(IDirectDrawSurface3 *This, void *pointer) {
  SELF;
  LONG n = InterlockedIncrement(&strict.unlock_calls);
  if (use(w->surface, "Unlock", CALL_UNLOCK)) return DDERR_SURFACELOST;
  frames at;
  frames_here(&at);
  guard_enter();
  lock *l = held_lock(w->surface, pointer);
  guard_leave();
  void *real_pointer = pointer;
  /* The system knows only the address it gave, so the copy's is exchanged for it. A NULL stays
     NULL, and a pointer with no lock on record is passed on as it is. */
  if (l && pointer) real_pointer = l->real;
  int losing = loses_here(CALL_UNLOCK, n);
  if (l) {
    guard_enter();
    l->unlocked_at = at;
    l->unlocked = 1;
    if (losing) {
      /* The contents are lost anyway: the copy is not written back. */
      DWORD was;
      /* VirtualProtect fails without a place for the old protection, which is why was exists
         though nothing reads it. */
      if (l->copy) VirtualProtect(l->copy, l->reserved, PAGE_NOACCESS, &was);
      l->size = 0;
    }
    copy_retire(l);
    guard_leave();
  }
  HRESULT hr = REAL->Unlock(w->real, real_pointer);
  if (SUCCEEDED(hr)) InterlockedIncrement(&strict.unlocks);
  /* After the real Unlock, since lose fills the surface with a Blt and DirectDraw refuses one on a
     locked surface. */
  if (losing) return lose(w, "Unlock", CALL_UNLOCK, n);
  return hr;
}

static HRESULT WINAPI s_Blt(IDirectDrawSurface3 *This, RECT *to, IDirectDrawSurface3 *source, RECT *from, DWORD flags,
                            DDBLTFX *fx) {
  SELF;
  LONG n = InterlockedIncrement(&strict.blt_calls);
  int lost = use(w->surface, "Blt", CALL_BLT);
  /* Joined with |= and not ||, so that use() is called for the source even when the destination is
     lost: each surface's pending loss is settled by this call. */
  lost |= use(surface_of(source), "Blt", CALL_BLT);
  if (lost) return DDERR_SURFACELOST;
  held_check(w->surface, "Blt", "destination");
  /* Both held checks come after the refusal, so a call that is not carried out reports no locks.
     Blitting a surface onto itself with one lock held gives two records, one for each role. */
  held_check(surface_of(source), "Blt", "source");
  /* The destination is the surface lost; the source keeps its contents. */
  if (loses_here(CALL_BLT, n)) return lose(w, "Blt", CALL_BLT, n);
  return REAL->Blt(w->real, to, unwrap_surface(source), from, flags, fx);
}

/* Takes the same steps as s_Blt in the same order, with its own counter: bltfast:2 is not reached
   by calls of Blt. */
static HRESULT WINAPI s_BltFast(IDirectDrawSurface3 *This, DWORD x, DWORD y, IDirectDrawSurface3 *source, RECT *from,
                                DWORD flags) {
  SELF;
  LONG n = InterlockedIncrement(&strict.bltfast_calls);
  int lost = use(w->surface, "BltFast", CALL_BLTFAST);
  lost |= use(surface_of(source), "BltFast", CALL_BLTFAST);
  if (lost) return DDERR_SURFACELOST;
  held_check(w->surface, "BltFast", "destination");
  held_check(surface_of(source), "BltFast", "source");
  if (loses_here(CALL_BLTFAST, n)) return lose(w, "BltFast", CALL_BLTFAST, n);
  return REAL->BltFast(w->real, x, y, unwrap_surface(source), from, flags);
}

/* No loss can be given here, but a Flip still settles one, and as CALL_OTHER it is not taken for a
   retry. target is often NULL, which use, held_check and unwrap_surface accept. */
static HRESULT WINAPI s_Flip(IDirectDrawSurface3 *This, IDirectDrawSurface3 *target, DWORD flags) {
  SELF;
  int lost = use(w->surface, "Flip", CALL_OTHER);
  lost |= use(surface_of(target), "Flip", CALL_OTHER);
  if (lost) return DDERR_SURFACELOST;
  held_check(w->surface, "Flip", "front");
  held_check(surface_of(target), "Flip", "target");
  return REAL->Flip(w->real, unwrap_surface(target), flags);
}

static HRESULT WINAPI s_IsLost(IDirectDrawSurface3 *This) {
  SELF;
  /* A loss made by the proxy is unknown to the real surface, so it must be answered here;
     otherwise the real state counts. */
  if (use(w->surface, "IsLost", CALL_OTHER)) return DDERR_SURFACELOST;
  return REAL->IsLost(w->real);
}

static HRESULT WINAPI s_Restore(IDirectDrawSurface3 *This) {
  SELF;
  /* The result is ignored on purpose: a lost surface must still let this call through, or it could
     not be recovered. */
  use(w->surface, "Restore", CALL_OTHER);
  HRESULT hr = REAL->Restore(w->real);
  guard_enter();
  /* Counts the recoveries from the proxy's losses; a Restore of a surface it had not lost is
     forwarded without counting. loss.pending stays set, so the program's next call is still
     reported. */
  if (w->surface->lost) InterlockedIncrement(&strict.restores);
  w->surface->lost = 0;
  guard_leave();
  return hr;
}

/* --- the surfaces returned ------------------------------------------------------ */

static HRESULT WINAPI s_GetAttachedSurface(IDirectDrawSurface3 *This, DDSCAPS *caps, IDirectDrawSurface3 **out) {
  SELF;
  if (use(w->surface, "GetAttachedSurface", CALL_OTHER)) return DDERR_SURFACELOST;
  HRESULT hr = REAL->GetAttachedSurface(w->real, caps, out);
  /* The attached surface is a different one, so NULL is passed for known; asking twice for the
     same pointer still gives the same wrapper and record. It has the version of the interface
     asked. */
  if (SUCCEEDED(hr) && out) *out = wrap_surface(*out, w->version, NULL);
  return hr;
}

typedef struct {
  LPDDENUMSURFACESCALLBACK callback;
  void *context;
  /* The callback's type names IDirectDrawSurface for every version, so the true one has to travel
     with the context. */
  int version;
} enumeration;

static HRESULT WINAPI enumerated(IDirectDrawSurface *real, DDSURFACEDESC *desc, void *context) {
  enumeration *e = context;
  return e->callback((IDirectDrawSurface *)wrap_surface((IDirectDrawSurface3 *)real, e->version, NULL), desc,
                     e->context);
}

static HRESULT WINAPI s_EnumAttachedSurfaces(IDirectDrawSurface3 *This, void *context,
                                             LPDDENUMSURFACESCALLBACK callback) {
  SELF;
  if (use(w->surface, "EnumAttachedSurfaces", CALL_OTHER)) return DDERR_SURFACELOST;
  /* On the stack, as the callbacks come before the real call returns. */
  enumeration e = {callback, context, w->version};
  return REAL->EnumAttachedSurfaces(w->real, &e, enumerated);
}

static HRESULT WINAPI s_EnumOverlayZOrders(IDirectDrawSurface3 *This, DWORD flags, void *context,
                                           LPDDENUMSURFACESCALLBACK callback) {
  SELF;
  if (use(w->surface, "EnumOverlayZOrders", CALL_OTHER)) return DDERR_SURFACELOST;
  enumeration e = {callback, context, w->version};
  return REAL->EnumOverlayZOrders(w->real, flags, &e, enumerated);
}

static HRESULT WINAPI s_GetDDInterface(IDirectDrawSurface3 *This, void **out) {
  SELF;
  if (use(w->surface, "GetDDInterface", CALL_OTHER)) return DDERR_SURFACELOST;
  /* The real interface returns its real DirectDraw object; wrapping it gives back the wrapper the
     program already has if that same pointer was wrapped before. */
  HRESULT hr = REAL->GetDDInterface(w->real, out);
  if (SUCCEEDED(hr) && out && *out) *out = wrap_ddraw(*out, 1);
  return hr;
}

/* --- the rest, forwarded --------------------------------------------------------- */

#define FORWARD(method, params, args)                                         \
  static HRESULT WINAPI s_##method params {                                   \
    SELF;                                                                     \
    if (use(w->surface, #method, CALL_OTHER)) return DDERR_SURFACELOST;       \
    return REAL->method args;                                                 \
  }

/* Any surface among the arguments has to be unwrapped here by hand, as the macro passes the list
   on unchanged. The method's name becomes the "next" of an after_loss record if a loss is pending. */
FORWARD(AddAttachedSurface, (IDirectDrawSurface3 * This, IDirectDrawSurface3 *s), (w->real, unwrap_surface(s)))
FORWARD(AddOverlayDirtyRect, (IDirectDrawSurface3 * This, RECT *r), (w->real, r))
FORWARD(BltBatch, (IDirectDrawSurface3 * This, DDBLTBATCH *b, DWORD n, DWORD f), (w->real, b, n, f))
FORWARD(DeleteAttachedSurface, (IDirectDrawSurface3 * This, DWORD f, IDirectDrawSurface3 *s),
        (w->real, f, unwrap_surface(s)))
FORWARD(GetBltStatus, (IDirectDrawSurface3 * This, DWORD f), (w->real, f))
FORWARD(GetCaps, (IDirectDrawSurface3 * This, DDSCAPS *c), (w->real, c))
FORWARD(GetClipper, (IDirectDrawSurface3 * This, IDirectDrawClipper **c), (w->real, c))
FORWARD(GetColorKey, (IDirectDrawSurface3 * This, DWORD f, DDCOLORKEY *k), (w->real, f, k))
FORWARD(GetDC, (IDirectDrawSurface3 * This, HDC *dc), (w->real, dc))
FORWARD(GetFlipStatus, (IDirectDrawSurface3 * This, DWORD f), (w->real, f))
FORWARD(GetOverlayPosition, (IDirectDrawSurface3 * This, LONG *x, LONG *y), (w->real, x, y))
FORWARD(GetPalette, (IDirectDrawSurface3 * This, IDirectDrawPalette **p), (w->real, p))
FORWARD(GetPixelFormat, (IDirectDrawSurface3 * This, DDPIXELFORMAT *p), (w->real, p))
FORWARD(GetSurfaceDesc, (IDirectDrawSurface3 * This, DDSURFACEDESC *d), (w->real, d))
FORWARD(Initialize, (IDirectDrawSurface3 * This, IDirectDraw *dd, DDSURFACEDESC *d),
        (w->real, (IDirectDraw *)unwrap_ddraw((IUnknown *)dd), d))
FORWARD(ReleaseDC, (IDirectDrawSurface3 * This, HDC dc), (w->real, dc))
FORWARD(SetClipper, (IDirectDrawSurface3 * This, IDirectDrawClipper *c), (w->real, c))
FORWARD(SetColorKey, (IDirectDrawSurface3 * This, DWORD f, DDCOLORKEY *k), (w->real, f, k))
FORWARD(SetOverlayPosition, (IDirectDrawSurface3 * This, LONG x, LONG y), (w->real, x, y))
FORWARD(SetPalette, (IDirectDrawSurface3 * This, IDirectDrawPalette *p), (w->real, p))
FORWARD(UpdateOverlay,
        (IDirectDrawSurface3 * This, RECT *from, IDirectDrawSurface3 *s, RECT *to, DWORD f, DDOVERLAYFX *fx),
        (w->real, from, unwrap_surface(s), to, f, fx))
FORWARD(UpdateOverlayDisplay, (IDirectDrawSurface3 * This, DWORD f), (w->real, f))
FORWARD(UpdateOverlayZOrder, (IDirectDrawSurface3 * This, DWORD f, IDirectDrawSurface3 *s),
        (w->real, f, unwrap_surface(s)))
FORWARD(PageLock, (IDirectDrawSurface3 * This, DWORD f), (w->real, f))
FORWARD(PageUnlock, (IDirectDrawSurface3 * This, DWORD f), (w->real, f))
FORWARD(SetSurfaceDesc, (IDirectDrawSurface3 * This, DDSURFACEDESC *d, DWORD f), (w->real, d, f))

static IDirectDrawSurface3Vtbl surface_vtable = {
    s_QueryInterface,     s_AddRef,          s_Release,        s_AddAttachedSurface,   s_AddOverlayDirtyRect,
    s_Blt,                s_BltBatch,        s_BltFast,        s_DeleteAttachedSurface, s_EnumAttachedSurfaces,
    s_EnumOverlayZOrders, s_Flip,            s_GetAttachedSurface, s_GetBltStatus,   s_GetCaps,
    s_GetClipper,         s_GetColorKey,     s_GetDC,          s_GetFlipStatus,        s_GetOverlayPosition,
    s_GetPalette,         s_GetPixelFormat,  s_GetSurfaceDesc, s_Initialize,           s_IsLost,
    s_Lock,               s_ReleaseDC,       s_Restore,        s_SetClipper,           s_SetColorKey,
    s_SetOverlayPosition, s_SetPalette,      s_Unlock,         s_UpdateOverlay,        s_UpdateOverlayDisplay,
    s_UpdateOverlayZOrder, s_GetDDInterface, s_PageLock,       s_PageUnlock,           s_SetSurfaceDesc,
};
