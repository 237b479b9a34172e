// The loss sweep's logic (tools/loss_sweep.sh is its shell front): a surface
// lost by the strict DirectDraw (doc/strict_ddraw.md) at the Nth Lock,
// Unlock, Blt and BltFast of a run, for every N the run makes, and for each
// what the library did and what the page shows.
//
//   loss_sweep leg-args --legs TSV --leg NAME
//       windows/verdict.sh's options that run the leg, one a line
//   loss_sweep plan [--max N] BASE
//       the losses to run, CALL:N one a line (STRICT_DDRAW_LOSE's form),
//       for N from 1 to the most calls of that kind either program made in
//       the run without a loss, BASE (its logs' counts), at most --max
//   loss_sweep report --legs TSV --leg NAME OUT
//       reads OUT/base and each OUT/CALL-N (a run of windows/verdict.sh with
//       WINDOWS_RUN_STRICT=record and that loss: report/results.json,
//       report/driver.txt, PROGRAM.strict.jsonl) and writes OUT/loss_sweep.txt
//       (printed too) and OUT/loss_sweep.json
//
// For each program and loss: whether the loss happened (the program may make
// fewer calls of the kind), what the library did next (the after_loss
// record: retried, restored, dropped; "checked" when it asked IsLost), and
// the page (the verdict's state, and the regions that differ).  A loss the
// library dropped (never restored the surface) is a fault: the drawing is
// not made, and nothing says so.  A program that never ended after the loss
// (no counts in its log) is shown with why its page was not judged.  Exit
// status of report: 0 no fault, 1 a fault, 2 a run that could not be read
// or did not end (or a bad command line).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"
#include "output_files.h"
#include "process.h"
#include "strict_log.h"

namespace {

const char *const kPrograms[] = {"sysbuf_test", "membuf_test"};

// A kind of call a loss is asked at: its name in STRICT_DDRAW_LOSE and in
// the log's records.
struct CallKind {
  const char *lose;  // "lock"
  const char *log;   // "Lock"
  long long strict_log::Counts::Calls::*count;
};
const CallKind kCalls[] = {
    {"lock", "Lock", &strict_log::Counts::Calls::lock},
    {"unlock", "Unlock", &strict_log::Counts::Calls::unlock},
    {"blt", "Blt", &strict_log::Counts::Calls::blt},
    {"bltfast", "BltFast", &strict_log::Counts::Calls::bltfast},
};

int fail(const std::string &why) {
  std::cerr << "loss_sweep: " << why << "\n";
  return 2;
}

const CallKind *call_kind(const std::string &lose) {
  for (const CallKind &c : kCalls)
    if (lose == c.lose) return &c;
  return nullptr;
}

int usage(const std::string &why) {
  std::cerr << "loss_sweep: " << why << "\n"
            << "usage: loss_sweep leg-args --legs TSV --leg NAME\n"
               "       loss_sweep plan [--max N] BASE\n"
               "       loss_sweep report --legs TSV --leg NAME OUT\n";
  return 2;
}

// The log of a run the strict DirectDraw loaded into; with `whole`, one it
// also saw to its end (its counts).
std::optional<strict_log::Log> read_log(const std::string &path, bool whole, std::string *error) {
  if (!std::filesystem::exists(path)) {
    *error = "no strict log " + path;
    return std::nullopt;
  }
  std::optional<strict_log::Log> log = strict_log::read(path, error);
  if (log && !log->loaded) {
    *error = path + ": the strict DirectDraw was not loaded";
    return std::nullopt;
  }
  if (log && whole && !log->counts) {
    *error = path + ": the strict DirectDraw did not see the run to its end (no counts)";
    return std::nullopt;
  }
  return log;
}

// What one program's run under one loss gave.
struct Row {
  std::string program, call;
  int n = 0;
  std::string error;        // the run could not be read; the rest unset
  bool ended = true;        // the program ran to its end (the log has its counts)
  std::string problem;      // why the page was not judged, when it was not
  bool lost = false;        // the loss happened
  std::string surface;      // the lost surface's kind
  std::string library;      // retried, restored, dropped, or "" (no later call)
  bool checked = false;     // IsLost was asked
  std::string next;         // the call that followed the loss
  std::string page;         // the verdict's state of the program
  std::vector<std::string> differing;  // the regions that differ
  bool fault() const { return error.empty() && lost && library == "dropped"; }
  // The loss, or the program, cut the run short: it never ended.
  bool cut_short() const { return error.empty() && !ended; }
};

std::string library_action(const strict_log::AfterLoss &a) {
  if (a.retried) return "retried";
  if (a.restored) return "restored";
  return "dropped";
}

std::vector<Row> read_run(const std::string &dir, const Leg &leg, const CallKind &call, int n) {
  std::vector<Row> rows;
  std::string results_error;
  nlohmann::json results;
  try {
    results = nlohmann::json::parse(read_file(dir + "/report/results.json"));
  } catch (const std::exception &e) {
    results_error = dir + "/report/results.json: " + e.what();
  }
  LegOutcome outcome;
  if (results_error.empty()) outcome = judge_results(leg, results, read_file(dir + "/report/driver.txt"));
  for (const char *program : kPrograms) {
    Row row;
    row.program = program;
    row.call = call.lose;
    row.n = n;
    std::string error;
    std::optional<strict_log::Log> log = read_log(dir + "/" + program + ".strict.jsonl", false, &error);
    if (!log) {
      row.error = error;
      rows.push_back(row);
      continue;
    }
    if (!results_error.empty()) {
      row.error = results_error;
      rows.push_back(row);
      continue;
    }
    row.ended = log->counts.has_value();
    for (const strict_log::Lost &l : log->lost)
      if (l.call == call.log && l.n == n) {
        row.lost = true;
        row.surface = l.surface.kind;
      }
    for (const strict_log::AfterLoss &a : log->after_loss)
      if (a.call == call.log && a.n == n) {
        row.library = library_action(a);
        row.checked = a.checked;
        row.next = a.next.value_or("");
      }
    // A loss at a call the library makes last (nothing after it) has no
    // record of what came next: the after_loss at the end says so.
    const ProgramSeen *seen = nullptr;
    for (const ProgramSeen &p : outcome.programs)
      if (p.name == program) seen = &p;
    if (!seen) {
      row.error = "the verdict's results hold no " + std::string(program);
    } else {
      row.page = state_name(seen->state);
      if (!seen->page_seen && !seen->problems.empty()) row.problem = problem_text(seen->problems.front());
      for (const ProgramSeen::Region &r : seen->regions)
        if (r.wrong > 0) row.differing.push_back(r.name);
    }
    rows.push_back(row);
  }
  return rows;
}

std::string join(const std::vector<std::string> &items, const std::string &with) {
  std::string out;
  for (const std::string &i : items) out += (out.empty() ? "" : with) + i;
  return out;
}

std::string page_text(const Row &r) {
  if (r.differing.empty()) return r.page;
  const size_t shown = 4;
  std::vector<std::string> some(r.differing.begin(), r.differing.begin() + std::min(shown, r.differing.size()));
  std::string text = r.page + ": " + std::to_string(r.differing.size()) + " regions (" + join(some, ", ");
  if (r.differing.size() > shown) text += ", ...";
  return text + ")";
}

std::string finding(const Row &r) {
  if (!r.error.empty()) return "not read: " + r.error;
  if (!r.ended) return "the program did not run to its end" + (r.problem.empty() ? "" : ": " + r.problem);
  if (!r.lost) return "no loss (fewer calls)";
  if (r.fault()) return "FAULT: the drawing dropped without a word";
  return "";
}

std::string table_text(const std::string &leg, const std::vector<Row> &rows) {
  std::ostringstream out;
  char line[512];
  out << "loss sweep of " << leg << ": a surface lost at the Nth call of each kind\n";
  std::snprintf(line, sizeof line, "%-12s %-8s %4s  %-8s %-9s %-8s %s\n", "program", "call", "N", "surface",
                "library", "next", "page");
  out << line;
  for (const Row &r : rows) {
    std::string library = r.library.empty() ? (r.lost ? "-" : "") : r.library + (r.checked ? "+checked" : "");
    std::string f = finding(r);
    std::snprintf(line, sizeof line, "%-12s %-8s %4d  %-8s %-9s %-8s %s%s%s\n", r.program.c_str(), r.call.c_str(), r.n,
                  r.lost ? r.surface.c_str() : "-", library.c_str(), r.next.c_str(),
                  r.error.empty() && r.lost && r.ended ? page_text(r).c_str() : "",
                  f.empty() || !r.lost || !r.ended ? "" : "  ", f.c_str());
    out << line;
  }
  // One line a program and kind: how many losses of each outcome.
  out << "\n";
  for (const char *program : kPrograms)
    for (const CallKind &c : kCalls) {
      std::map<std::string, int> tally;
      int runs = 0;
      for (const Row &r : rows)
        if (r.program == program && r.call == c.lose && r.lost) {
          ++runs;
          ++tally[(r.library.empty() ? std::string("no later call") : r.library) + ", page " + r.page];
        }
      if (!runs) continue;
      std::vector<std::string> parts;
      for (const auto &[what, count] : tally) parts.push_back(std::to_string(count) + " " + what);
      out << program << " " << c.lose << ": " << runs << " losses: " << join(parts, "; ") << "\n";
    }
  const long faults = std::count_if(rows.begin(), rows.end(), [](const Row &r) { return r.fault(); });
  const long unread = std::count_if(rows.begin(), rows.end(), [](const Row &r) { return !r.error.empty(); });
  const long cut = std::count_if(rows.begin(), rows.end(), [](const Row &r) { return r.cut_short(); });
  out << "loss sweep: " << rows.size() << " program runs, " << faults << " drawings dropped without a word, " << cut
      << " runs that did not end" << (unread ? ", " + std::to_string(unread) + " not read" : "") << "\n";
  return out.str();
}

nlohmann::json rows_json(const std::string &leg, const std::vector<Row> &rows) {
  nlohmann::json out = {{"leg", leg}, {"rows", nlohmann::json::array()}};
  for (const Row &r : rows) {
    nlohmann::json j = {{"program", r.program}, {"call", r.call}, {"n", r.n}};
    if (!r.error.empty()) {
      j["error"] = r.error;
    } else {
      j["ended"] = r.ended;
      j["problem"] = r.problem.empty() ? nlohmann::json() : nlohmann::json(r.problem);
      j["lost"] = r.lost;
      j["surface"] = r.lost ? nlohmann::json(r.surface) : nlohmann::json();
      j["library"] = r.library.empty() ? nlohmann::json() : nlohmann::json(r.library);
      j["checked"] = r.checked;
      j["next"] = r.next.empty() ? nlohmann::json() : nlohmann::json(r.next);
      j["page"] = r.page;
      j["differing"] = r.differing;
      j["fault"] = r.fault();
    }
    out["rows"].push_back(j);
  }
  return out;
}

struct Arguments {
  std::string legs, leg;
  int max = 0;
  std::vector<std::string> positional;
};

bool parse(int argc, char **argv, Arguments *a, std::string *error) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string *to) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *to = argv[++i];
      return true;
    };
    if (arg == "--legs") {
      if (!value(&a->legs)) return false;
    } else if (arg == "--leg") {
      if (!value(&a->leg)) return false;
    } else if (arg == "--max") {
      std::string v;
      if (!value(&v)) return false;
      try {
        size_t used = 0;
        a->max = std::stoi(v, &used);
        if (used != v.size() || a->max < 1) throw std::invalid_argument(v);
      } catch (const std::exception &) {
        *error = "--max: a number from 1, not " + v;
        return false;
      }
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      return false;
    } else {
      a->positional.push_back(arg);
    }
  }
  return true;
}

bool find_leg_in(const Arguments &a, Leg *leg, std::string *error) {
  if (a.legs.empty() || a.leg.empty()) {
    *error = "give --legs TSV and --leg NAME";
    return false;
  }
  std::vector<Leg> legs;
  if (!read_legs(a.legs, &legs, error)) return false;
  const Leg *found = find_leg(legs, a.leg);
  if (!found) {
    *error = a.legs + " has no leg " + a.leg;
    return false;
  }
  if (found->system != "windows") {
    *error = a.leg + " is no Windows leg: the strict DirectDraw runs under Wine";
    return false;
  }
  *leg = *found;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage("give a command");
  const std::string command = argv[1];
  Arguments a;
  std::string error;
  if (!parse(argc, argv, &a, &error)) return usage(error);

  if (command == "leg-args") {
    Leg leg;
    if (!find_leg_in(a, &leg, &error)) return fail(error);
    std::cout << "--driver\n" << leg.driver << "\n--depth\n" << leg.depth << "\n--renderer\n" << leg.renderer << "\n";
    return 0;
  }

  if (command == "plan") {
    if (a.positional.size() != 1) return usage("plan takes BASE");
    std::map<const CallKind *, long long> most;
    for (const char *program : kPrograms) {
      std::optional<strict_log::Log> log = read_log(a.positional[0] + "/" + program + ".strict.jsonl", true, &error);
      if (!log) return fail(error);
      if (!log->counts->calls) return fail("the strict log of " + std::string(program) + " counts no calls (a DLL older than its calls)");
      if (log->counts->losses) return fail("BASE is a run with a loss, not one without");
      for (const CallKind &c : kCalls) most[&c] = std::max(most[&c], (*log->counts->calls).*c.count);
    }
    for (const CallKind &c : kCalls) {
      const long long last = a.max ? std::min<long long>(most[&c], a.max) : most[&c];
      for (long long n = 1; n <= last; ++n) std::cout << c.lose << ":" << n << "\n";
    }
    return 0;
  }

  if (command == "report") {
    if (a.positional.size() != 1) return usage("report takes OUT");
    Leg leg;
    if (!find_leg_in(a, &leg, &error)) return fail(error);
    const std::string out = a.positional[0];
    std::vector<std::pair<std::pair<int, int>, std::string>> runs;  // (kind, n), folder
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      const size_t dash = name.rfind('-');
      if (dash == std::string::npos) continue;
      const CallKind *c = call_kind(name.substr(0, dash));
      if (!c) continue;
      try {
        const int n = std::stoi(name.substr(dash + 1));
        runs.push_back({{static_cast<int>(c - kCalls), n}, entry.path().string()});
      } catch (const std::exception &) {
      }
    }
    if (runs.empty()) return fail(out + " holds no run of a loss (CALL-N)");
    std::sort(runs.begin(), runs.end());
    std::vector<Row> rows;
    for (const char *program : kPrograms)
      for (const auto &[key, dir] : runs)
        for (const Row &r : read_run(dir, leg, kCalls[key.first], key.second))
          if (r.program == program) rows.push_back(r);
    const std::string text = table_text(leg.name, rows);
    std::cout << text;
    OutputFiles files;
    files.write(out + "/loss_sweep.txt", text);
    files.write(out + "/loss_sweep.json", rows_json(leg.name, rows).dump(2) + "\n");
    for (const std::string &f : files.failures()) std::cerr << "loss_sweep: cannot write " << f << "\n";
    if (!files.failures().empty()) return 2;
    if (std::any_of(rows.begin(), rows.end(), [](const Row &r) { return !r.error.empty() || r.cut_short(); }))
      return 2;
    return std::any_of(rows.begin(), rows.end(), [](const Row &r) { return r.fault(); }) ? 1 : 0;
  }
  return usage("unknown command " + command);
}
