/*
 *    The checks of the sub-bitmap blit test.
 *
 *    check(expr) ends the run when a bitmap the test needs could not be made.
 *    It writes one line naming the expression, the source file and the line
 *    to stderr and exits with status 1.  It is not assert(): it holds in
 *    every build.
 *
 *    check_because(expr, reason) is check(expr) that adds the reason, when it
 *    is not NULL, to the line: why the bitmap could not be made.
 *
 *    check_setup(call) ends the run the same way when one of the set-up calls
 *    of the library reports a failure, adding the library's own message.
 *    Under X the library gives none when it cannot open the X display; the
 *    line then names the display it tried, from DISPLAY as Xlib reads it.
 */

#ifndef CHECK_H
#define CHECK_H

#include <stdio.h>
#include <stdlib.h>

#ifdef ALLEGRO_WITH_XWINDOWS
   #include <X11/Xlib.h>
#endif

/* The file name alone, never the build path. */
#ifdef __FILE_NAME__
   #define CHECK_FILE __FILE_NAME__
#else
   #define CHECK_FILE __FILE__
#endif

static inline void check_failed(const char *expr, const char *file, int line,
                                const char *reason)
{
   if (reason)
      fprintf(stderr, "%s:%d: check \"%s\" failed: %s\n", file, line, expr, reason);
   else
      fprintf(stderr, "%s:%d: check \"%s\" failed\n", file, line, expr);
   exit(1);
}

static inline void setup_failed(const char *call, const char *file, int line,
                                const char *message)
{
#ifdef ALLEGRO_WITH_XWINDOWS
   const char *display;
   Display *x;

   if (!message || !message[0]) {
      display = getenv("DISPLAY");
      x = XOpenDisplay(NULL);
      if (x)
         XCloseDisplay(x);
      else if (!display)
         message = "cannot open an X display: DISPLAY is not set";
      else if (!display[0])
         message = "cannot open an X display: DISPLAY is empty";
      else {
         fprintf(stderr, "%s:%d: %s failed: cannot open the X display \"%s\" (DISPLAY)\n",
                 file, line, call, display);
         exit(1);
      }
   }
#endif
   fprintf(stderr, "%s:%d: %s failed: %s\n", file, line, call,
           (message && message[0]) ? message : "no reason given");
   exit(1);
}

#define check(expr) \
   ((expr) ? (void)0 : check_failed(#expr, CHECK_FILE, __LINE__, NULL))

#define check_because(expr, reason) \
   ((expr) ? (void)0 : check_failed(#expr, CHECK_FILE, __LINE__, (reason)))

#define check_setup(call) \
   ((call) == 0 ? (void)0 : setup_failed(#call, CHECK_FILE, __LINE__, allegro_error))

#endif
