/*
 *    A stand-in for the Allegro calls of a test program, for the tests.
 *
 *    Loaded with LD_PRELOAD into sysbuf_test or membuf_test, it defines the
 *    library functions the program calls, forwards each call to the real
 *    library (dlsym(RTLD_NEXT)), and, for the calls the program makes itself,
 *    can record them, make one creation fail, queue a key or disturb one
 *    drawing.  Calls the library makes to itself (create_system_bitmap falling
 *    back to create_bitmap, allegro_exit run by atexit, ...) are told apart by
 *    their return address, which lies outside the program, and are forwarded
 *    untouched.  With none of the variables below set it changes nothing.
 *
 *    BLITTEST_TRACE=<file>
 *       One line per own call, in order: "name(arg, ...) = result", or
 *       "name(arg, ...)" for a function that returns nothing.  A bitmap the
 *       program was given is bmp#K, K counting the handles its own creation
 *       calls returned, from 1; NULL is NULL; strings are quoted; ints are
 *       decimal; other pointers are named when they are known (screen, font,
 *       &errno, a function's name such as atexit), else 0x....
 *    BLITTEST_FAIL=<function>:<n>
 *       The n-th own call of the creation function returns NULL without
 *       calling the real one.
 *    BLITTEST_KEY_BEFORE=<function>:<n>
 *       simulate_keypress() of the space bar just before the n-th own call
 *       of the function.
 *    BLITTEST_KEYS_LOST=<n>
 *       The first n keys that the program's own readkey() gets are dropped,
 *       as keys sent to a window that is not the active one are lost.
 *    BLITTEST_LATE=<function>:<n>:<ms>
 *       The n-th own call of the function starts ms later, as a loaded
 *       machine can hold a program: before its clear_keybuf(), its page up
 *       and its wait for the key not begun; before its last blit, only the
 *       sheet on the screen.
 *    BLITTEST_DRAW_AFTER=<file>
 *       The first own blit waits until the file exists (20 s at most): the
 *       window stays black until another program has done its part, such as
 *       laying a window over it.
 *    BLITTEST_FAULT=<fault>[,<fault>...], for the n-th own masked_blit:
 *       shift:<n>:<dx>:<dy>   draws at its destination moved by (dx, dy)
 *       source:<n>:<m>        draws from the m-th own create_sub_bitmap's result
 *       plain:<n>             is made as a plain blit, ignoring the mask
 *       pixel:<n>:<x>:<y>:<rrggbb>
 *                             is followed by one pixel of that colour at (x, y)
 *                             of the frame drawn
 *
 *    A line is written once the call has returned, so a trace that ends in
 *    "clear_keybuf()" shows a program waiting in readkey().
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

/* ---- which calls are the program's own ---- */

static uintptr_t program_base, program_lo, program_hi;

static int find_program(struct dl_phdr_info *info, size_t size, void *data)
{
   (void)size; (void)data;
   /* the first object listed is the program itself */
   program_base = info->dlpi_addr;
   program_lo = UINTPTR_MAX;
   for (int i = 0; i < info->dlpi_phnum; i++) {
      const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
      if (ph->p_type != PT_LOAD)
         continue;
      uintptr_t lo = info->dlpi_addr + ph->p_vaddr, hi = lo + ph->p_memsz;
      if (lo < program_lo) program_lo = lo;
      if (hi > program_hi) program_hi = hi;
   }
   return 1;
}

static int in_program(const void *return_address)
{
   uintptr_t a = (uintptr_t)return_address;
   return a >= program_lo && a < program_hi;
}

/* Inside a stand-in: the real function as `next`, and whether its caller is the program. */
#define NEXT(fn) \
   static __typeof__(fn) *next; \
   if (!next) next = (__typeof__(fn) *)dlsym(RTLD_NEXT, #fn)
#define OWN in_program(__builtin_return_address(0))

/* ---- the settings ---- */

struct call_spec { char function[64]; int n; };

enum fault_kind { SHIFT, SOURCE, PLAIN, PIXEL };
struct fault { enum fault_kind kind; int n, a, b; unsigned colour; };

static FILE *trace_file;
static struct call_spec fail, key_before, late;
static long late_ms;
static struct fault faults[16];
static int fault_count;

static void bad_setting(const char *name, const char *value)
{
   fprintf(stderr, "allegro_interposer: cannot read %s=%s\n", name, value);
   exit(2);
}

static void read_call_spec(const char *name, struct call_spec *spec)
{
   const char *value = getenv(name);
   if (value && sscanf(value, "%63[^:]:%d", spec->function, &spec->n) != 2)
      bad_setting(name, value);
}

static void read_faults(void)
{
   const char *value = getenv("BLITTEST_FAULT");
   if (!value)
      return;
   char list[512];
   snprintf(list, sizeof list, "%s", value);
   for (char *item = strtok(list, ","); item; item = strtok(NULL, ",")) {
      struct fault f = {0};
      if (sscanf(item, "shift:%d:%d:%d", &f.n, &f.a, &f.b) == 3)
         f.kind = SHIFT;
      else if (sscanf(item, "source:%d:%d", &f.n, &f.a) == 2)
         f.kind = SOURCE;
      else if (sscanf(item, "plain:%d", &f.n) == 1)
         f.kind = PLAIN;
      else if (sscanf(item, "pixel:%d:%d:%d:%x", &f.n, &f.a, &f.b, &f.colour) == 4)
         f.kind = PIXEL;
      else
         bad_setting("BLITTEST_FAULT", value);
      if (fault_count == (int)(sizeof faults / sizeof faults[0]))
         bad_setting("BLITTEST_FAULT", value);
      faults[fault_count++] = f;
   }
}

__attribute__((constructor)) static void start(void)
{
   dl_iterate_phdr(find_program, NULL);
   const char *path = getenv("BLITTEST_TRACE");
   if (path) {
      trace_file = fopen(path, "we");
      if (!trace_file)
         bad_setting("BLITTEST_TRACE", path);
      setvbuf(trace_file, NULL, _IOLBF, 0);
   }
   read_call_spec("BLITTEST_FAIL", &fail);
   read_call_spec("BLITTEST_KEY_BEFORE", &key_before);
   const char *value = getenv("BLITTEST_LATE");
   if (value && sscanf(value, "%63[^:]:%d:%ld", late.function, &late.n, &late_ms) != 3)
      bad_setting("BLITTEST_LATE", value);
   read_faults();
}

/* ---- counting own calls ---- */

static struct { const char *function; int calls; } counts[32];

/* Counts an own call of the function and returns its number, from 1; queues
   the key first when this is the call it is to come before. */
static int own_call(const char *function)
{
   int i = 0;
   while (counts[i].function && strcmp(counts[i].function, function))
      i++;
   counts[i].function = function;
   int n = ++counts[i].calls;
   if (n == key_before.n && !strcmp(function, key_before.function))
      simulate_keypress((KEY_SPACE << 8) | ' ');
   if (n == late.n && !strcmp(function, late.function)) {
      struct timespec left = {late_ms / 1000, (late_ms % 1000) * 1000000L};
      while (nanosleep(&left, &left) == -1 && errno == EINTR)
         ;
   }
   return n;
}

static int failing(const char *function, int n)
{
   return n == fail.n && !strcmp(function, fail.function);
}

/* ---- naming what the program hands over ---- */

static struct { const void *bitmap; int k; } handles[64];
static int handle_count, handles_made;
static BITMAP *subs_made[64];
static int sub_count;

/* Numbers a new handle the program was given. */
static void made(BITMAP *b)
{
   if (!b || handle_count == (int)(sizeof handles / sizeof handles[0]))
      return;
   handles[handle_count].bitmap = b;
   handles[handle_count++].k = ++handles_made;
}

static void released(const void *b)
{
   for (int i = 0; i < handle_count; i++)
      if (handles[i].bitmap == b) {
         handles[i] = handles[--handle_count];
         return;
      }
}

/* The program's own function at p, from the program's symbol table:
   functions such as atexit are linked into the program and appear in no
   dynamic symbol table. */
static int program_symbol(const void *p, char *name, size_t size)
{
   int found = 0;
   FILE *f = fopen("/proc/self/exe", "rbe");
   if (!f)
      return 0;
   fseek(f, 0, SEEK_END);
   long length = ftell(f);
   char *elf = malloc(length);
   rewind(f);
   if (elf && fread(elf, 1, length, f) == (size_t)length) {
      const ElfW(Ehdr) *eh = (const void *)elf;
      const ElfW(Shdr) *sh = (const void *)(elf + eh->e_shoff);
      for (int i = 0; i < eh->e_shnum && !found; i++) {
         if (sh[i].sh_type != SHT_SYMTAB)
            continue;
         const ElfW(Sym) *sym = (const void *)(elf + sh[i].sh_offset);
         const char *names = elf + sh[sh[i].sh_link].sh_offset;
         for (size_t j = 0; j < sh[i].sh_size / sizeof *sym && !found; j++)
            if (ELF64_ST_TYPE(sym[j].st_info) == STT_FUNC &&
                program_base + sym[j].st_value == (uintptr_t)p) {
               snprintf(name, size, "%s", names + sym[j].st_name);
               found = 1;
            }
      }
   }
   free(elf);
   fclose(f);
   return found;
}

/* A printable name for a pointer argument; valid until eight more are asked for. */
static const char *name_of(const void *p)
{
   static char names[8][80];
   static int next_name;
   char *s = names[next_name++ % 8];
   Dl_info info;

   if (!p)
      return "NULL";
   for (int i = 0; i < handle_count; i++)
      if (handles[i].bitmap == p) {
         snprintf(s, 80, "bmp#%d", handles[i].k);
         return s;
      }
   if (p == screen)
      return "screen";
   if (p == font)
      return "font";
   if (p == &errno)
      return "&errno";
   if (dladdr(p, &info) && info.dli_sname && info.dli_saddr == p)
      return info.dli_sname;
   if (!program_symbol(p, s, 80))
      snprintf(s, 80, "%p", p);
   return s;
}

static const char *quoted(const char *text)
{
   static char s[1100];
   if (!text)
      return "NULL";
   snprintf(s, sizeof s, "\"%s\"", text);
   return s;
}

__attribute__((format(printf, 1, 2))) static void trace(const char *format, ...)
{
   if (!trace_file)
      return;
   va_list ap;
   va_start(ap, format);
   vfprintf(trace_file, format, ap);
   va_end(ap);
   fputc('\n', trace_file);
}

/* ---- set-up and shutdown ---- */

int _install_allegro_version_check(int system_id, int *errno_ptr,
                                   int (*atexit_ptr)(void (*)(void)), int version)
{
   NEXT(_install_allegro_version_check);
   if (!OWN)
      return next(system_id, errno_ptr, atexit_ptr, version);
   own_call("_install_allegro_version_check");
   int r = next(system_id, errno_ptr, atexit_ptr, version);
   trace("_install_allegro_version_check(%d, %s, %s, %d) = %d", system_id,
         name_of(errno_ptr), name_of((const void *)atexit_ptr), version, r);
   return r;
}

int install_keyboard(void)
{
   NEXT(install_keyboard);
   if (!OWN)
      return next();
   own_call("install_keyboard");
   int r = next();
   trace("install_keyboard() = %d", r);
   return r;
}

void set_color_depth(int depth)
{
   NEXT(set_color_depth);
   if (!OWN) {
      next(depth);
      return;
   }
   own_call("set_color_depth");
   next(depth);
   trace("set_color_depth(%d)", depth);
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
   NEXT(set_gfx_mode);
   if (!OWN)
      return next(card, w, h, v_w, v_h);
   own_call("set_gfx_mode");
   int r = next(card, w, h, v_w, v_h);
   trace("set_gfx_mode(%d, %d, %d, %d, %d) = %d", card, w, h, v_w, v_h, r);
   return r;
}

void allegro_exit(void)
{
   NEXT(allegro_exit);
   if (!OWN) {
      next();
      return;
   }
   own_call("allegro_exit");
   next();
   trace("allegro_exit()");
}

/* ---- settings the program leaves alone: here only to show it never calls them ---- */

/* set_window_title is also inline in the library's header, where it may be
   compiled into the caller; the window's title is checked as well. */
void set_window_title(const char *name)
{
   NEXT(set_window_title);
   next(name);
   if (OWN) {
      own_call("set_window_title");
      trace("set_window_title(%s)", quoted(name));
   }
}

int set_close_button_callback(void (*proc)(void))
{
   NEXT(set_close_button_callback);
   int r = next(proc);
   if (OWN) {
      own_call("set_close_button_callback");
      trace("set_close_button_callback(%s) = %d", name_of((const void *)proc), r);
   }
   return r;
}

int install_mouse(void)
{
   NEXT(install_mouse);
   int r = next();
   if (OWN) {
      own_call("install_mouse");
      trace("install_mouse() = %d", r);
   }
   return r;
}

int install_timer(void)
{
   NEXT(install_timer);
   int r = next();
   if (OWN) {
      own_call("install_timer");
      trace("install_timer() = %d", r);
   }
   return r;
}

void set_color_conversion(int mode)
{
   NEXT(set_color_conversion);
   next(mode);
   if (OWN) {
      own_call("set_color_conversion");
      trace("set_color_conversion(%d)", mode);
   }
}

int set_display_switch_mode(int mode)
{
   NEXT(set_display_switch_mode);
   int r = next(mode);
   if (OWN) {
      own_call("set_display_switch_mode");
      trace("set_display_switch_mode(%d) = %d", mode, r);
   }
   return r;
}

/* ---- bitmaps ---- */

/* create_bitmap, create_system_bitmap and create_video_bitmap take a size
   and are recorded and made to fail alike. */
#define SIZED_CREATION(fn)                                                 \
   BITMAP *fn(int width, int height)                                      \
   {                                                                      \
      NEXT(fn);                                                           \
      if (!OWN)                                                           \
         return next(width, height);                                      \
      int n = own_call(#fn);                                              \
      BITMAP *b = failing(#fn, n) ? NULL : next(width, height);           \
      made(b);                                                            \
      trace(#fn "(%d, %d) = %s", width, height, name_of(b));              \
      return b;                                                           \
   }

SIZED_CREATION(create_bitmap)
SIZED_CREATION(create_system_bitmap)
SIZED_CREATION(create_video_bitmap)

BITMAP *create_sub_bitmap(BITMAP *parent, int x, int y, int width, int height)
{
   NEXT(create_sub_bitmap);
   if (!OWN)
      return next(parent, x, y, width, height);
   int n = own_call("create_sub_bitmap");
   BITMAP *b = failing("create_sub_bitmap", n) ? NULL : next(parent, x, y, width, height);
   made(b);
   if (sub_count < (int)(sizeof subs_made / sizeof subs_made[0]))
      subs_made[sub_count++] = b;
   trace("create_sub_bitmap(%s, %d, %d, %d, %d) = %s", name_of(parent), x, y, width,
         height, name_of(b));
   return b;
}

BITMAP *load_bitmap(const char *filename, RGB *pal)
{
   NEXT(load_bitmap);
   if (!OWN)
      return next(filename, pal);
   int n = own_call("load_bitmap");
   BITMAP *b = failing("load_bitmap", n) ? NULL : next(filename, pal);
   made(b);
   trace("load_bitmap(%s, %s) = %s", quoted(filename), name_of(pal), name_of(b));
   return b;
}

void destroy_bitmap(BITMAP *bitmap)
{
   NEXT(destroy_bitmap);
   if (!OWN) {
      next(bitmap);
      return;
   }
   own_call("destroy_bitmap");
   next(bitmap);
   trace("destroy_bitmap(%s)", name_of(bitmap));
   released(bitmap);
}

/* ---- drawing ---- */

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x,
          int dest_y, int width, int height)
{
   NEXT(blit);
   if (!OWN) {
      next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
      return;
   }
   const char *after = getenv("BLITTEST_DRAW_AFTER");
   const int n = own_call("blit");
   for (int waited = 0; after && n == 1 && access(after, F_OK) != 0 && waited < 4000; waited++)
      nanosleep(&(struct timespec){0, 5000000}, NULL);
   next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   trace("blit(%s, %s, %d, %d, %d, %d, %d, %d)", name_of(source), name_of(dest),
         source_x, source_y, dest_x, dest_y, width, height);
}

void masked_blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x,
                 int dest_y, int width, int height)
{
   NEXT(masked_blit);
   if (!OWN) {
      next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
      return;
   }
   int n = own_call("masked_blit");

   /* the call as the drawing faults change it */
   BITMAP *from = source;
   int x = dest_x, y = dest_y, plain = 0;
   for (int i = 0; i < fault_count; i++) {
      const struct fault *f = &faults[i];
      if (f->n != n)
         continue;
      if (f->kind == SHIFT) {
         x += f->a;
         y += f->b;
      } else if (f->kind == SOURCE && f->a >= 1 && f->a <= sub_count) {
         from = subs_made[f->a - 1];
      } else if (f->kind == PLAIN) {
         plain = 1;
      }
   }
   if (plain) {
      static __typeof__(blit) *real_blit;
      if (!real_blit)
         real_blit = (__typeof__(blit) *)dlsym(RTLD_NEXT, "blit");
      real_blit(from, dest, source_x, source_y, x, y, width, height);
   } else {
      next(from, dest, source_x, source_y, x, y, width, height);
   }
   for (int i = 0; i < fault_count; i++) {
      const struct fault *f = &faults[i];
      if (f->n == n && f->kind == PIXEL)
         putpixel(dest, x + f->a, y + f->b,
                  makecol_depth(bitmap_color_depth(dest), (f->colour >> 16) & 0xff,
                                (f->colour >> 8) & 0xff, f->colour & 0xff));
   }
   trace("masked_blit(%s, %s, %d, %d, %d, %d, %d, %d)", name_of(source), name_of(dest),
         source_x, source_y, dest_x, dest_y, width, height);
}

void textprintf_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg,
                   const char *format, ...)
{
   NEXT(textprintf_ex);
   char text[1024];
   va_list ap;
   va_start(ap, format);
   vsnprintf(text, sizeof text, format, ap);
   va_end(ap);
   if (!OWN) {
      next(bmp, f, x, y, color, bg, "%s", text);
      return;
   }
   own_call("textprintf_ex");
   next(bmp, f, x, y, color, bg, "%s", text);
   trace("textprintf_ex(%s, %s, %d, %d, %d, %d, %s)", name_of(bmp), name_of(f), x, y,
         color, bg, quoted(format));
}

int makecol(int r, int g, int b)
{
   NEXT(makecol);
   if (!OWN)
      return next(r, g, b);
   own_call("makecol");
   int c = next(r, g, b);
   trace("makecol(%d, %d, %d) = %d", r, g, b, c);
   return c;
}

/* ---- the keyboard ---- */

void clear_keybuf(void)
{
   NEXT(clear_keybuf);
   if (!OWN) {
      next();
      return;
   }
   own_call("clear_keybuf");
   next();
   trace("clear_keybuf()");
}

int readkey(void)
{
   NEXT(readkey);
   if (!OWN)
      return next();
   own_call("readkey");
   static int lost = -1;
   if (lost < 0) {
      const char *value = getenv("BLITTEST_KEYS_LOST");
      lost = value ? atoi(value) : 0;
   }
   int k = next();
   for (; lost > 0; lost--)
      k = next();
   trace("readkey() = %d", k);
   return k;
}
