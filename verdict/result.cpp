#include "result.h"

const char *const kRetryPrefix = "run.sh: retry:";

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

std::string ProgramVerdict::command_line() const {
  std::string s;
  for (const std::string &w : command) {
    bool plain = !w.empty() && w.find_first_of(" \t\n'\"\\$`") == std::string::npos;
    s += (s.empty() ? "" : " ") + (plain ? w : "'" + w + "'");
  }
  return s;
}

int Verdict::exit_status() const {
  if (!problem.empty()) return 2;
  for (const ProgramVerdict &p : programs)
    if (!p.problems.empty() || !p.judged) return 2;
  for (const ProgramVerdict &p : programs)
    if (!p.right()) return 1;
  return 0;
}

std::string Verdict::headline() const {
  if (!problem.empty()) return "nothing was run: " + problem;
  std::string problems, wrong;
  int n_problems = 0, n_wrong = 0;
  for (const ProgramVerdict &p : programs) {
    const std::string name = program_name(p.program);
    // The last problem says most: how the run went, after whether the
    // expected page could be computed.
    if (!p.problems.empty()) problems += (n_problems++ ? "; " : "") + name + ": " + p.problems.back();
    if (!p.judged) continue;
    if (!p.cmp.size_matches) {
      wrong += (n_wrong++ ? ", " : "") + name + " (the capture is " + std::to_string(p.run.page.w) +
               " x " + std::to_string(p.run.page.h) + ", not a page)";
      continue;
    }
    for (const RegionResult &r : p.cmp.regions)
      if (r.wrong) wrong += (n_wrong++ ? ", " : "") + name + " " + r.region;
  }
  if (n_problems) return "not every page could be judged: " + problems;
  if (n_wrong) return std::to_string(n_wrong) + (n_wrong == 1 ? " region differs: " : " regions differ: ") + wrong;
  return "every cell of both pages is right";
}
