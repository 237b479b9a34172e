/* The strict DirectDraw: a ddraw.dll put beside a program (Wine's
 * WINEDLLOVERRIDES=ddraw=native,builtin) that forwards every call to the
 * system's DirectDraw, loaded by its path, and holds the program to what
 * DirectDraw on hardware promises: a surface's memory is valid only
 * between Lock and Unlock, and may move from lock to lock. See
 * doc/strict_ddraw.md.
 *
 * Here: the settings (STRICT_DDRAW_MODE, STRICT_DDRAW_LOSE), the DLL's
 * start ("loaded") and end (locks held, losses not yet answered, the
 * counts), the exports and the DirectDraw object (IDirectDraw and
 * IDirectDraw2, whose surfaces it wraps; version 4 and 7 are handed out
 * unwrapped). */
#include "strict_ddraw.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Stands between a program and the system's ddraw.dll. At process attach DllMain prepares the
   shared state, opens the log, then reads and records the settings; the system's DLL is loaded
   later, when an export first needs it. DirectDrawCreate hands back a wrapper whose methods call
   the real object, and the methods that yield surfaces pass them through wrap_surface, so that
   calls on those are watched too. The structure defined here is shared with the other modules,
   which take strict.lock through guard_enter and guard_leave. At process detach the locks still
   held, the unanswered losses and the counts are written before the log closes. */
strict_state strict;

static HMODULE builtin;
static WCHAR builtin_path[MAX_PATH + 16];
static char builtin_path_utf8[3 * MAX_PATH];

/* Runs after log_open, since a value it does not know is logged and the default kept. A variable
   that is unset (n is 0) or too long for the buffer (n is 256 or more) is passed over without a
   record. */
static void settings_read(void) {
  char value[256];
  DWORD n = GetEnvironmentVariableA("STRICT_DDRAW_MODE", value, sizeof value);
  strict.mode = MODE_STOP;
  strict.mode_name = "stop";
  if (n > 0 && n < sizeof value) {
    if (!strcmp(value, "record")) strict.mode = MODE_RECORD, strict.mode_name = "record";
    else if (!strcmp(value, "forward")) strict.mode = MODE_FORWARD, strict.mode_name = "forward";
    else if (strcmp(value, "stop")) log_error("mode", value, 0);
  }
  n = GetEnvironmentVariableA("STRICT_DDRAW_LOSE", value, sizeof value);
  if (n > 0 && n < sizeof value) {
    static const struct {
      const char *name;
      call_kind kind;
    } calls[] = {{"lock", CALL_LOCK}, {"unlock", CALL_UNLOCK}, {"blt", CALL_BLT}, {"bltfast", CALL_BLTFAST}};
    /* The form is call:n. "blt:3" gives blt and 3, so the program's third Blt loses its surface.
       "lock:" and "lock:0" fail the test below with a count of zero, "lock:2x" because strtol
       stops at the x. */
    char *colon = strchr(value, ':');
    char *end = NULL;
    long count = colon ? strtol(colon + 1, &end, 10) : 0;
    if (colon && end && !*end && count > 0) {
      *colon = 0;
      for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
        if (!strcmp(value, calls[i].name)) {
          strict.lose_kind = calls[i].kind;
          strict.lose_call = calls[i].name;
          strict.lose_n = (int)count;
        }
      *colon = ':';
    }
    /* lose_kind is still CALL_NONE, which is zero, if the form or the name was wrong. The colon
       has been put back by now, so "flip:2" is logged whole and not as "flip". */
    if (!strict.lose_kind) log_error("lose", value, 0);
  }
}

static void loaded_write(void) {
  char buffer[2048];
  json j;
  json_begin(&j, buffer, sizeof buffer, "loaded");
  json_string(&j, "mode", strict.mode_name);
  json_number(&j, "bits", (long long)sizeof(void *) * 8);
  json_string(&j, "builtin", builtin_path_utf8);
  if (strict.lose_kind) json_raw(&j, ",\"lose\":{\"call\":\"%s\",\"n\":%d}", strict.lose_call, strict.lose_n);
  else json_raw(&j, ",\"lose\":null");
  json_number(&j, "pid", (long long)GetCurrentProcessId());
  json_end(&j);
}

/* The system's ddraw.dll, loaded at the first call that needs it. */
static FARPROC builtin_function(const char *name) {
  /* Held over the test and the load, so that two threads making their first calls together load
     the DLL once. A critical section can be entered again by its owner, so log_error may take it
     inside. After a failed load builtin stays NULL and the next call tries again. */
  guard_enter();
  if (!builtin) {
    builtin = LoadLibraryW(builtin_path);
    if (!builtin) log_error("builtin", builtin_path_utf8, GetLastError());
    else if (builtin == strict.self) {
      /* With its own handle here, GetProcAddress would find the proxy's own exports and each would
         call itself without end. Clearing builtin makes the exports answer DDERR_GENERIC instead. */
      log_error("builtin", "the proxy itself was loaded as the system's ddraw.dll", 0);
      builtin = NULL;
    }
  }
  guard_leave();
  FARPROC f = builtin ? GetProcAddress(builtin, name) : NULL;
  if (builtin && !f) log_error("export", name, GetLastError());
  return f;
}

/* The order at attach matters: the critical section must exist before anything is logged, since
   json_end enters it; the log must be open before settings_read can report a bad value; and
   loaded_write needs both the settings and the path. The system's DLL is not loaded here, because
   Windows forbids LoadLibrary from within DllMain. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    strict.self = instance;
    InitializeCriticalSection(&strict.lock);
    UINT n = GetSystemDirectoryW(builtin_path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) builtin_path[0] = 0;
    /* The extra 16 characters of the array are for this: at most 259 from the system directory, 10
       for the name with its backslash and the closing zero make 270 of 276. */
    wcscat(builtin_path, L"\\ddraw.dll");
    WideCharToMultiByte(CP_UTF8, 0, builtin_path, -1, builtin_path_utf8, sizeof builtin_path_utf8, NULL, NULL);
    log_open();
    settings_read();
    loaded_write();
    if (strict.mode != MODE_FORWARD) copies_start();
  } else if (reason == DLL_PROCESS_DETACH) {
    /* The process's other threads are gone (ended by ExitProcess), maybe
     * one of them inside the lock: a short wait for it, then none. */
    int held = 0;
    /* Twenty tries with 10 ms between them, about 200 ms in all. When the lock is taken, the
       guard_enter calls of the functions below enter it again as its owner. */
    for (int tries = 0; tries < 20 && !(held = TryEnterCriticalSection(&strict.lock)); ++tries) Sleep(10);
    /* Turns guard_enter and guard_leave into no-ops; without it the first record written below
       would wait for an owner that can no longer leave. */
    if (!held) strict.lockless = 1;
    surfaces_at_exit();
    counts_write();
    log_close();
    if (held) LeaveCriticalSection(&strict.lock);
  }
  return TRUE;
}

/* --- the DirectDraw object -------------------------------------------------------- */

typedef struct {
  /* Must stay first: a COM caller finds the method table at the start of the object, and
     is_ddraw_wrapper knows a wrapper by it. */
  void *lpVtbl;
  IDirectDraw2 *real; /* IDirectDraw or IDirectDraw2, as version says */
  int version;
  /* Set when the real object's count reached zero; real must not be matched or called after that. */
  int gone;
} wrapped_ddraw;

/* Declared ahead of their contents because the addresses of the two tables are what marks an
   object as a wrapper. */
static IDirectDrawVtbl ddraw1_vtable;
static IDirectDraw2Vtbl ddraw2_vtable;
/* Entries are not taken out, so a wrapper that is gone still fills one of the 64 places. */
static wrapped_ddraw *ddraws[64];
static int ddraw_count;

/* Reads the first pointer of the object, so p must be NULL or a live COM object. */
static int is_ddraw_wrapper(IUnknown *p) {
  return p && ((void *)p->lpVtbl == &ddraw1_vtable || (void *)p->lpVtbl == &ddraw2_vtable);
}

/* Gives the same wrapper for the same live real object, so that the program can compare pointers
   as it would without the proxy. No reference is taken: the one that came with real passes to the
   caller. A pointer that is already a wrapper comes back as it is. */
IUnknown *wrap_ddraw(IUnknown *real, int version) {
  if (!real || is_ddraw_wrapper(real)) return real;
  guard_enter();
  wrapped_ddraw *w = NULL;
  for (int i = 0; i < ddraw_count; ++i)
    if ((IUnknown *)ddraws[i]->real == real && !ddraws[i]->gone) w = ddraws[i];
  if (!w && ddraw_count < (int)(sizeof ddraws / sizeof ddraws[0])) {
    w = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *w);
    if (w) {
      w->lpVtbl = version == 2 ? (void *)&ddraw2_vtable : (void *)&ddraw1_vtable;
      w->real = (IDirectDraw2 *)real;
      w->version = version;
      ddraws[ddraw_count++] = w;
    }
  }
  guard_leave();
  /* With the table full or memory short the program gets the real object: it still works, but the
     surfaces it makes are not watched. */
  return w ? (IUnknown *)w : real;
}

/* Needed wherever the program passes a DirectDraw object back as an argument, since the system's
   DLL would otherwise take a wrapper for an object of its own. */
IUnknown *unwrap_ddraw(IUnknown *maybe) {
  return is_ddraw_wrapper(maybe) ? (IUnknown *)((wrapped_ddraw *)maybe)->real : maybe;
}

#define DD wrapped_ddraw *w = (wrapped_ddraw *)This
#define DREAL w->real->lpVtbl

/* The real object decides what it supports; afterwards just versions 1 and 2 are wrapped. Any
   other interface leaves as the real one, and calls on it go past the proxy. */
static HRESULT WINAPI d_QueryInterface(IDirectDraw2 *This, REFIID iid, void **out) {
  DD;
  HRESULT hr = DREAL->QueryInterface(w->real, iid, out);
  if (FAILED(hr) || !out || !*out) return hr;
  if (IsEqualGUID(iid, &IID_IDirectDraw)) *out = wrap_ddraw(*out, 1);
  else if (IsEqualGUID(iid, &IID_IDirectDraw2)) *out = wrap_ddraw(*out, 2);
  return hr;
}

/* The wrapper keeps no count of its own: the real object's is the one count, so what the program
   sees returned is the true number. */
static ULONG WINAPI d_AddRef(IDirectDraw2 *This) {
  DD;
  return DREAL->AddRef(w->real);
}

static ULONG WINAPI d_Release(IDirectDraw2 *This) {
  DD;
  ULONG left = DREAL->Release(w->real);
  /* The address of a freed object can be used again for a new one; the mark stops wrap_ddraw from
     pairing that one with this old wrapper. The wrapper's memory is kept. */
  if (!left) w->gone = 1;
  return left;
}

static HRESULT WINAPI d_CreateSurface(IDirectDraw2 *This, DDSURFACEDESC *desc, IDirectDrawSurface **out,
                                      IUnknown *outer) {
  DD;
  HRESULT hr = DREAL->CreateSurface(w->real, desc, out, outer);
  /* Version 1, because both IDirectDraw and IDirectDraw2 create plain IDirectDrawSurface objects.
     The casts to version 3 are for the shared table alone; wrap_surface passes NULL through. */
  if (SUCCEEDED(hr) && out) *out = (IDirectDrawSurface *)wrap_surface((IDirectDrawSurface3 *)*out, 1, NULL);
  return hr;
}

/* The source may be a wrapper and must be unwrapped on the way in; the duplicate is wrapped on the
   way out as a surface of its own, with its own id. */
static HRESULT WINAPI d_DuplicateSurface(IDirectDraw2 *This, IDirectDrawSurface *source, IDirectDrawSurface **out) {
  DD;
  HRESULT hr =
      DREAL->DuplicateSurface(w->real, (IDirectDrawSurface *)unwrap_surface((IDirectDrawSurface3 *)source), out);
  if (SUCCEEDED(hr) && out) *out = (IDirectDrawSurface *)wrap_surface((IDirectDrawSurface3 *)*out, 1, NULL);
  return hr;
}

/* If the surface returned is one already wrapped under the same pointer, wrap_surface finds that
   wrapper, so its locks and loss state carry over. */
static HRESULT WINAPI d_GetGDISurface(IDirectDraw2 *This, IDirectDrawSurface **out) {
  DD;
  HRESULT hr = DREAL->GetGDISurface(w->real, out);
  if (SUCCEEDED(hr) && out) *out = (IDirectDrawSurface *)wrap_surface((IDirectDrawSurface3 *)*out, 1, NULL);
  return hr;
}

typedef struct {
  LPDDENUMSURFACESCALLBACK callback;
  void *context;
} ddraw_enumeration;

/* Stands in for the program's callback, which thus receives wrappers. Its return value goes back
   unchanged, so the program can still stop the enumeration. */
static HRESULT WINAPI ddraw_enumerated(IDirectDrawSurface *real, DDSURFACEDESC *desc, void *context) {
  ddraw_enumeration *e = context;
  return e->callback((IDirectDrawSurface *)wrap_surface((IDirectDrawSurface3 *)real, 1, NULL), desc, e->context);
}

static HRESULT WINAPI d_EnumSurfaces(IDirectDraw2 *This, DWORD flags, DDSURFACEDESC *desc, void *context,
                                     LPDDENUMSURFACESCALLBACK callback) {
  DD;
  /* May live on the stack, because EnumSurfaces makes its callbacks before it returns. */
  ddraw_enumeration e = {callback, context};
  return DREAL->EnumSurfaces(w->real, flags, desc, &e, ddraw_enumerated);
}

/* IDirectDraw's method takes three values where IDirectDraw2's takes five. In 32-bit stdcall the
   callee removes the arguments, so calling through the wrong type would leave the stack
   unbalanced. */
static HRESULT WINAPI d1_SetDisplayMode(IDirectDraw *This, DWORD width, DWORD height, DWORD bits) {
  wrapped_ddraw *w = (wrapped_ddraw *)This;
  IDirectDraw *real = (IDirectDraw *)w->real;
  return real->lpVtbl->SetDisplayMode(real, width, height, bits);
}

/* For methods with no surface among their arguments or results. The call goes through the version
   2 table even for a version 1 object, which works because these methods have the same place and
   arguments in both. */
#define DFORWARD(method, params, args)   \
  static HRESULT WINAPI d_##method params { \
    DD;                                   \
    return DREAL->method args;            \
  }

DFORWARD(Compact, (IDirectDraw2 * This), (w->real))
DFORWARD(CreateClipper, (IDirectDraw2 * This, DWORD f, IDirectDrawClipper **c, IUnknown *o), (w->real, f, c, o))
DFORWARD(CreatePalette,
         (IDirectDraw2 * This, DWORD f, PALETTEENTRY *e, IDirectDrawPalette **p, IUnknown *o),
         (w->real, f, e, p, o))
DFORWARD(EnumDisplayModes,
         (IDirectDraw2 * This, DWORD f, DDSURFACEDESC *d, void *c, LPDDENUMMODESCALLBACK cb), (w->real, f, d, c, cb))
DFORWARD(FlipToGDISurface, (IDirectDraw2 * This), (w->real))
DFORWARD(GetCaps, (IDirectDraw2 * This, DDCAPS *a, DDCAPS *b), (w->real, a, b))
DFORWARD(GetDisplayMode, (IDirectDraw2 * This, DDSURFACEDESC *d), (w->real, d))
DFORWARD(GetFourCCCodes, (IDirectDraw2 * This, DWORD *n, DWORD *codes), (w->real, n, codes))
DFORWARD(GetMonitorFrequency, (IDirectDraw2 * This, DWORD *f), (w->real, f))
DFORWARD(GetScanLine, (IDirectDraw2 * This, DWORD *l), (w->real, l))
DFORWARD(GetVerticalBlankStatus, (IDirectDraw2 * This, BOOL *b), (w->real, b))
DFORWARD(Initialize, (IDirectDraw2 * This, GUID *g), (w->real, g))
DFORWARD(RestoreDisplayMode, (IDirectDraw2 * This), (w->real))
DFORWARD(SetCooperativeLevel, (IDirectDraw2 * This, HWND h, DWORD f), (w->real, h, f))
DFORWARD(SetDisplayMode, (IDirectDraw2 * This, DWORD a, DWORD b, DWORD c, DWORD d, DWORD e),
         (w->real, a, b, c, d, e))
DFORWARD(WaitForVerticalBlank, (IDirectDraw2 * This, DWORD f, HANDLE h), (w->real, f, h))
DFORWARD(GetAvailableVidMem, (IDirectDraw2 * This, DDSCAPS *c, DWORD *a, DWORD *b), (w->real, c, a, b))

static IDirectDraw2Vtbl ddraw2_vtable = {
    d_QueryInterface,   d_AddRef,           d_Release,        d_Compact,
    d_CreateClipper,    d_CreatePalette,    d_CreateSurface,  d_DuplicateSurface,
    d_EnumDisplayModes, d_EnumSurfaces,     d_FlipToGDISurface, d_GetCaps,
    d_GetDisplayMode,   d_GetFourCCCodes,   d_GetGDISurface,  d_GetMonitorFrequency,
    d_GetScanLine,      d_GetVerticalBlankStatus, d_Initialize, d_RestoreDisplayMode,
    d_SetCooperativeLevel, d_SetDisplayMode, d_WaitForVerticalBlank, d_GetAvailableVidMem,
};

/* IDirectDraw: IDirectDraw2's methods but SetDisplayMode's, and without
 * GetAvailableVidMem; the same calls, This of the other type. */
#define AS(f) ((void *)(f))
/* Filled by position, so the order must be that of the interface in ddraw.h. AS turns the
   functions into plain pointers and with that drops the compiler's type check: two entries swapped
   would still compile. */
static IDirectDrawVtbl ddraw1_vtable = {
    AS(d_QueryInterface),   AS(d_AddRef),           AS(d_Release),        AS(d_Compact),
    AS(d_CreateClipper),    AS(d_CreatePalette),    AS(d_CreateSurface),  AS(d_DuplicateSurface),
    AS(d_EnumDisplayModes), AS(d_EnumSurfaces),     AS(d_FlipToGDISurface), AS(d_GetCaps),
    AS(d_GetDisplayMode),   AS(d_GetFourCCCodes),   AS(d_GetGDISurface),  AS(d_GetMonitorFrequency),
    AS(d_GetScanLine),      AS(d_GetVerticalBlankStatus), AS(d_Initialize), AS(d_RestoreDisplayMode),
    AS(d_SetCooperativeLevel), d1_SetDisplayMode,   AS(d_WaitForVerticalBlank),
};

/* --- the exports ------------------------------------------------------------------ */

HRESULT WINAPI DirectDrawCreate(GUID *guid, IDirectDraw **out, IUnknown *outer) {
  typedef HRESULT(WINAPI * create)(GUID *, IDirectDraw **, IUnknown *);
  create f = (create)builtin_function("DirectDrawCreate");
  if (!f) return DDERR_GENERIC;
  /* Taken in the export itself, where the return address lies in the code that called
     DirectDrawCreate; in a helper it would lie in the proxy. */
  waits_watch(__builtin_return_address(0));
  HRESULT hr = f(guid, out, outer);
  if (SUCCEEDED(hr) && out) *out = (IDirectDraw *)wrap_ddraw((IUnknown *)*out, 1);
  return hr;
}

/* The others, forwarded as they are: the objects they make are not
 * wrapped (the library makes none of them). */
#define EXPORT_FORWARD(name, params, types, args)             \
  HRESULT WINAPI name params {                                \
    typedef HRESULT(WINAPI * function) types;                 \
    function forward = (function)builtin_function(#name);     \
    return forward ? forward args : DDERR_GENERIC;            \
  }

/* The name serves both as the exported function and, made a string, as the one looked up in the
   system's DLL, so the two cannot differ. */
EXPORT_FORWARD(DirectDrawCreateEx, (GUID * g, void **out, REFIID iid, IUnknown *o),
               (GUID *, void **, REFIID, IUnknown *), (g, out, iid, o))
EXPORT_FORWARD(DirectDrawCreateClipper, (DWORD f, IDirectDrawClipper **c, IUnknown *o),
               (DWORD, IDirectDrawClipper **, IUnknown *), (f, c, o))
EXPORT_FORWARD(DirectDrawEnumerateA, (LPDDENUMCALLBACKA cb, void *c), (LPDDENUMCALLBACKA, void *), (cb, c))
EXPORT_FORWARD(DirectDrawEnumerateW, (LPDDENUMCALLBACKW cb, void *c), (LPDDENUMCALLBACKW, void *), (cb, c))
EXPORT_FORWARD(DirectDrawEnumerateExA, (LPDDENUMCALLBACKEXA cb, void *c, DWORD f),
               (LPDDENUMCALLBACKEXA, void *, DWORD), (cb, c, f))
EXPORT_FORWARD(DirectDrawEnumerateExW, (LPDDENUMCALLBACKEXW cb, void *c, DWORD f),
               (LPDDENUMCALLBACKEXW, void *, DWORD), (cb, c, f))
EXPORT_FORWARD(DllGetClassObject, (REFCLSID c, REFIID i, void **o), (REFCLSID, REFIID, void **), (c, i, o))

HRESULT WINAPI DllCanUnloadNow(void) { return S_FALSE; }
