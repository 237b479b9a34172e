/*
 *    A program for the interposer's own test: it makes, itself, every call
 *    that the test programs must never make, and some that the library answers
 *    with calls of its own: set_gfx_mode makes bitmaps and colours and sets
 *    the display switch mode, create_system_bitmap in a window falls back to
 *    create_bitmap, and allegro_exit runs again at exit.
 */

#include <errno.h>
#include <stdlib.h>
#include <allegro.h>

int main(void)
{
   /* set_window_title is inline in the header; called through a pointer it
      is the library's function, as a call the compiler did not inline is */
   void (*volatile title)(const char *) = set_window_title;

   install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
   title("probe");
   set_close_button_callback(NULL);
   install_mouse();
   install_timer();
   set_color_conversion(COLORCONV_NONE);
   set_display_switch_mode(SWITCH_PAUSE);
   set_color_depth(32);
   set_gfx_mode(GFX_AUTODETECT_WINDOWED, 64, 64, 0, 0);
   destroy_bitmap(create_system_bitmap(8, 8));
   allegro_exit();
   return 0;
}
END_OF_MAIN()
