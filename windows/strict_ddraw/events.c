/* The strict DirectDraw's log: JSON Lines, one event an object a line, each
 * with "event" (doc/strict_ddraw.md), written whole with one WriteFile each
 * so that a program ended at once (stop mode) leaves every line it wrote.
 * And the frames of an event: module file name and RVA of each. */
#include "strict_ddraw.h"
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static HANDLE log_file = INVALID_HANDLE_VALUE;

/* STRICT_DDRAW_LOG names the file (a Windows path); without it the file is
 * strict_ddraw.jsonl beside the program's .exe. Made anew at each start. */
void log_open(void) {
  WCHAR path[MAX_PATH + 32];
  DWORD n = GetEnvironmentVariableW(L"STRICT_DDRAW_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    n = GetModuleFileNameW(NULL, path, MAX_PATH);
    WCHAR *slash = wcsrchr(path, L'\\');
    if (slash) slash[1] = 0;
    else path[0] = 0;
    wcscat(path, L"strict_ddraw.jsonl");
  }
  log_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
}

void log_close(void) {
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  log_file = INVALID_HANDLE_VALUE;
}

void json_raw(json *j, const char *format, ...) {
  if (j->length + 1 >= j->capacity) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(j->text + j->length, j->capacity - j->length, format, args);
  va_end(args);
  if (n < 0) return;
  j->length += (size_t)n;
  if (j->length >= j->capacity) j->length = j->capacity - 1;
}

static void json_escaped(json *j, const char *value) {
  json_raw(j, "\"");
  for (const unsigned char *c = (const unsigned char *)value; *c; ++c) {
    if (*c == '"' || *c == '\\') json_raw(j, "\\%c", *c);
    else if (*c < 0x20) json_raw(j, "\\u%04x", *c);
    else json_raw(j, "%c", *c);
  }
  json_raw(j, "\"");
}

void json_begin(json *j, char *buffer, size_t capacity, const char *event) {
  j->text = buffer;
  j->length = 0;
  j->capacity = capacity;
  buffer[0] = 0;
  json_raw(j, "{\"event\":\"%s\"", event);
}

void json_string(json *j, const char *key, const char *value) {
  json_raw(j, ",\"%s\":", key);
  if (value) json_escaped(j, value);
  else json_raw(j, "null");
}

void json_number(json *j, const char *key, long long value) { json_raw(j, ",\"%s\":%lld", key, value); }

void json_frames(json *j, const char *key, const frames *f) {
  json_raw(j, ",\"%s\":[", key);
  for (int i = 0; i < f->n; ++i) {
    json_raw(j, "%s{\"module\":", i ? "," : "");
    json_escaped(j, f->frame[i].module);
    json_raw(j, ",\"rva\":\"0x%lx\"}", (unsigned long)f->frame[i].rva);
  }
  json_raw(j, "]");
}

void json_surface(json *j, const char *key, const surface *s) {
  json_raw(j, ",\"%s\":{\"id\":%d,\"width\":%d,\"height\":%d,\"bits\":%d,\"kind\":\"%s\"}", key, s->id, s->width,
           s->height, s->bits, s->kind);
}

void json_end(json *j) {
  if (j->length + 3 > j->capacity) j->length = j->capacity - 3; /* cut, but still a line */
  j->text[j->length++] = '}';
  j->text[j->length++] = '\n';
  guard_enter();
  DWORD written;
  if (log_file != INVALID_HANDLE_VALUE) WriteFile(log_file, j->text, (DWORD)j->length, &written, NULL);
  guard_leave();
}

void log_error(const char *what, const char *value, unsigned long code) {
  char buffer[1024];
  json j;
  json_begin(&j, buffer, sizeof buffer, "error");
  json_string(&j, "what", what);
  json_string(&j, "value", value);
  json_number(&j, "code", (long long)code);
  json_end(&j);
}

/* --- frames ---------------------------------------------------------------- */

/* Module file names, once each. */
static struct {
  HMODULE module;
  char name[MAX_PATH];
} modules[64];
static int module_count;

static const char *module_name(HMODULE module) {
  for (int i = 0; i < module_count; ++i)
    if (modules[i].module == module) return modules[i].name;
  static char unnamed[] = "?";
  if (module_count == (int)(sizeof modules / sizeof modules[0])) return unnamed;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return unnamed;
  WCHAR *base = wcsrchr(path, L'\\');
  base = base ? base + 1 : path;
  int i = module_count;
  if (!WideCharToMultiByte(CP_UTF8, 0, base, -1, modules[i].name, MAX_PATH, NULL, NULL)) return unnamed;
  modules[i].module = module;
  module_count++;
  return modules[i].name;
}

/* Adds the instruction at pc, unless it is the proxy's own. A caller's
 * frame is its return address less one: a byte of the call. */
static void frames_add(frames *f, DWORD_PTR pc, int is_return) {
  if (f->n == MAX_FRAMES || !pc) return;
  if (is_return) pc -= 1;
  HMODULE module = NULL;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)pc, &module) || !module)
    return;
  if (module == strict.self) return;
  guard_enter();
  f->frame[f->n].module = module_name(module);
  guard_leave();
  f->frame[f->n].rva = (DWORD)(pc - (DWORD_PTR)module);
  f->n++;
}

/* The calls that led here, the proxy's own left out. */
void frames_here(frames *f) {
  void *pcs[MAX_FRAMES + 8];
  USHORT n = RtlCaptureStackBackTrace(0, MAX_FRAMES + 8, pcs, NULL);
  f->n = 0;
  for (USHORT i = 0; i < n; ++i) frames_add(f, (DWORD_PTR)pcs[i], 1);
}

/* The faulting instruction of an exception and its callers. */
void frames_of_context(frames *f, CONTEXT *context) {
  f->n = 0;
#ifdef _WIN64
  CONTEXT c = *context;
  for (int depth = 0; depth < MAX_FRAMES + 8 && f->n < MAX_FRAMES && c.Rip; ++depth) {
    DWORD64 pc = c.Rip;
    frames_add(f, pc, depth > 0);
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &base, NULL);
    if (!function) {
      /* A leaf function: its return address is on the top of the stack. */
      c.Rip = *(DWORD64 *)c.Rsp;
      c.Rsp += 8;
    } else {
      void *handler_data;
      DWORD64 establisher;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, pc, function, &c, &handler_data, &establisher, NULL);
    }
  }
#else
  /* 32-bit: the instruction alone. */
  frames_add(f, context->Eip, 0);
#endif
}
