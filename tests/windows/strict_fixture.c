/* A Windows program that breaks DirectDraw's lock contract in one way each,
 * for the strict DirectDraw's own test (tests/windows/strict_ddraw_test.cpp):
 *
 *   strict_fixture.exe CASE
 *
 *   read_after_unlock    locks a surface, writes, unlocks, reads the old pointer
 *   write_after_unlock   the same, then writes through the old pointer
 *   blt_while_locked     blits from one surface into another that is locked
 *   retry_after_loss     locks (or blits); on DDERR_SURFACELOST restores the
 *                        surface and makes the same call again, as the
 *                        library's gfx_directx_lock does
 *   ignore_loss          blits; a failure is ignored and the next lock made,
 *                        as the library's accelerated blits do
 *   held_while_waiting   keeps a lock until the strict DirectDraw's log
 *                        (STRICT_DDRAW_LOG) says it is held ("wait"), at most
 *                        10 s, then unlocks; it waits with SleepEx, which
 *                        only the watch of locks held over a second sees
 *   held_while_sleeping  sleeps with a lock held (Sleep, as the library's
 *                        rest() does in readkey()), then unlocks
 *   locked_at_exit       ends with a surface locked
 *
 * The surfaces are made as the library makes them: IDirectDraw, then
 * IDirectDraw2 and IDirectDrawSurface2 through QueryInterface.  Each line
 * that breaks the contract carries a marker comment "contract: ..." that the
 * test finds the line by.  Exit status 0 at the end, 1 when DirectDraw
 * fails where it should not (saying what). */
#define CINTERFACE
#include <windows.h>
#include <ddraw.h>
#include <stdio.h>
#include <string.h>

static IDirectDraw2 *ddraw;

static void fail(const char *what, HRESULT hr) {
  fprintf(stderr, "strict_fixture: %s failed (0x%08lx)\n", what, (unsigned long)hr);
  exit(1);
}

static IDirectDrawSurface2 *make_surface(int width, int height) {
  DDSURFACEDESC desc;
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  desc.dwWidth = width;
  desc.dwHeight = height;
  IDirectDrawSurface *one;
  HRESULT hr = ddraw->lpVtbl->CreateSurface(ddraw, &desc, &one, NULL);
  if (FAILED(hr)) fail("CreateSurface", hr);
  IDirectDrawSurface2 *two;
  hr = one->lpVtbl->QueryInterface(one, &IID_IDirectDrawSurface2, (void **)&two);
  if (FAILED(hr)) fail("QueryInterface(IDirectDrawSurface2)", hr);
  one->lpVtbl->Release(one);
  return two;
}

static HRESULT lock(IDirectDrawSurface2 *s, DDSURFACEDESC *desc) {
  memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  return s->lpVtbl->Lock(s, NULL, desc, DDLOCK_WAIT | DDLOCK_SURFACEMEMORYPTR, NULL);
}

static DWORD *locked_and_written(IDirectDrawSurface2 *s) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(s, &desc);
  if (FAILED(hr)) fail("Lock", hr);
  DWORD *pixels = desc.lpSurface;
  pixels[10] = 0x00123456;
  hr = s->lpVtbl->Unlock(s, NULL);
  if (FAILED(hr)) fail("Unlock", hr);
  return pixels;
}

static volatile DWORD seen;

static void __attribute__((noinline)) read_after_unlock(IDirectDrawSurface2 *s) {
  DWORD *stale = locked_and_written(s);
  seen = stale[10]; /* contract: read after unlock */
}

static void __attribute__((noinline)) write_after_unlock(IDirectDrawSurface2 *s) {
  DWORD *stale = locked_and_written(s);
  stale[20] = 0x00654321; /* contract: write after unlock */
}

static void __attribute__((noinline)) blt_while_locked(IDirectDrawSurface2 *to, IDirectDrawSurface2 *from) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(to, &desc);
  if (FAILED(hr)) fail("Lock", hr);
  to->lpVtbl->Blt(to, NULL, (IDirectDrawSurface2 *)from, NULL, DDBLT_WAIT, NULL); /* contract: blt while locked */
  to->lpVtbl->Unlock(to, NULL);
}

static void __attribute__((noinline)) retry_after_loss(IDirectDrawSurface2 *s, IDirectDrawSurface2 *from) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(s, &desc);
  if (hr == DDERR_SURFACELOST) {
    s->lpVtbl->Restore(s);
    hr = lock(s, &desc);
  }
  if (FAILED(hr)) fail("Lock after Restore", hr);
  s->lpVtbl->Unlock(s, NULL);
  hr = s->lpVtbl->Blt(s, NULL, from, NULL, DDBLT_WAIT, NULL);
  if (hr == DDERR_SURFACELOST) {
    s->lpVtbl->Restore(s);
    hr = s->lpVtbl->Blt(s, NULL, from, NULL, DDBLT_WAIT, NULL);
  }
  if (FAILED(hr)) fail("Blt after Restore", hr);
}

static void __attribute__((noinline)) ignore_loss(IDirectDrawSurface2 *s, IDirectDrawSurface2 *from) {
  s->lpVtbl->Blt(s, NULL, from, NULL, DDBLT_WAIT, NULL);
  DDSURFACEDESC desc;
  if (SUCCEEDED(lock(s, &desc))) s->lpVtbl->Unlock(s, NULL);
}

static void __attribute__((noinline)) held_while_waiting(IDirectDrawSurface2 *s) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(s, &desc);
  if (FAILED(hr)) fail("Lock", hr);
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("STRICT_DDRAW_LOG", path, sizeof path);
  for (int waited = 0; n > 0 && n < sizeof path && waited < 10000; waited += 50) {
    FILE *log = fopen(path, "rb");
    char text[65536];
    size_t got = log ? fread(text, 1, sizeof text - 1, log) : 0;
    if (log) fclose(log);
    text[got] = 0;
    if (strstr(text, "\"when\":\"wait\"")) break;
    SleepEx(50, FALSE);
  }
  s->lpVtbl->Unlock(s, NULL);
}

static void __attribute__((noinline)) held_while_sleeping(IDirectDrawSurface2 *s) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(s, &desc);
  if (FAILED(hr)) fail("Lock", hr);
  Sleep(1); /* contract: sleep while locked */
  Sleep(1);
  s->lpVtbl->Unlock(s, NULL);
}

static void __attribute__((noinline)) locked_at_exit(IDirectDrawSurface2 *s) {
  DDSURFACEDESC desc;
  HRESULT hr = lock(s, &desc);
  if (FAILED(hr)) fail("Lock", hr);
  exit(0);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: strict_fixture CASE\n");
    return 2;
  }
  IDirectDraw *one;
  HRESULT hr = DirectDrawCreate(NULL, &one, NULL);
  if (FAILED(hr)) fail("DirectDrawCreate", hr);
  hr = one->lpVtbl->QueryInterface(one, &IID_IDirectDraw2, (void **)&ddraw);
  if (FAILED(hr)) fail("QueryInterface(IDirectDraw2)", hr);
  one->lpVtbl->Release(one);
  hr = ddraw->lpVtbl->SetCooperativeLevel(ddraw, NULL, DDSCL_NORMAL);
  if (FAILED(hr)) fail("SetCooperativeLevel", hr);
  IDirectDrawSurface2 *a = make_surface(64, 64), *b = make_surface(64, 64);
  const char *c = argv[1];
  if (!strcmp(c, "read_after_unlock")) read_after_unlock(a);
  else if (!strcmp(c, "write_after_unlock")) write_after_unlock(a);
  else if (!strcmp(c, "blt_while_locked")) blt_while_locked(a, b);
  else if (!strcmp(c, "retry_after_loss")) retry_after_loss(a, b);
  else if (!strcmp(c, "ignore_loss")) ignore_loss(a, b);
  else if (!strcmp(c, "held_while_waiting")) held_while_waiting(a);
  else if (!strcmp(c, "held_while_sleeping")) held_while_sleeping(a);
  else if (!strcmp(c, "locked_at_exit")) locked_at_exit(a);
  else {
    fprintf(stderr, "strict_fixture: no case %s\n", c);
    return 2;
  }
  b->lpVtbl->Release(b);
  a->lpVtbl->Release(a);
  ddraw->lpVtbl->Release(ddraw);
  return 0;
}
