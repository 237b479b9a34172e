/*
 * Reads the table of legs, finds legs in it and describes them as a title or as JSON. read_legs
 * splits each line with fields and has check either fill a Leg or say what is wrong; the first bad
 * line refuses the whole table. Other code leans on what check enforces, for instance that a leg
 * expects only one kind of trouble and that an intermittent fault with a fix has its released
 * figures. runs_to_show_fix turns those figures into the number of right runs that show the fix.
 */
#include "legs.h"

#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> f;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) f.push_back(field);
  // getline yields nothing after a closing tab, so "a", tab, "b", tab would give 2 fields instead
  // of 3 and an empty last column would look like a missing one.
  if (!line.empty() && line.back() == '\t') f.push_back("");
  return f;
}

// Why the line's fields are not a leg; empty when they are.
std::string check(const std::vector<std::string> &f, Leg *leg) {
  // Tested first because the code below indexes f[0] to f[12] unchecked. The leg is filled along
  // the way, so after an error it is only partly set and must be dropped, as read_legs does.
  if (f.size() != 13)
    return "13 fields separated by tabs (leg system driver depth renderer optional expect reason suite "
           "fault fixed_by as_released strict), not " + std::to_string(f.size());
  leg->name = f[0];
  leg->system = f[1];
  leg->driver = f[2];
  leg->renderer = f[4];
  leg->reason = f[7];
  if (leg->system != "x11" && leg->system != "windows") return "system: x11 or windows, not " + f[1];
  // Digits count as well as capitals: "DGA2" passes, "xwin" does not.
  bool id = f[2].size() == 4;
  for (char c : f[2]) id = id && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!id) return "driver: a four-letter driver id, not " + f[2];
  try {
    size_t used = 0;
    leg->depth = std::stoi(f[3], &used);
    // stoi stops at the first character it cannot use: "16bpp" gives 16 with used at 2, not 5, and
    // is turned down. The catch also takes stoi's own exceptions, for no number or one out of
    // range.
    if (used != f[3].size()) throw std::invalid_argument(f[3]);
  } catch (const std::exception &) {
    return "depth: a number, not " + f[3];
  }
  if (f[5] != "yes" && f[5] != "no") return "optional: yes or no, not " + f[5];
  leg->optional = f[5] == "yes";
  if (leg->optional && (leg->driver == "XWIN" || leg->driver == "DXWN"))
    return leg->driver + " is the default driver of its system and cannot be optional";
  if (f[6] != "right" && f[6] != "fault" && f[6] != "intermittent" && f[6] != "unjudgeable")
    return "expect: right, fault or intermittent, or unjudgeable for a windows leg, not " + f[6];
  // All three come from one word, so at most one is true, and none for "right".
  leg->known_fault = f[6] == "fault";
  leg->intermittent = f[6] == "intermittent";
  leg->unjudgeable = f[6] == "unjudgeable";
  if (leg->unjudgeable && leg->system != "windows") return "expect unjudgeable is for a windows leg, not " + f[1];
  const std::string reported = "reported: ";
  if (f[8] == "asserted") {
    leg->asserted = true;
  } else if (f[8].rfind(reported, 0) == 0 && f[8].size() > reported.size()) {
    leg->asserted = false;
    leg->reported_why = f[8].substr(reported.size());
  } else {
    return "suite: asserted, or reported: WHY, not " + f[8];
  }
  if (f[9] != "caught" && f[9] != "unchanged") return "fault: caught or unchanged, not " + f[9];
  leg->fault_caught = f[9] == "caught";
  if (f[10].empty() || f[10].find('/') != std::string::npos)
    return "fixed_by: the file name of a fix's patch, or -, not \"" + f[10] + "\"";
  if (leg->unjudgeable && leg->reason == "-") return "expect unjudgeable without a reason";
  if (f[10] != "-" && !leg->known_fault && !leg->intermittent)
    return "fixed_by " + f[10] + " on a leg that expects no fault";
  // A dash leaves fixed_by empty, which is how the rest of the code recognises a leg without a
  // fix.
  if (f[10] != "-") leg->fixed_by = f[10];
  if (f[11] != "-") {
    if (!leg->intermittent) return "as_released " + f[11] + " on a leg that expects no intermittent fault";
    // "20 of 200 lost rows, under load" is read as 20, "of" and 200, and the rest is split at its
    // first comma and space into "lost rows" and "under load". WHAT therefore cannot hold a comma
    // followed by a space, but HOW can.
    std::istringstream in(f[11]);
    std::string of;
    in >> leg->released_failed >> of >> leg->released_runs >> std::ws;
    std::string rest;
    std::getline(in, rest);
    // Without that comma both texts stay empty, and the test below refuses the field.
    const size_t comma = rest.find(", ");
    if (comma != std::string::npos) leg->released_what = rest.substr(0, comma), leg->released_how = rest.substr(comma + 2);
    if (!in.eof() || of != "of" || leg->released_runs <= 0 || leg->released_failed <= 0 ||
        leg->released_failed > leg->released_runs || leg->released_what.empty() || leg->released_how.empty())
      return "as_released: \"K of M WHAT, HOW\", how often the fault showed in runs of the library as released "
             "(0 < K <= M) and how those runs were made, not \"" + f[11] + "\"";
  } else if (leg->intermittent && !leg->fixed_by.empty()) {
    return "as_released: an intermittent fault with a fix needs how often it showed as released (K of M WHAT, HOW)";
  }
  if (f[12] != "-" && f[12] != "stop" && f[12] != "record")
    return "strict: stop or record (the strict DirectDraw's mode), or -, not " + f[12];
  if (f[12] != "-" && (leg->system != "windows" || leg->driver == "GDIB"))
    return "strict: for a leg on one of the library's DirectDraw drivers, not " + leg->system + " " + leg->driver;
  if (f[12] != "-") leg->strict = f[12];
  return "";
}

}  // namespace

const Leg *strict_twin(const std::vector<Leg> &legs, const Leg &leg) {
  // A strict leg is its own twin, so the result may point to the argument instead of into legs. It
  // is valid only as long as that object is.
  if (!leg.strict.empty()) return &leg;
  // The first match in table order is taken; a null result means no strict leg shares system,
  // driver, depth and renderer.
  for (const Leg &l : legs)
    if (!l.strict.empty() && l.system == leg.system && l.driver == leg.driver && l.depth == leg.depth &&
        l.renderer == leg.renderer)
      return &l;
  return nullptr;
}

bool Leg::fullscreen() const {
  return system == "windows" && (driver == "DXAC" || driver == "DXSO" || driver == "DXSA");
}

std::string Leg::title() const {
  std::string t = system + " " + driver + (fullscreen() ? " (the programs' fullscreen variant)" : "") + ", depth " +
                  std::to_string(depth);
  if (renderer != "-") t += ", renderer " + renderer;
  if (!strict.empty()) t += ", on the strict DirectDraw";
  return t;
}

int runs_to_show_fix(int failed, int runs) {
  // Returns 0 when there is no rate to reckon with, which combine_runs takes as "no number of runs
  // shows the fix".
  if (failed <= 0 || runs <= 0) return 0;
  if (failed >= runs) return 1;
  // (1 - failed / runs)^n <= 1/20
  const double clean = 1.0 - static_cast<double>(failed) / runs;
  int n = 1;
  // clean lies between 0 and 1 here, so p keeps falling and the loop ends. For 1 failure in 2 runs
  // p goes 0.5, 0.25, 0.125, 0.0625, 0.03125; the fifth is the first not above 0.05, so the answer
  // is 5.
  for (double p = clean; p > 0.05; p *= clean) ++n;
  return n;
}

bool read_legs(const std::string &path, std::vector<Leg> *legs, std::string *error) {
  std::ifstream in(path);
  // The comma sets the message and then returns false. Here legs is still untouched, but after a
  // later error it holds the legs before the bad line, so it is of use only when true is returned.
  if (!in) return *error = path + ": cannot read", false;
  legs->clear();
  std::string line;
  // n also counts blank and comment lines, so a message gives the line's place in the file.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    Leg leg;
    const std::string why = check(fields(line), &leg);
    if (!why.empty()) return *error = path + ": line " + std::to_string(n) + ": " + why, false;
    // Names must be unique because find_leg stops at the first match and a second leg could not be
    // reached.
    if (find_leg(*legs, leg.name))
      return *error = path + ": line " + std::to_string(n) + ": a second leg " + leg.name, false;
    legs->push_back(leg);
  }
  // The loop ends on a read error just as at the end of the file; without this test a table cut
  // short would pass for a whole one.
  if (in.bad()) return *error = path + ": cannot read", false;
  if (legs->empty()) return *error = path + ": no leg", false;
  return true;
}

const Leg *find_leg(const std::vector<Leg> &legs, const std::string &name) {
  // The pointer is into legs, so adding to that vector can leave it dangling.
  for (const Leg &l : legs)
    if (l.name == name) return &l;
  return nullptr;
}

nlohmann::json leg_json(const Leg &l) {
  using nlohmann::json;
  // An empty string and a dash both mean nothing given, and both become null, so a reader has one
  // case to test.
  const auto or_null = [](const std::string &s) { return s.empty() || s == "-" ? json() : json(s); };
  // Each inner pair starts with a string, which makes json build an object. released_runs is above
  // 0 only when the table gave the figures, so as_released is null for the other legs.
  return {{"leg", l.name},
          {"system", l.system},
          {"driver", l.driver},
          {"depth", l.depth},
          {"renderer", or_null(l.renderer)},
          {"optional", l.optional},
          {"expect", l.known_fault    ? "fault"
                     : l.intermittent ? "intermittent"
                     : l.unjudgeable  ? "unjudgeable"
                                      : "right"},
          {"reason", or_null(l.reason)},
          {"suite", l.asserted ? "asserted" : "reported"},
          {"reported_why", or_null(l.reported_why)},
          {"fault", l.fault_caught ? "caught" : "unchanged"},
          {"fixed_by", or_null(l.fixed_by)},
          {"as_released", l.released_runs ? json{{"failed", l.released_failed},
                                                 {"runs", l.released_runs},
                                                 {"what", l.released_what},
                                                 {"how", l.released_how}}
                                          : json()},
          {"strict", or_null(l.strict)},
          {"title", l.title()}};
}
