#include "compare.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "leg_words.h"
#include "page_layout.h"
#include "run_read.h"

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
// run saw it differ (the first such run says how).  A run whose pages were
// not judged as they should be (another driver drew, its results disagree
// with its status, no page) judges none of its regions; one whose program
// did not end after its key keeps the regions it judged.  A verdict's
// results, read on their own, judge each program's regions as it judged
// them.
void add_run(const LegOutcome &run, bool verdict, bool first, std::vector<SideProgram> *programs) {
  const bool judged = verdict || (run.state != State::not_judged && run.state != State::unjudgeable &&
                                  run.state != State::not_available);
  for (SideProgram &sp : *programs)
    for (auto &[name, region] : sp.regions) {
      SideRegion now;
      now.dir = run.dir;
      for (const ProgramSeen &p : run.programs)
        if (p.name == sp.name)
          for (const ProgramSeen::Region &r : p.regions)
            if (r.name == name && judged && r.wrong >= 0) {
              now.state = r.wrong ? State::differs : State::right;
              now.wrong = r.wrong, now.first_x = r.first_x, now.first_y = r.first_y;
              now.expected_rgb = r.expected_rgb, now.actual_rgb = r.actual_rgb;
            }
      if (first || (region.state != State::differs && now.state == State::differs) ||
          (region.state == State::right && now.state == State::not_judged))
        region = now;
    }
}

SideRegion region_of(const SideLeg &leg, const std::string &program, const std::string &region) {
  for (const SideProgram &p : leg.programs)
    if (p.name == program)
      for (const auto &[name, r] : p.regions)
        if (name == region) return r;
  // A name not found reads as not judged, never as right.
  return SideRegion{};
}

std::string kind(const SideRegion &o, const SideRegion &n) {
  const bool old_right = o.state == State::right, new_right = n.state == State::right;
  if (old_right && new_right) return "unchanged";
  if (old_right) return "regression";
  if (new_right) return "fix";
  if (o.state != n.state) return "change";
  if (o.state == State::differs && (o.wrong != n.wrong || o.first_x != n.first_x || o.first_y != n.first_y ||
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
  RunRead run;
  if (!read_run(path, table, &run, error)) return false;
  side->kind = run.kind;
  side->format = format_text(run);
  side->run = run.run;
  side->library = run.library;
  side->runs = run.runs;
  for (const RunLeg &l : run.legs) {
    SideLeg leg;
    leg.name = l.leg.name;
    leg.state = l.outcome.state;
    leg.said = run.kind == "verdict" ? l.outcome.headline : leg_state_and_note(l.leg, l.outcome);
    leg.programs = unjudged_programs();
    for (size_t k = 0; k < l.each.size(); ++k) add_run(l.each[k], run.kind == "verdict", k == 0, &leg.programs);
    side->legs.push_back(leg);
  }
  return true;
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
