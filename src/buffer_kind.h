/*
 *    What the two programs differ in: the kind of the off-screen buffer and
 *    the first caption, which names it.  The build defines SYSBUF_TEST for
 *    sysbuf_test and MEMBUF_TEST for membuf_test; nothing is chosen at run
 *    time.
 *
 *    GFX_CARD is the card set_gfx_mode() asks for: a window, with the driver
 *    chosen by the library.  Only a harness build of the programs defines
 *    another one (a fullscreen card, such as GFX_DIRECTX_ACCEL).
 */

#ifndef BUFFER_KIND_H
#define BUFFER_KIND_H

#if defined(SYSBUF_TEST) && !defined(MEMBUF_TEST)
   #define CREATE_BUFFER   create_system_bitmap
   #define CAPTION_1       "video subbitmap onto system/video buffer. should fail"
#elif defined(MEMBUF_TEST) && !defined(SYSBUF_TEST)
   #define CREATE_BUFFER   create_bitmap
   #define CAPTION_1       "video subbitmap onto memory buffer. should be fine"
#else
   #error "define exactly one of SYSBUF_TEST and MEMBUF_TEST"
#endif

#ifndef GFX_CARD
   #define GFX_CARD        GFX_AUTODETECT_WINDOWED
#endif

#endif
