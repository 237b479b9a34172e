// How a program that started showed no page: what the runner saw of it.
#pragma once

enum class NoPage {
  no_window,          // no window came in time
  no_settled_page,    // its window came, a page that settled did not
  ended_before_page,  // it ended before its page was shown
  no_child_window,    // under Wine, its window had no one child window for the page
  no_client_area,     // under Wine, its window had no client area of the page's size in its frame
  other,              // the runner's own trouble (a folder, a file)
};
