/* The program's waits: a lock still held by the thread that sleeps.
 *
 * The programs wait for their key in readkey(), whose rest(1) is Sleep(1)
 * (tim_win32_rest, src/win/wtimer.c); a surface locked across it is locked
 * while nothing draws, which real DirectDraw does not allow for long.  At
 * DirectDrawCreate the module that called it (the library, in the program
 * or in its DLL) has its import of Sleep replaced by sleep_watched(),
 * which reports each lock its thread holds, once a lock ("held", when
 * "sleep", with the sleeper's frames), then sleeps.
 */
#include "strict_ddraw.h"

typedef VOID(WINAPI *sleep_function)(DWORD);
static sleep_function real_sleep;

static VOID WINAPI sleep_watched(DWORD ms) {
  if (strict.held_locks) surfaces_at_sleep(GetCurrentThreadId());
  real_sleep(ms);
}

/* The module's import address table entry of Sleep from kernel32, or NULL. */
static void **sleep_import_of(HMODULE module) {
  BYTE *base = (BYTE *)module;
  IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return NULL;
  IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
  IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir->VirtualAddress) return NULL;
  for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA((const char *)(base + d->Name), "kernel32.dll") || !d->OriginalFirstThunk) continue;
    IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + d->OriginalFirstThunk);
    IMAGE_THUNK_DATA *addresses = (IMAGE_THUNK_DATA *)(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      IMAGE_IMPORT_BY_NAME *name = (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
      if (!strcmp((const char *)name->Name, "Sleep")) return (void **)&addresses->u1.Function;
    }
  }
  return NULL;
}

void waits_watch(void *caller) {
  static LONG done;
  HMODULE module;
  if (strict.mode == MODE_FORWARD || InterlockedExchange(&done, 1)) return;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (const char *)caller, &module) ||
      module == strict.self) {
    log_error("waits: the module calling DirectDrawCreate", "not found", GetLastError());
    return;
  }
  void **entry = sleep_import_of(module);
  if (!entry) {
    log_error("waits: Sleep", "not imported from kernel32.dll by the caller", 0);
    return;
  }
  DWORD protection;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection)) {
    log_error("waits: the import of Sleep", "cannot be written", GetLastError());
    return;
  }
  real_sleep = (sleep_function)*entry;
  *entry = (void *)sleep_watched;
  VirtualProtect(entry, sizeof *entry, protection, &protection);
}
