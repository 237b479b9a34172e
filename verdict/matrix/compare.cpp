/*
 * Reduces each of two runs to a Side, a tree of legs, programs and regions, and pairs two such
 * trees into classified lines. read_side picks the reader by what the path holds. Both readers
 * start from unjudged_programs and let add_run lay the judgements over it, so a region without a
 * judgement stays "not judged". compare_sides then looks up the same leg, program and region on
 * both sides and names the kind of change.
 */
#include "compare.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "matrix_page.h"
#include "page_layout.h"

namespace fs = std::filesystem;

// The reports walk this array for their sections and counts, so a kind that compare_sides assigns
// must be listed here too.
const char *const kCompareKinds[6] = {"regression", "fix", "change", "new", "gone", "unchanged"};

namespace {

// Both programs with every region not judged.
std::vector<SideProgram> unjudged_programs() {
  std::vector<SideProgram> programs;
  for (Program p : kPrograms) {
    SideProgram sp;
    sp.name = program_name(p);
    // add_run matches by name against this list, so it also fixes which regions are compared and
    // in what order.
    for (const std::string &region : page_regions()) sp.regions.emplace_back(region, SideRegion{});
    programs.push_back(sp);
  }
  return programs;
}

// What one run adds to a region already seen in the runs before it: a
// region is right only when every run judged it right, and differs when any
// run saw it differ (the first such run says how).
void add_run(const std::vector<ProgramSeen> &seen, bool judged, const std::string &dir, bool first,
             std::vector<SideProgram> *programs) {
  // Walks the regions wanted, not those seen: one that this run leaves out counts as "not judged"
  // and can undo an earlier "right".
  for (SideProgram &sp : *programs)
    for (auto &[name, region] : sp.regions) {
      SideRegion now;
      now.dir = dir;
      for (const ProgramSeen &p : seen)
        if (p.name == sp.name)
          for (const ProgramSeen::Region &r : p.regions)
            if (r.name == name && judged && r.wrong >= 0) {
              now.state = r.wrong ? "differs" : "right";
              now.wrong = r.wrong, now.first_x = r.first_x, now.first_y = r.first_y;
              now.expected_rgb = r.expected_rgb, now.actual_rgb = r.actual_rgb;
            }
      // Right, differs, differs keeps the second run; right, not judged, right stays not judged;
      // right, not judged, differs ends as differs. Without the case for the first run, the
      // initial "not judged" could not become "right".
      if (first || (region.state != "differs" && now.state == "differs") ||
          (region.state == "right" && now.state == "not judged"))
        region = now;
    }
}

bool read_matrix(const std::string &path, const std::vector<Leg> &table, Side *side, std::string *error) {
  std::vector<std::string> names;
  int runs = 1;
  // The report gives the legs' names, and with JSON also the number of runs, the run and the
  // library. The judgements are made anew below from each leg's own files.
  if (const std::optional<std::string> json = read_leg_file(path + "/matrix.json")) {
    if (!read_matrix_json(*json, &names, &runs, error)) return *error = path + "/" + *error, false;
    const nlohmann::json j = nlohmann::json::parse(*json, nullptr, false);
    side->run = run_info_from_json(j.value("run", nlohmann::json()));
    side->library = j.value("library", std::string());
  } else {
    const std::optional<std::string> tsv = read_leg_file(path + "/matrix.tsv");
    if (!tsv) return *error = path + ": no matrix.json or matrix.tsv that can be read", false;
    std::istringstream in(*tsv);
    // The name is the text before the first tab; a line without a tab is taken whole.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('\t')));
    if (names.empty()) return *error = path + "/matrix.tsv: no leg", false;
  }
  side->kind = "matrix";
  side->runs = runs;
  for (const std::string &name : names) {
    SideLeg leg;
    leg.name = name;
    leg.programs = unjudged_programs();
    const Leg *l = find_leg(table, name);
    // The leg is kept with its regions not judged, so the comparison does not take it for new or
    // gone.
    if (!l) {
      leg.state = "not judged: no leg " + name + " in the legs' table";
      side->legs.push_back(leg);
      continue;
    }
    std::vector<LegOutcome> each;
    const std::vector<std::string> dirs = leg_run_dirs(path, name, runs);
    for (size_t k = 0; k < dirs.size(); ++k) {
      each.push_back(judge_leg(*l, read_leg_files(dirs[k])));
      // A run whose leg was not judged passes its regions as not judged, even where its files hold
      // counts.
      add_run(each.back().programs, each.back().state != "not judged", dirs[k], k == 0, &leg.programs);
    }
    const LegOutcome o = combine_runs(*l, each);
    leg.state = o.state + (o.note.empty() ? "" : ": " + o.note);
    side->legs.push_back(leg);
  }
  return true;
}

// The results become a single leg named "verdict", so two verdicts line up with each other
// whatever their folders are called.
bool read_verdict(const std::string &path, const std::string &file, Side *side, std::string *error) {
  const std::optional<std::string> text = read_leg_file(file);
  if (!text) return *error = file + ": cannot be read", false;
  if (text->empty()) return *error = file + ": empty", false;
  ResultsRead read;
  if (!read_results(*text, "", &read, error)) return *error = file + ": " + *error, false;
  side->kind = "verdict";
  side->run = read.run;
  const nlohmann::json library = read.json.value("library", nlohmann::json());
  if (library.is_object()) {
    // The library's own description wins; package and version are the fallback.
    side->library = library.value("description", std::string());
    if (side->library.empty() && library.value("package", nlohmann::json()).is_string())
      side->library = "Debian package " + library["package"].get<std::string>() + " " +
                      library.value("version", std::string());
  }
  SideLeg leg;
  leg.name = "verdict";
  leg.state = read.headline;
  leg.programs = unjudged_programs();
  add_run(read.programs, true, fs::path(file).parent_path().string(), true, &leg.programs);
  side->legs.push_back(leg);
  (void)path;
  return true;
}

SideRegion region_of(const SideLeg &leg, const std::string &program, const std::string &region) {
  for (const SideProgram &p : leg.programs)
    if (p.name == program)
      for (const auto &[name, r] : p.regions)
        if (name == region) return r;
  // A name not found reads as not judged, never as right.
  return SideRegion{};
}

// Each test relies on those before it: past the third, neither side is right. Differing in 389
// pixels and then not judged is a change; not judged twice is unchanged. The folder is left out of
// the test, since it says where a run lies and not what it saw.
std::string kind(const SideRegion &o, const SideRegion &n) {
  const bool old_right = o.state == "right", new_right = n.state == "right";
  if (old_right && new_right) return "unchanged";
  if (old_right) return "regression";
  if (new_right) return "fix";
  if (o.state != n.state) return "change";
  if (o.state == "differs" && (o.wrong != n.wrong || o.first_x != n.first_x || o.first_y != n.first_y ||
                               o.expected_rgb != n.expected_rgb || o.actual_rgb != n.actual_rgb))
    return "change";
  return "unchanged";
}

// The pointer is into s.legs and holds as long as that vector is not altered.
const SideLeg *leg_named(const Side &s, const std::string &name) {
  for (const SideLeg &l : s.legs)
    if (l.name == name) return &l;
  return nullptr;
}

}  // namespace

bool read_side(const std::string &path, const std::vector<Leg> &table, Side *side, std::string *error) {
  *side = Side{};
  side->path = path;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return read_verdict(path, path, side, error);
  if (!fs::is_directory(path, ec)) return *error = path + ": no such file or folder", false;
  // Tested before the results file, so a folder holding both is read as a matrix.
  if (fs::exists(path + "/matrix.json", ec) || fs::exists(path + "/matrix.tsv", ec))
    return read_matrix(path, table, side, error);
  if (fs::exists(path + "/" + kResultsFile, ec)) return read_verdict(path, path + "/" + kResultsFile, side, error);
  return *error = path + ": neither a matrix's report (no matrix.json or matrix.tsv) nor a verdict's (no " +
                  kResultsFile + ")",
         false;
}

// Old legs a, b and new legs b, c give a, b, c, with a gone and c new. The lines of one leg stay
// together, which the reports need to count and list legs.
std::vector<CompareLine> compare_sides(const Side &old_side, const Side &new_side) {
  std::vector<CompareLine> lines;
  std::vector<std::string> names;
  for (const SideLeg &l : old_side.legs) names.push_back(l.name);
  for (const SideLeg &l : new_side.legs)
    if (!leg_named(old_side, l.name)) names.push_back(l.name);
  for (const std::string &name : names) {
    const SideLeg *o = leg_named(old_side, name), *n = leg_named(new_side, name);
    for (Program p : kPrograms)
      for (const std::string &region : page_regions()) {
        CompareLine line{name, program_name(p), region, std::nullopt, std::nullopt, ""};
        if (o) line.old_region = region_of(*o, line.program, region);
        if (n) line.new_region = region_of(*n, line.program, region);
        // kind() reads both regions, so it may be called just when the leg is on both sides.
        line.kind = !o ? "new" : !n ? "gone" : kind(*line.old_region, *line.new_region);
        lines.push_back(line);
      }
  }
  return lines;
}

// A change or a leg that is gone does not fail the comparison.
int compare_status(const std::vector<CompareLine> &lines) {
  for (const CompareLine &l : lines)
    if (l.kind == "regression") return 1;
  return 0;
}
