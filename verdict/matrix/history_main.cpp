// history_report: the report of a release history, for tools/history.sh,
// which only runs the driver matrix once per revision.
//
//   history_report --legs LEGS.tsv --out OUT [--title TEXT] [--leg LEG]... FOLDER...
//       judges every leg (all the table's, or those named) of each
//       revision's matrix in OUT/FOLDER, in the order given, and writes
//       OUT/history.tsv and OUT/index.html; prints history.tsv
//
// Exit status: 0 the report is written, whatever the legs' states (a
// history shows faults on purpose); 2 a bad table or command line, or a
// file that cannot be written.

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "history_page.h"
#include "legs.h"
#include "output_files.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "history_report: %s\n"
               "usage: history_report --legs LEGS.tsv --out OUT [--title TEXT] [--leg LEG]... FOLDER...\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv, {"--legs", "--out", "--title", "--leg"}, {}, &given, &why)) return usage(why);
  const std::string legs_file = given.value("--legs"), out = given.value("--out"),
                    title = given.value("--title", "Release history");
  const std::vector<std::string> &named = given.values["--leg"], &folders = given.rest;
  if (legs_file.empty()) return usage("give --legs");
  if (out.empty()) return usage("give --out");
  if (folders.empty()) return usage("name the revisions' folders");
  std::vector<Leg> legs, chosen;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) {
    std::fprintf(stderr, "history_report: %s\n", error.c_str());
    return 2;
  }
  for (const std::string &name : named) {
    const Leg *l = find_leg(legs, name);
    if (!l) {
      std::fprintf(stderr, "history_report: no leg %s in %s\n", name.c_str(), legs_file.c_str());
      return 2;
    }
    chosen.push_back(*l);
  }
  const History h = read_history(out, named.empty() ? legs : chosen, folders);
  const std::string tsv = history_tsv(h);
  OutputFiles files;
  const std::string written[] = {out + "/history.tsv", out + "/index.html"};
  files.write(written[0], tsv) && files.write(written[1], history_html(h, title));
  if (!files.failures().empty()) {
    for (const std::string &path : written) std::remove(path.c_str());
    for (const std::string &f : files.failures()) std::fprintf(stderr, "history_report: not written: %s\n", f.c_str());
    return 2;
  }
  std::fputs(tsv.c_str(), stdout);
  std::printf("history: %s\n", written[1].c_str());
  return 0;
}
