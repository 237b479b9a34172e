/*
 * Builds the report's block on the run by adding to the text of run_info_html a paragraph on the
 * library and one on the times, each left out when empty.
 */
#include "report_run.h"

#include "html.h"

std::string run_block_html(const Verdict &v) {
  std::string s = run_info_html(v.run);
  if (const std::string library = library_text(v); !library.empty())
    s += "<p id=\"library\">Library: " + html_escape(library) + "</p>\n";
  std::string took;
  for (const ProgramVerdict &p : v.programs)
    if (p.ran) took += (took.empty() ? "" : "; ") + std::string(program_name(p.program)) + " " + duration_text(p.seconds);
  if (!took.empty()) s += "<p id=\"took\">Took: " + html_escape(took) + "</p>\n";
  return s;
}
