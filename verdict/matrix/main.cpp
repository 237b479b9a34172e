// matrix_report: the driver matrix's legs and report, for tools/matrix.sh,
// which only schedules the legs.
//
//   matrix_report --legs LEGS.tsv --list [LEG...]
//       checks the table and prints the legs to run (all, or those named),
//       one a line: leg, system, driver, depth, renderer, separated by tabs
//   matrix_report --legs LEGS.tsv --out OUT --state LEG
//       prints the leg's state from OUT/LEG ("state" or "state: note") and
//       ends with what it adds to the matrix's exit status
//   matrix_report --legs LEGS.tsv --out OUT [--library TEXT] [--as-released] LEG...
//       writes OUT/matrix.txt, OUT/matrix.tsv and OUT/index.html for the
//       legs named, links each leg's OUT/LEG/report.html back to it, prints
//       matrix.txt and ends with the matrix's exit status;
//       --as-released says in the page's title that the library is as
//       released
//
// Exit status: 0 every leg right, a known fault or not available; 1 a cell
// differs or XPASS; 2 a leg not judged, a bad table or command line, or a
// file that cannot be written.

#include <cstdio>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"
#include "matrix_page.h"
#include "output_files.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "matrix_report: %s\n"
               "usage: matrix_report --legs LEGS.tsv --list [LEG...]\n"
               "       matrix_report --legs LEGS.tsv --out OUT --state LEG\n"
               "       matrix_report --legs LEGS.tsv --out OUT [--library TEXT] [--as-released] LEG...\n",
               why.c_str());
  return 2;
}


}  // namespace

int main(int argc, char **argv) {
  std::string legs_file, out, state_leg, library;
  bool list = false, as_released = false;
  std::vector<std::string> named;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--as-released") {
      as_released = true;
    } else if (a == "--legs" || a == "--out" || a == "--state" || a == "--library") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      std::string &to = a == "--legs" ? legs_file : a == "--out" ? out : a == "--state" ? state_leg : library;
      to = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      named.push_back(a);
    }
  }
  if (legs_file.empty()) return usage("give --legs");
  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) {
    std::fprintf(stderr, "matrix_report: %s\n", error.c_str());
    return 2;
  }
  std::vector<Leg> chosen;
  for (const std::string &name : state_leg.empty() ? named : std::vector<std::string>{state_leg}) {
    const Leg *l = find_leg(legs, name);
    if (!l) {
      std::fprintf(stderr, "matrix_report: no leg %s in %s\n", name.c_str(), legs_file.c_str());
      return 2;
    }
    chosen.push_back(*l);
  }
  if (list) {
    for (const Leg &l : named.empty() ? legs : chosen)
      std::printf("%s\t%s\t%s\t%d\t%s\n", l.name.c_str(), l.system.c_str(), l.driver.c_str(), l.depth,
                  l.renderer.c_str());
    return 0;
  }
  if (out.empty()) return usage("give --out");
  if (!state_leg.empty()) {
    if (!named.empty()) return usage("--state takes one leg");
    const LegOutcome o = judge_leg(chosen[0], read_leg_files(out + "/" + chosen[0].name));
    std::printf("%s%s\n", o.state.c_str(), o.note.empty() ? "" : (": " + o.note).c_str());
    return o.code;
  }
  if (chosen.empty()) return usage("name the legs run");
  Matrix m;
  m.legs = chosen;
  m.library = library;
  m.as_released = as_released;
  for (const Leg &l : chosen) m.outcomes.push_back(judge_leg(l, read_leg_files(out + "/" + l.name)));
  const std::string text = matrix_text(m);
  const std::string index = out + "/index.html";
  // All three or none: a page of the matrix without the rest is not its report.
  OutputFiles files;
  const std::string written[] = {out + "/matrix.txt", out + "/matrix.tsv", index};
  files.write(written[0], text) && files.write(written[1], matrix_tsv(m)) && files.write(index, matrix_html(m));
  if (!files.failures().empty()) {
    for (const std::string &path : written) std::remove(path.c_str());
    for (const std::string &f : files.failures()) std::fprintf(stderr, "matrix_report: not written: %s\n", f.c_str());
    std::fputs(text.c_str(), stdout);
    std::printf("matrix: the report could not be written into %s: %s (exit status 2)\n", out.c_str(),
                files.failures()[0].c_str());
    return 2;
  }
  // Each leg's report links back to the matrix.
  for (const Leg &l : chosen) {
    const std::string report = out + "/" + l.name + "/report.html";
    std::FILE *f = std::fopen(report.c_str(), "rb");
    if (!f) continue;
    std::string html;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) html.append(buffer, n);
    const bool read = !std::ferror(f);
    std::fclose(f);
    if (read) files.write(report, with_link_to_matrix(html, l.name));
  }
  for (const std::string &f : files.failures()) std::fprintf(stderr, "matrix_report: not written: %s\n", f.c_str());
  std::fputs(text.c_str(), stdout);
  std::printf("matrix: %s (exit status %d)\n", index.c_str(), m.status());
  if (!files.failures().empty()) return 2;
  return m.status();
}
