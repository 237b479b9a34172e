/*
 * Prints a Verdict as plain text lines to a C stream. print_text_report() runs the three public
 * parts' work in order: the head, each program, the end. A caller that prints as it goes must keep
 * that order itself and call the end only when the run is over. Programs are left out when the
 * verdict has a problem of its own, and print_between() runs only when the pages were compared.
 */
#include "report_text.h"

#include <string>
#include <vector>

namespace {

// One line after the label, or each line of several indented below it.
void print_indented(std::FILE *out, const char *label, const std::string &text) {
  std::vector<std::string> lines;
  // A final newline adds no empty line: "a\nb\n" gives "a" and "b", since after the second newline
  // `start` is 4, the size of the text. Empty lines in the middle are kept.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Empty text would give no line at all and leave a bare label, so callers test for it first.
  if (lines.size() == 1) {
    std::fprintf(out, "  %s: %s\n", label, lines[0].c_str());
    return;
  }
  std::fprintf(out, "  %s:\n", label);
  for (const std::string &line : lines) std::fprintf(out, "    %s\n", line.c_str());
}

void print_program(std::FILE *out, const ProgramVerdict &p) {
  const char *name = program_name(p.program);
  // page_seen is asked before `ran`, so "no page" is said only of a program that was started and
  // "not run" only of one that was not.
  if (p.run.page_seen)
    std::fprintf(out, "%s: page after %.0f ms, %s\n", name, p.run.ms_to_page,
                 p.run.ended ? p.run.status.describe().c_str() : "killed after the key");
  else if (p.ran)
    std::fprintf(out, "%s: no page\n", name);
  else
    std::fprintf(out, "%s: not run\n", name);
  std::fprintf(out, "  command: %s\n", p.command_line().c_str());
  if (p.ran) std::fprintf(out, "  took: %s\n", duration_text(p.seconds).c_str());
  if (p.title.empty())
    std::fprintf(out, "  window: any top-level window\n");
  else
    std::fprintf(out, "  window: \"%s\"\n", p.title.c_str());
  if (!p.run.page_window.empty()) std::fprintf(out, "  page: %s\n", p.run.page_window.c_str());
  if (!p.retries.empty()) {
    std::fprintf(out, "  retries: %zu\n", p.retries.size());
    for (const Retry &r : p.retries) std::fprintf(out, "    %s\n", retry_text(r).c_str());
  }
  if (p.strict) {
    const StrictEvidence &e = *p.strict;
    // The counts are given only when the log covers the whole run, but any breach or held entry
    // found is listed below either way.
    std::fprintf(out, "  strict DirectDraw (%s): %s\n", e.mode.c_str(),
                 e.seen() ? strict_counts_text(e.counts).c_str() : "its log does not show the whole run");
    for (const StrictBreach &b : e.breaches) std::fprintf(out, "    breach: %s\n", strict_breach_text(b).c_str());
    for (const StrictHeld &h : e.held) std::fprintf(out, "    held: %s\n", strict_held_text(h).c_str());
  }
  if (p.run.page_seen)
    std::fprintf(out, "  library loaded: %s\n",
                 p.allegro_loaded.empty() ? "no liballeg mapped (linked statically, or run through a wrapper)"
                                          : p.allegro_loaded[0].c_str());
  if (p.run.page_seen) std::fprintf(out, "  visual: %s\n", p.run.visual.describe().c_str());
  if (p.run.page_seen) std::fprintf(out, "  capture: %s\n", capture_source(p.run).c_str());
  if (p.model) std::fprintf(out, "  compared: %s\n", p.model->precision().c_str());
  for (const Problem &why : p.problems) std::fprintf(out, "  problem: %s\n", problem_text(why).c_str());
  if (!p.run.stderr_text.empty()) print_indented(out, "stderr", p.run.stderr_text);
  if (!p.run.stderr_after_kill.empty())
    print_indented(out, "stderr once ended by the tool", p.run.stderr_after_kill);
  if (!p.run.backtraces.empty())
    print_indented(out, "threads before the kill", p.run.backtraces);
  // What comes above is printed even for a program that never ran; what follows needs a judged
  // page.
  if (!p.judged) return;
  // Comes before the check of the size, so colormap faults are still listed for a capture that is
  // not a page.
  if (p.run.visual.colormapped()) {
    std::fprintf(out, "  colormap: %d cells used, %zu holding another colour than the library's\n",
                 p.cells_used, p.colormap_faults.size());
    for (const CellFault &f : p.colormap_faults)
      std::fprintf(out, "    cell %u holds %04x %04x %04x, the library's %04x %04x %04x\n", f.index,
                   f.held.red, f.held.green, f.held.blue, f.wanted.red, f.wanted.green, f.wanted.blue);
  }
  if (!p.cmp.size_matches) {
    std::fprintf(out, "  the capture is %d x %d, not a %d x %d page: no cell judged\n", p.run.page.w,
                 p.run.page.h, kPageW, kPageH);
    return;
  }
  // Names are padded to 22 characters to line up the results; a longer one is not cut but pushes
  // its own line to the right. A region that differs is told through p.model, which must be set
  // here.
  for (const RegionResult &r : p.cmp.regions) {
    if (!r.wrong)
      std::fprintf(out, "  %-22s ok\n", r.region.c_str());
    else
      std::fprintf(out, "  %-22s differs: %s, first at (%d, %d): expected %s, got %s\n",
                   r.region.c_str(), pixels(r.wrong).c_str(), r.first_x, r.first_y, p.model->colour(r.expected).c_str(),
                   p.model->colour(r.actual).c_str());
  }
}

void print_between(std::FILE *out, const Verdict &v) {
  const char *first = program_name(kPrograms[0]), *second = program_name(kPrograms[1]);
  std::fprintf(out, "%s:\n", between_title().c_str());
  // Without this return the text would go on to "alike everywhere", as no region would have been
  // counted apart.
  if (!v.between.size_matches) {
    std::fprintf(out, "  the pages are not both %d x %d\n", kPageW, kPageH);
    return;
  }
  int apart = 0;
  for (const RegionResult &r : v.between.regions) {
    if (!r.wrong) continue;
    ++apart;
    // In this comparison `actual` belongs to the first program and `expected` to the second, so
    // neither is the right one; hence the program names in place of "expected" and "got".
    std::fprintf(out, "  %-22s differs: %s, first at (%d, %d): %s %s, %s %s%s\n",
                 r.region.c_str(), pixels(r.wrong).c_str(), r.first_x, r.first_y, first, v.colour(r.actual).c_str(),
                 second, v.colour(r.expected).c_str(),
                 r.region == "caption 1" ? " (as it should: the captions name the buffers)" : "");
  }
  // `apart` counts caption 1 too, so a normal pair of pages, which differ only there, ends with
  // "every other region alike".
  std::fprintf(out, "  %s\n", apart ? "every other region alike" : "alike everywhere");
  if (!caption_1_apart(v)) std::fprintf(out, "  %s\n", kCaption1Alike);
}

}  // namespace

void print_text_head(std::FILE *out, const Verdict &v) {
  std::fprintf(out, "sheet: %s", v.sheet.c_str());
  if (v.decoded) std::fprintf(out, " (%d x %d)", v.decoded->pixels.w, v.decoded->pixels.h);
  std::fprintf(out, "\n");
  // The text built for a private display is a temporary, and its c_str() is valid only until this
  // fprintf() call ends; it must not be kept in a pointer beforehand.
  if (!v.display.empty())
    std::fprintf(out, "display: %s%s\n", v.display.c_str(),
                 v.private_display ? (" (private Xvfb, depth " + std::to_string(v.depth) + screen_size(v) + ")").c_str() : "");
  if (!v.kind.server.empty()) std::fprintf(out, "  %s\n", display_kind(v).c_str());
  if (v.keys_by_person) std::fprintf(out, "  keys: pressed by the person at the screen\n");
  std::fprintf(out, "converter: %s\n", converter_description(v.converter).c_str());
}

// Gives callers outside this file the same lines that print_text_report() prints for a program.
void print_text_program(std::FILE *out, const ProgramVerdict &p) { print_program(out, p); }

void print_text_end(std::FILE *out, const Verdict &v) {
  // `compared` must be tested here, because print_between() itself looks only at whether the sizes
  // match.
  if (v.problem.empty() && v.compared) print_between(out, v);
  // Known once the run is over: how long it took, the library's package.
  std::fprintf(out, "run: %s\n", run_info_text(v.run).c_str());
  if (const std::string library = library_text(v); !library.empty())
    std::fprintf(out, "library: %s\n", library.c_str());
  std::fprintf(out, "verdict: %s (exit status %d)\n", v.headline().c_str(), v.exit_status());
}

void print_text_report(std::FILE *out, const Verdict &v) {
  print_text_head(out, v);
  if (v.problem.empty())
    for (const ProgramVerdict &p : v.programs) print_program(out, p);
  print_text_end(out, v);
}
