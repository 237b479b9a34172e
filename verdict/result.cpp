/*
 * Draws the conclusions from what the run recorded: a state for each program, and an exit status
 * and headline for the verdict, with the wording the reports share. Nothing is stored, so each
 * call works from the fields as they are at that moment. exit_status() and headline() put
 * unwritten report files before judged_status() and judged_headline(), which look only at the run
 * and the pages.
 */
#include "result.h"

#include <algorithm>

std::string between_title() {
  return std::string(program_name(kPrograms[0])) + " against " + program_name(kPrograms[1]);
}

std::string converter_description(Converter c) {
  return std::string(converter_name(c)) +
         (c == Converter::x11 ? ": the library's X11 driver"
                              : ": the library's Windows DirectDraw window driver, under Wine");
}

std::string Verdict::colour(uint32_t pixel) const {
  for (const ProgramVerdict &p : programs)
    if (p.model) return p.model->colour(pixel);
  return hex_colour(pixel);
}

State ProgramVerdict::state() const {
  // A breach stands however the run went on (the strict DirectDraw's stop
  // ends the program there), but for a page seen to differ.
  if (breached()) return judged && !right() ? State::differs : State::breach;
  if (!judged) return State::not_judged;
  if (!right()) return State::differs;
  // True for an empty list as well, which is why the return asks first whether there are problems.
  // One problem of another kind is enough to make a right page not_judged.
  const bool only_the_end = std::all_of(problems.begin(), problems.end(),
                                        [](const Problem &p) { return p.kind == ProblemKind::did_not_end; });
  return problems.empty() ? State::right : only_the_end ? State::did_not_end : State::not_judged;
}

std::string ProgramVerdict::command_line() const {
  std::string s;
  for (const std::string &w : command) {
    // An empty word is quoted too, so it stays visible as '' and the next word still gets its
    // space. The words run and "my file" become run 'my file'.
    bool plain = !w.empty() && w.find_first_of(" \t\n'\"\\$`") == std::string::npos;
    s += (s.empty() ? "" : " ") + (plain ? w : "'" + w + "'");
  }
  return s;
}

int Verdict::exit_status() const { return unwritten.empty() ? judged_status() : 2; }

// 2 when a judgement is lacking, 1 when something is wrong, 0 when all is right. Two loops are
// needed so that 2 wins whatever the order: if the first program differs and the second has a
// problem, the result is 2. A breach without other problems counts as 1 even when no page was
// judged.
int Verdict::judged_status() const {
  if (!problem.empty()) return 2;
  for (const ProgramVerdict &p : programs)
    if (!p.problems.empty() || (!p.judged && !p.breached())) return 2;
  for (const ProgramVerdict &p : programs)
    if (!p.right() || p.breached()) return 1;
  return 0;
}

std::string Verdict::headline() const {
  if (unwritten.empty()) return judged_headline();
  std::string said = "the report could not be written: " + unwritten[0];
  // Only the first file is named: with three unwritten it adds "(and 2 more files)", with two
  // "(and 1 more file)".
  if (unwritten.size() > 1)
    said += " (and " + std::to_string(unwritten.size() - 1) + (unwritten.size() == 2 ? " more file)" : " more files)");
  // What was judged is said, but never as a right verdict: none was kept.
  return said + (judged_status() == 0 ? "; the pages were judged, but the verdict was not kept"
                                      : "; " + judged_headline());
}

std::string Verdict::judged_headline() const {
  if (!problem.empty()) return "nothing was run: " + problem;
  std::string problems;
  int n_problems = 0;
  std::vector<PageDiffering> differing;
  for (const ProgramVerdict &p : programs) {
    const std::string name = program_name(p.program);
    // The last problem says most: how the run went, after whether the
    // expected page could be computed.
    if (!p.problems.empty()) problems += (n_problems++ ? "; " : "") + name + ": " + problem_text(p.problems.back());
    if (!p.judged) continue;
    PageDiffering d{name, {}, ""};
    if (!p.cmp.size_matches)
      d.whole = "the capture is " + std::to_string(p.run.page.w) + " x " + std::to_string(p.run.page.h) + ", not a page";
    else
      for (const RegionResult &r : p.cmp.regions)
        if (r.wrong) d.regions.push_back(r.region);
    // Right pages are added too, with no regions and no `whole`; the end of the method relies on
    // differing_said() being empty when nothing differs.
    differing.push_back(d);
  }
  // One program's problem takes the whole headline, and differences found in the other are then
  // not mentioned.
  if (n_problems) return "not every page could be judged: " + problems;
  const std::string said = differing_said(differing);
  // The breaches first: the strict DirectDraw names the code, the first
  // place of each program.
  std::string breaches;
  for (const ProgramVerdict &p : programs) {
    if (!p.breached()) continue;
    const StrictEvidence &e = *p.strict;
    breaches += std::string(breaches.empty() ? "" : "; ") + program_name(p.program) + ": " +
                (e.breaches.empty() ? strict_held_text(e.held[0]) : strict_breach_headline(e.breaches[0]));
  }
  if (!breaches.empty())
    return "the DirectDraw lock contract is broken: " + breaches + (said.empty() ? "" : "; and " + said);
  return said.empty() ? "every cell of both pages is right" : said;
}

std::string library_loaded(const Verdict &v) {
  for (const ProgramVerdict &p : v.programs)
    if (!p.allegro_loaded.empty()) return p.allegro_loaded[0];
  return "";
}

// The verdict's own description wins, then the package with the loaded file, then the file alone,
// which is empty when no program loaded one.
std::string library_text(const Verdict &v) {
  if (!v.library_description.empty()) return v.library_description;
  const std::string file = library_loaded(v);
  if (v.package) return v.package->text() + ", " + file;
  return file;
}

std::string display_kind(const Verdict &v) {
  return "server: " + v.kind.server + "; window manager: " + v.kind.window_manager +
         "; compositing manager: " + (v.kind.compositing_manager ? "running" : "none") +
         (v.kind.composite ? "" : "; no Composite extension");
}

std::string screen_size(const Verdict &v) {
  return v.private_display && v.screen != kDefaultScreenSize ? ", screen " + v.screen : "";
}

std::string capture_source(const PageRunResult &r) {
  return r.own_contents ? "the window's own contents (Composite)" : "the screen";
}

std::string pixels(int n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); }

const char *const kCaption1Alike =
    "caption 1 is alike, yet it must differ: it names each program's buffer kind, so one "
    "window showed the other program's page";

// True when there was nothing to compare, so that no one is told of a failed check that was never
// made. If the comparison has no "caption 1", the answer is false.
bool caption_1_apart(const Verdict &v) {
  if (!v.compared || !v.between.size_matches) return true;
  const RegionResult *r = v.between.find("caption 1");
  return r && r->wrong;
}
