/*
 * Makes one JUnit test case per program and passes them to junit_xml() with the run and the
 * library. The order of the branches decides the outcome: a problem of the whole verdict comes
 * first, then a breach, a page not judged, a wrong size and wrong regions. A program that meets
 * none of them keeps the default outcome.
 */
#include "report_junit.h"

#include "junit.h"

std::string junit_report(const Verdict &v) {
  std::vector<JunitCase> cases;
  for (const ProgramVerdict &p : v.programs) {
    JunitCase c;
    c.name = program_name(p.program);
    c.seconds = p.seconds;
    c.output = p.command_line();
    if (!v.problem.empty()) {
      c.outcome = JunitCase::Outcome::error, c.message = "not judged: " + v.problem;
    } else if (p.state() == State::breach) {
      // The DirectDraw lock contract broken: the first place named.
      const StrictEvidence &e = *p.strict;
      // Needs at least one breach or held entry, since held[0] is read when there are no breaches.
      c.outcome = JunitCase::Outcome::failed;
      c.message = "breach of the DirectDraw lock contract: " +
                  (e.breaches.empty() ? strict_held_text(e.held[0]) : strict_breach_text(e.breaches[0]));
      for (const StrictBreach &b : e.breaches) c.details += "breach: " + strict_breach_text(b) + "\n";
      for (const StrictHeld &h : e.held) c.details += "held: " + strict_held_text(h) + "\n";
    } else if (!p.problems.empty() || !p.judged) {
      // An error means no full judgement was reached; a failure means something was judged wrong.
      c.outcome = JunitCase::Outcome::error;
      c.message = p.problems.empty() ? "not judged: no page judged"
                  : p.state() == State::did_not_end
                      ? "judged right, then " + problem_text(p.problems.back())
                      : "not judged: " + problem_text(p.problems.back());
      for (const Problem &why : p.problems) c.details += problem_text(why) + "\n";
    } else if (!p.cmp.size_matches) {
      c.outcome = JunitCase::Outcome::failed;
      c.message = "the capture is " + std::to_string(p.run.page.w) + " x " + std::to_string(p.run.page.h) +
                  ", not a page";
    } else if (!p.right()) {
      c.outcome = JunitCase::Outcome::failed;
      std::string names;
      int n = 0;
      for (const RegionResult &r : p.cmp.regions) {
        if (!r.wrong) continue;
        names += (n++ ? ", " : "") + r.region;
        c.details += r.region + ": " + pixels(r.wrong) + ", first at (" + std::to_string(r.first_x) + ", " +
                     std::to_string(r.first_y) + "): expected " + p.model->colour(r.expected) + ", got " +
                     p.model->colour(r.actual) + "\n";
      }
      c.message = std::to_string(n) + (n == 1 ? " region differs: " : " regions differ: ") + names;
    }
    cases.push_back(c);
  }
  return junit_xml("verdict", cases, v.run, library_text(v));
}

bool is_junit_file(const std::string &text) {
  // 0 can only mean that there is no declaration, because a "?>" found after "<?xml" lies further
  // on.
  size_t at = text.rfind("<?xml", 0) == 0 ? text.find("?>") : 0;
  if (at == std::string::npos) return false;
  at = text.find('<', at == 0 ? 0 : at + 2);
  // Ten characters match both <testsuite> and <testsuites>.
  return at != std::string::npos && text.compare(at, 10, "<testsuite") == 0;
}
