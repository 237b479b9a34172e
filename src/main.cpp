/*
 *    Sub-bitmap blit test.
 *
 *    Loads the sprite sheet "sheet.bmp", copies it into a video bitmap and
 *    cuts that into the frames of two animations as sub-bitmaps: 4 fuel
 *    frames of 24 x 24 and 7 ufo frames of 32 x 32.  Every frame is then
 *    drawn twice into an off-screen buffer, once with masked_blit() and once
 *    with draw_sprite(), and the buffer is copied to the screen.
 *
 *    sysbuf_test draws into a system bitmap, membuf_test into a memory
 *    bitmap; the first line of the page says which, and what is expected.
 *
 *    Reading the page: the second line labels four columns.  The first two
 *    hold the fuel frames, the last two the ufo frames, top to bottom.  In
 *    each pair the left column is masked_blit() and the right one is
 *    draw_sprite(), and the two must look the same: each frame whole, in
 *    place, with the mask colour (magenta) left out so the black background
 *    shows through.  A frame that is shifted, cut, missing, swapped with
 *    another or drawn with a magenta box shows what the library got wrong.
 *
 *    Press a key to quit.
 */

#include <errno.h>
#include <stdlib.h>
#include <allegro.h>

#include "buffer_kind.h"
#include "check.h"
#include "sheet_check.h"

int main(void)
{
   BITMAP *page1;
   BITMAP *tmploader;
   BITMAP *tiled;
   BITMAP *anim_fuel[4];
   BITMAP *anim_ufo[7];
   const char *refused;
   int loop;

   /* set up the library, the keyboard and a 640x480 window in 32-bit colour */
   check_setup(install_allegro(SYSTEM_AUTODETECT, &errno, atexit));
   check_setup(install_keyboard());
   set_color_depth(32);
   check_setup(set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0));

   /* the off-screen buffer, of the kind this program tests */
   page1 = CREATE_BUFFER(SCREEN_W, SCREEN_H);
   check(page1);

   /* read the sprite sheet, refusing a file the library's loader cannot read
      safely, and move it into video memory */
   refused = sheet_refusal("sheet.bmp");
   tmploader = refused ? NULL : load_bitmap("sheet.bmp", NULL);
   check_because(tmploader, refused);
   tiled = create_video_bitmap(tmploader->w, tmploader->h);
   check(tiled);
   blit(tmploader, tiled, 0, 0, 0, 0, tmploader->w, tmploader->h);
   destroy_bitmap(tmploader);

   /* cut the frames out as sub-bitmaps; a frame whose corner lies off the
      sheet is left out */
   for (loop = 0; loop < 4; loop++)
      anim_fuel[loop] = (24 * loop < tiled->w && 32 < tiled->h)
                        ? create_sub_bitmap(tiled, 24 * loop, 32, 24, 24) : NULL;
   for (loop = 0; loop < 7; loop++)
      anim_ufo[loop] = (32 * loop < tiled->w)
                       ? create_sub_bitmap(tiled, 32 * loop, 0, 32, 32) : NULL;
   check(anim_fuel[0] && anim_ufo[6]);

   /* black page with the caption that names this case */
   clear_to_color(page1, makecol(0, 0, 0));
   textprintf_ex(page1, font, 0, 0, makecol(255, 255, 255), -1,
                 CAPTION_1);

   /* the column labels */
   textprintf_ex(page1, font, 0, 10, makecol(255, 255, 255), -1,
                 "masked_blit draw_sprite         masked_blit draw_sprite");

   /* the fuel frames: masked_blit on the left, draw_sprite on the right */
   for (loop = 0; loop < 4; loop++) {
      if (anim_fuel[loop]) {
         masked_blit(anim_fuel[loop], page1, 0, 0, 30, 20 + 24 * loop, 24, 24);
         draw_sprite(page1, anim_fuel[loop], 120, 20 + 24 * loop);
      }
   }

   /* the ufo frames, likewise */
   for (loop = 0; loop < 7; loop++) {
      if (anim_ufo[loop]) {
         masked_blit(anim_ufo[loop], page1, 0, 0, 270, 20 + 32 * loop, 32, 32);
         draw_sprite(page1, anim_ufo[loop], 350, 20 + 32 * loop);
      }
   }

   /* show the page in one piece and wait for a key pressed after it */
   blit(page1, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
   clear_keybuf();
   readkey();

   /* release the frames before their parent, then the buffer */
   for (loop = 0; loop < 4; loop++)
      if (anim_fuel[loop])
         destroy_bitmap(anim_fuel[loop]);
   for (loop = 0; loop < 7; loop++)
      if (anim_ufo[loop])
         destroy_bitmap(anim_ufo[loop]);
   destroy_bitmap(tiled);
   destroy_bitmap(page1);
   allegro_exit();

   return 0;
}
END_OF_MAIN()
