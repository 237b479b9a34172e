/*
 *    What the two programs differ in: the kind of the off-screen buffer and
 *    the first caption, which names it.  The build defines SYSBUF_TEST for
 *    sysbuf_test and MEMBUF_TEST for membuf_test; nothing is chosen at run
 *    time.
 *
 *    The programs ask for a window (GFX_AUTODETECT_WINDOWED).  Only the
 *    harness's fullscreen variant, never shipped, defines FULLSCREEN_CARD:
 *    that card (one of the library's fullscreen DirectDraw drivers, such as
 *    GFX_DIRECTX_ACCEL) then takes the window's place, and nothing else of
 *    the programs changes.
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

#ifdef FULLSCREEN_CARD
   #undef GFX_AUTODETECT_WINDOWED
   #define GFX_AUTODETECT_WINDOWED   FULLSCREEN_CARD
#endif

#endif
