#include "run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <strings.h>
#include <unistd.h>

#include "build_tree.h"
#include "expected_page.h"
#include "page_run.h"
#include "sheet_check.h"
#include "sheet_format.h"
#include "text.h"
#include "x_display.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

// The bound on naming the strict DirectDraw's frames (one addr2line).
constexpr int kStrictNamesMs = 20000;

// The last line a program wrote to stderr, which for a failed check is its
// diagnostic; at most 300 characters of it.
std::string diagnostic_of(const std::string &text) {
  const std::string line = last_line(text);
  return line.size() > 300 ? line.substr(0, 300) + "..." : line;
}

// The retries that lines of `text` report.
std::vector<Retry> retries_in(const std::string &text) {
  std::vector<Retry> found;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::optional<Retry> r = retry_of_line(line)) found.push_back(*r);
    start = end + 1;
  }
  return found;
}

// A problem of its kind with the runner's words for why.
Problem problem(ProblemKind kind, const std::string &detail) {
  Problem p;
  p.kind = kind;
  p.detail = detail;
  return p;
}

// The Allegro library this tool loaded itself (it decodes the sheet with
// it), as mapped: the file the programs load too, unless they are told
// otherwise.  Empty when none is mapped.
std::string own_allegro() {
  for (const std::string &f : mapped_files(getpid()))
    if (fs::path(f).filename().string().rfind("liballeg", 0) == 0) return f;
  return "";
}

// `sheet` is null when the library cannot read it, `sheet_error` saying why.
// `unjudgeable` says why no page could be judged on this display, so that
// the program is not run; empty when one can be.
void run_one(const VerdictOptions &o, const std::string &program_dir, const Verdict &verdict,
             const std::string &sheet_error, const std::string &unjudgeable, const VerdictProgress &progress,
             ProgramVerdict *v) {
  const std::string &display = verdict.display, &library_file = verdict.library_file;
  const Sheet *sheet = verdict.decoded ? &*verdict.decoded : nullptr;
  const ProgramChoice &choice = o.programs[program_index(v->program)];
  v->title = choice.title;
  v->command = choice.command;
  if (v->command.empty()) {
    std::string program = program_dir + "/" + program_name(v->program);
    if (!o.program_dir.empty()) {
      program = fs::absolute(o.program_dir + "/" + program_name(v->program)).string();
      std::error_code ec;
      if (!fs::exists(program, ec) && fs::exists(program + ".exe", ec)) program += ".exe";
    }
    v->command = {program};
    if (!o.launcher.empty()) {
      const std::string launcher =
          o.launcher.find('/') == std::string::npos ? o.launcher : fs::absolute(o.launcher).string();
      v->command.insert(v->command.begin(), launcher);
    }
  } else if (v->command[0].find('/') != std::string::npos && v->command[0][0] != '/') {
    // The command runs in its temporary folder; its first word is meant from here.
    std::error_code ec;
    const fs::path absolute = fs::absolute(v->command[0], ec);
    if (!ec) v->command[0] = absolute.string();
  }

  if (!unjudgeable.empty()) {
    v->problems.push_back(problem(ProblemKind::unjudgeable_display, unjudgeable));
    return;
  }
  v->have_expected = sheet != nullptr;
  if (sheet)
    v->expected = expected_page(*sheet, v->program);
  else
    v->problems.push_back(problem(ProblemKind::no_expected_page, sheet_error));

  const TempDir work("verdict");
  const std::string &dir = work.path();
  std::error_code ec;
  if (dir.empty()) {
    v->problems.push_back(problem(ProblemKind::setup, "cannot make a temporary folder"));
    return;
  }
  if (!fs::copy_file(o.sheet, dir + "/sheet.bmp", ec)) {
    v->problems.push_back(problem(ProblemKind::setup, "cannot copy the sheet " + o.sheet +
                                                          " into a temporary folder: " + ec.message()));
    return;
  }

  PageRunOptions ro;
  for (const std::string &setting : o.env) {
    const size_t eq = setting.find('=');
    ro.env[setting.substr(0, eq)] = setting.substr(eq + 1);
  }
  // The driver asked for through the library's allegro.cfg, found through
  // ALLEGRO; the probe writes which one the library really set.
  const std::string driver_file = dir + "/driver.txt";
  if (!o.driver.empty()) {
    std::FILE *cfg = std::fopen((dir + "/allegro.cfg").c_str(), "w");
    const bool written = cfg && std::fprintf(cfg, "[graphics]\ngfx_cardw = %s\n", o.driver.c_str()) > 0;
    if (!cfg || std::fclose(cfg) != 0 || !written) {
      v->problems.push_back(problem(ProblemKind::setup, "cannot write allegro.cfg into a temporary folder"));
      return;
    }
    ro.env["ALLEGRO"] = dir;
    ro.env["ALLEGRO_GFX_DRIVER_FILE"] = driver_file;
    // LD_PRELOAD splits at blanks and colons: a probe whose path holds one
    // is loaded from a copy in the temporary folder.
    std::string probe = build_file(VERDICT_DRIVER_PROBE);
    if (probe.find_first_of(" \t:") != std::string::npos) {
      const std::string copy = dir + "/" + fs::path(probe).filename().string();
      if (!fs::copy_file(probe, copy, ec) || copy.find_first_of(" \t:") != std::string::npos) {
        v->problems.push_back(problem(ProblemKind::setup, "cannot load the driver probe " + probe +
                                                              ": LD_PRELOAD splits its path, and no copy without a "
                                                              "blank or colon could be made"));
        return;
      }
      probe = copy;
    }
    const auto preload = ro.env.find("LD_PRELOAD");
    ro.env["LD_PRELOAD"] = probe + (preload != ro.env.end() && preload->second ? " " + *preload->second : "");
  }
  // Under the strict DirectDraw (windows/run.sh puts it beside the
  // program), its log in the temporary folder.
  const std::string strict_log_file = dir + "/strict.jsonl";
  if (!o.strict.empty()) {
    ro.env["WINDOWS_RUN_STRICT"] = o.strict;
    ro.env["WINDOWS_RUN_STRICT_LOG"] = strict_log_file;
    ro.env.erase("WINDOWS_RUN_STRICT_LOG_DIR");
  }
  ro.argv = v->command;
  ro.workdir = dir;
  ro.display = display;
  ro.window_title = v->title;
  ro.page_in_child = o.client_window;
  ro.page_in_frame = o.client_area;
  ro.expected = v->have_expected ? &v->expected : nullptr;
  ro.converter = o.converter;
  ro.page_timeout_ms = ro.exit_timeout_ms = static_cast<int>(o.timeout_s * 1000);
  if (o.exit_timeout_s > 0) ro.exit_timeout_ms = static_cast<int>(o.exit_timeout_s * 1000);
  ro.key_by_person = o.keys_by_person;
  // Under a launcher (Wine) the program's wait for its key is not the Unix
  // library's rest(): nothing to wait for.
  if (!o.launcher.empty()) ro.key_wait_ms = 0;
  if (o.keys_by_person) ro.exit_timeout_ms = std::max(ro.exit_timeout_ms, 10 * 60 * 1000);
  const char *name = program_name(v->program);
  if (progress.still_waiting)
    ro.still_waiting = [&progress, name](const std::string &what, int seconds) {
      progress.still_waiting(name, what, seconds);
    };
  if (progress.waiting) progress.waiting(verdict, name);
  v->run = run_page(ro);
  v->ran = v->run.started;
  v->retries = retries_in(v->run.stderr_text);
  for (const std::string &again : v->run.keys_again) v->retries.push_back({RetryKind::key_again, "", again});
  if (!o.driver.empty()) {
    std::ifstream recorded(driver_file);
    std::getline(recorded, v->driver);
  }
  const PageRunResult &r = v->run;
  if (!o.strict.empty() && r.started) {
    // Its frames named from the very .exe run (the last word that is one).
    std::map<std::string, std::string> modules;
    for (const std::string &word : v->command)
      if (word.size() > 4 && strcasecmp(word.c_str() + word.size() - 4, ".exe") == 0)
        modules[fs::path(word).filename().string()] = word;
    v->strict = read_strict_evidence(o.strict, strict_log_file, modules, kStrictNamesMs);
    // A page judged without the strict DirectDraw seen through judges
    // nothing of the contract (without a page, why there is none says more).
    if (!v->strict->seen() && r.page_seen)
      v->problems.push_back(problem(
          ProblemKind::strict_unseen,
          !v->strict->problem.empty()   ? v->strict->problem
          : !v->strict->loaded          ? "its log does not say it was loaded: the program ran on another DirectDraw"
          : !v->strict->failure.empty() ? v->strict->failure
                                        : "its log stops before its counts: the run was not seen to its end"));
  }

  if (!r.started) {
    v->problems.push_back(problem(r.display_failed ? ProblemKind::display_failed : ProblemKind::not_started,
                                  r.problem));
    return;
  }
  if (!r.page_seen) {
    // Ended by the strict DirectDraw at its first breach: that is the state.
    if (v->breached() && v->strict->mode == "stop") return;
    Problem why = problem(ProblemKind::no_page, r.problem);
    why.page = r.no_page;
    if (r.ended) why.exit = r.status.describe();
    why.diagnostic = diagnostic_of(r.stderr_text);
    v->problems.push_back(why);
    return;
  }
  for (const std::string &f : r.mapped_files)
    if (fs::path(f).filename().string().rfind("liballeg", 0) == 0) v->allegro_loaded.push_back(f);
  if (!library_file.empty() &&
      std::find(v->allegro_loaded.begin(), v->allegro_loaded.end(), library_file) == v->allegro_loaded.end()) {
    Problem wrong = problem(ProblemKind::wrong_library, "");
    wrong.asked = library_file;
    wrong.loaded = v->allegro_loaded.empty() ? "" : v->allegro_loaded[0];
    v->problems.push_back(wrong);
  }
  if (!r.ended)
    v->problems.push_back(problem(ProblemKind::did_not_end, r.problem));
  else if (!r.status.exited || r.status.code != 0) {
    Problem bad = problem(ProblemKind::bad_exit, "");
    bad.exit = r.status.describe();
    v->problems.push_back(bad);
  }
  std::string why_not;
  v->model = DisplayModel::make(r.visual, o.converter, &why_not);
  if (!v->model) {
    v->problems.push_back(problem(ProblemKind::no_model, why_not));
    return;
  }
  const DisplayModel &m = *v->model;
  v->page_shown = m.shown(r.page);
  if (v->have_expected) {
    v->expected_pixels = m.pixels(v->expected);
    v->expected_shown = m.shown(v->expected_pixels);
  }
  if (!r.not_judged.empty()) {
    // Part of what the screen showed there was not the program's.
    v->problems.push_back(problem(ProblemKind::covered, r.not_judged));
    return;
  }
  if (v->have_expected) {
    v->cells_used = m.cells_used(v->expected_pixels);
    v->colormap_faults = m.colormap_faults(v->expected_pixels);
    const PixelsSame right = [&m](uint32_t a, uint32_t e) { return m.right(a, e); };
    v->cmp = compare_pages(r.page, v->expected_pixels, right);
    v->diff = difference_image(r.page, v->expected_pixels, v->expected_shown, right);
    v->judged = true;
  }
}

}  // namespace

Verdict run_verdict(const VerdictOptions &o, const std::string &program_dir, const VerdictProgress &progress,
                    std::unique_ptr<Xvfb> *server) {
  Verdict v;
  v.sheet = o.sheet;
  v.library_description = o.library_description;
  if (!o.library_file.empty()) {
    std::error_code ec;
    v.library_file = fs::weakly_canonical(o.library_file, ec).string();
  }
  for (Program p : kPrograms) v.programs[program_index(p)].program = p;
  std::string error, sheet_error;
  // The sheet goes through the programs' own check before the library's
  // loader sees it: a file the loader cannot read safely is judged here, at
  // once, with the reason the programs would give.
  std::error_code ec;
  if (!fs::exists(o.sheet, ec)) {
    v.problem = "the sheet " + o.sheet + ": " + (ec ? ec.message() : "no such file");
    return v;
  }
  if (const char *refused = sheet_refusal(o.sheet.c_str())) {
    // A picture of another format is named as what it is.
    const std::string format = image_format_of(o.sheet);
    if (!format.empty())
      v.problem = "the sheet is refused: " + o.sheet + ": not a BMP file but " +
                  (std::strchr("AEIOU", format[0]) ? "an " : "a ") + format + " file; make a BMP of it with: " +
                  convert_line(o.sheet);
    else
      v.problem = std::string("the sheet is refused: ") + refused;
    return v;
  }
  v.decoded = load_sheet(o.sheet, &sheet_error);

  // The installed library is named by its package, which dpkg takes a
  // moment to say: it is asked now, while the server starts and the
  // programs run, of the file this tool loaded, and the answer is taken
  // only for a program that loaded that very file (a library described by
  // the command that built it is no package's).
  const std::string own_library = v.library_description.empty() ? own_allegro() : "";
  std::future<std::optional<DebianPackage>> own_package;
  if (!own_library.empty()) own_package = std::async(std::launch::async, debian_package_of, own_library);

  v.converter = o.converter;
  v.driver_asked = o.driver;
  v.depth = o.depth;
  v.screen = o.screen;
  std::unique_ptr<Xvfb> xvfb;
  if (o.display.empty()) {
    xvfb = std::make_unique<Xvfb>(o.depth, std::vector<std::string>{}, o.screen);
    v.display = xvfb->display();
    if (v.display.empty()) v.problem = "no display: " + xvfb->error();
  } else {
    v.private_display = false;
    const char *current = std::getenv("DISPLAY");
    v.display = o.display == "current" ? (current ? current : "") : o.display;
    if (v.display.empty()) v.problem = "no display: --display current, but DISPLAY is not set";
  }
  // One connection is held for the whole run: a server that resets when its
  // last client leaves must not reset between the programs.
  std::unique_ptr<XDisplay> held;
  if (v.problem.empty() && !(held = XDisplay::open(v.display, &error))) v.problem = "no display: " + error;
  if (!v.problem.empty()) return v;
  v.kind = held->kind();
  v.keys_by_person = o.keys_by_person;

  // Under Wine a program draws on a desktop of the root window's visual: with
  // no model of that one, no page could be judged (and at 8 bits Wine shows
  // no window at all), so neither program is run.
  std::string unjudgeable;
  VisualInfo desktop;
  if (o.converter == Converter::windows && held->window_visual(held->root(), &desktop))
    DisplayModel::make(desktop, o.converter, &unjudgeable);
  for (ProgramVerdict &p : v.programs) {
    if (ending_on_signal()) break;  // the clean-up ends the run: no program is started now
    const auto start = std::chrono::steady_clock::now();
    run_one(o, program_dir, v, sheet_error, unjudgeable, progress, &p);
    if (p.ran) p.seconds = seconds_since(start);
    if (progress.judged) progress.judged(v, p);
  }
  // The programs have run: the private server's end begins while the rest
  // is done.
  held.reset();
  if (xvfb && server) {
    xvfb->end_soon();
    *server = std::move(xvfb);
  }
  if (const std::string loaded = library_loaded(v); !loaded.empty() && v.library_description.empty())
    v.package = loaded == own_library ? own_package.get() : debian_package_of(loaded);

  const ProgramVerdict &first = v.programs[0], &second = v.programs[1];
  if (first.run.page_seen && second.run.page_seen && first.run.not_judged.empty() &&
      second.run.not_judged.empty()) {
    v.between = compare_pages(first.run.page, second.run.page);
    v.compared = true;
    if (v.between.size_matches)
      v.between_diff = difference_image(first.run.page, second.run.page,
                                        second.model ? second.page_shown : second.run.page, {});
  }
  return v;
}
