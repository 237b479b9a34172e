/*
 *    Which graphics driver the library really set: loaded with LD_PRELOAD
 *    into a program, it lets each set_gfx_mode() call through to the library
 *    and then writes one line to the file that ALLEGRO_GFX_DRIVER_FILE names:
 *
 *       driver ID NAME      the mode is set; ID is gfx_driver->id as its four
 *                           letters (XWIN, DGA2, ...), NAME its ascii_name
 *       failed MESSAGE      set_gfx_mode() failed, with allegro_error
 *
 *    It links against no Allegro library: it takes set_gfx_mode, gfx_driver
 *    and allegro_error from the one the program loaded, whichever that is.
 *    The library's own calls that close the mode (GFX_TEXT, from allegro_exit)
 *    are let through unrecorded.  With the variable unset it only forwards
 *    the call.
 */

#define _GNU_SOURCE
#include <allegro.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*set_gfx_mode_fn)(int, int, int, int, int);

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
   set_gfx_mode_fn real = (set_gfx_mode_fn)dlsym(RTLD_NEXT, "set_gfx_mode");
   const char *file = getenv("ALLEGRO_GFX_DRIVER_FILE");
   GFX_DRIVER **driver;
   const char *error;
   FILE *out;
   int result;

   if (!real)
      return -1;
   result = real(card, w, h, v_w, v_h);
   if (!file || !file[0] || card == GFX_TEXT)
      return result;

   out = fopen(file, "a");
   if (!out)
      return result;
   driver = (GFX_DRIVER **)dlsym(RTLD_DEFAULT, "gfx_driver");
   error = (const char *)dlsym(RTLD_DEFAULT, "allegro_error");
   if (result == 0 && driver && *driver) {
      int id = (*driver)->id;
      fprintf(out, "driver %c%c%c%c %s\n", (id >> 24) & 0xff, (id >> 16) & 0xff,
              (id >> 8) & 0xff, id & 0xff,
              (*driver)->ascii_name ? (*driver)->ascii_name : "(no name)");
   }
   else {
      fprintf(out, "failed %s\n", (error && error[0]) ? error : "no reason given");
   }
   fclose(out);
   return result;
}
