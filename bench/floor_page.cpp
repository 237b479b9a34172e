/*
 *    The floor of the test programs.
 *
 *    What the library itself needs to open the window and show one page:
 *    the same set-up as sysbuf_test and membuf_test, one caption written on
 *    the black screen, a key, and the same shutdown.  It has no buffer and
 *    reads no sheet, so whatever the two programs spend beyond this program
 *    is the test's own work (the buffer, the sheet check, the sheet in video
 *    memory, the drawing) or the library's work on it.
 *
 *    Press a key to quit.
 */

#include <errno.h>
#include <stdlib.h>
#include <allegro.h>

int main(void)
{
   /* the same set-up as the test programs */
   install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
   install_keyboard();
   set_color_depth(32);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0)
      return 1;

   /* one caption on the black screen */
   textprintf_ex(screen, font, 0, 0, makecol(255, 255, 255), -1, FLOOR_CAPTION);

   /* wait for a key pressed after the page is shown, then shut down */
   clear_keybuf();
   readkey();
   allegro_exit();

   return 0;
}
END_OF_MAIN()
