/*
 * Turns outcome records into the names, JSON and sentences that results files and reports carry,
 * and reads the names and JSON back. An enum value and its name are joined by position: the
 * value's number indexes a name table, and reading searches the same table. The JSON readers
 * refuse a record whose kind is not in its table and take a missing text member as "". The last
 * functions work on a program's raw stderr, drawing from it by patterns a retry, the message of a
 * failed mode or Wine's own last message.
 */
#include "outcome.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "pattern.h"

using nlohmann::json;

namespace {

// N is deduced from the array, so the search covers the whole table. The index found becomes the
// enum value: "differs" stands at 2 and gives State::differs. That holds only while a table keeps
// the order of its enum.
template <typename E, size_t N>
std::optional<E> named(const char *const (&names)[N], const std::string &name) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

// In the order of State. A state added in the middle of the enum needs its name at the same place
// here, or each later state takes its neighbour's name.
const char *const kStateNames[] = {"not judged",    "did not end",        "differs",  "breach", "XPASS", "known fault",
                                   "unjudgeable",   "not available",      "right with the fix", "fixed by",
                                   "right"};
const char *const kProblemNames[] = {"unjudgeable_display", "no_expected_page", "setup",       "display_failed",
                                     "not_started",         "no_page",          "wrong_library", "did_not_end",
                                     "bad_exit",            "no_model",         "covered",     "strict_unseen"};
// In the order of NoPage in no_page.h.
const char *const kNoPageNames[] = {"no_window", "no_settled_page", "ended_before_page", "no_child_window",
                                     "no_client_area", "other"};
const char *const kRetryNames[] = {"start_again", "key_again"};

// The pattern in retry_of_line spells this prefix out again, so the two change together.
const char *const kRetryPrefix = "run.sh: retry:";

// A string member, "" when it is missing or not a string.
std::string text_of(const json &j, const char *key) {
  // find gives end() for a value that is no object too. The type is tested before get, which would
  // throw on a number or a null.
  const auto found = j.find(key);
  return found != j.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

// Indexes without a range check, so `s` must be one of the declared states.
const char *state_name(State s) { return kStateNames[static_cast<int>(s)]; }
std::optional<State> state_named(const std::string &name) { return named<State>(kStateNames, name); }

// The code never rises as the state gets better. A state not named here counts as 0, so a new one
// that should fail a run needs its own case.
int state_code(State s) {
  switch (s) {
    case State::not_judged:
    case State::did_not_end: return 2;
    case State::differs:
    case State::breach:
    case State::xpass: return 1;
    default: return 0;
  }
}

// Narrower than a state_code of 0, which a known fault or a driver not available gives as well.
bool state_right(State s) { return s == State::right || s == State::fixed || s == State::right_with_fix; }

const char *problem_kind_name(ProblemKind k) { return kProblemNames[static_cast<int>(k)]; }
std::optional<ProblemKind> problem_kind_named(const std::string &name) {
  return named<ProblemKind>(kProblemNames, name);
}
const char *no_page_name(NoPage n) { return kNoPageNames[static_cast<int>(n)]; }
std::optional<NoPage> no_page_named(const std::string &name) { return named<NoPage>(kNoPageNames, name); }
const char *retry_kind_name(RetryKind k) { return kRetryNames[static_cast<int>(k)]; }

// The switch has no default, so a compiler that checks switches over enums can point out a kind
// without words; the return after it serves a value outside the list.
std::string problem_text(const Problem &p) {
  switch (p.kind) {
    case ProblemKind::unjudgeable_display:
    case ProblemKind::no_model: return "cannot be judged: " + p.detail;
    case ProblemKind::no_expected_page: return "the expected page cannot be computed: " + p.detail;
    case ProblemKind::setup: return p.detail;
    case ProblemKind::display_failed: return "not run, the display failed: " + p.detail;
    case ProblemKind::not_started: return "could not be started: " + p.detail;
    case ProblemKind::no_page:
      return "no page: " + p.detail + (p.exit.empty() ? "" : " (" + p.exit + ")") +
             (p.diagnostic.empty() ? "" : "; stderr: " + p.diagnostic);
    case ProblemKind::wrong_library:
      return "did not load the library asked for, " + p.asked + "; loaded: " +
             (p.loaded.empty() ? "no liballeg" : p.loaded);
    case ProblemKind::did_not_end: return "did not end after the key: " + p.detail + "; killed";
    case ProblemKind::bad_exit: return "ended with " + p.exit + " after the key";
    case ProblemKind::covered: return "not judged: " + p.detail;
    case ProblemKind::strict_unseen: return "not judged under the strict DirectDraw: " + p.detail;
  }
  return p.detail;
}

// Page, exit and diagnostic are written only when they hold something; problem_from_json reads a
// missing one back as unset or "", so they survive the round trip.
json problem_json(const Problem &p) {
  json j = {{"kind", problem_kind_name(p.kind)}, {"detail", p.detail}};
  if (p.page) j["page"] = no_page_name(*p.page);
  if (!p.exit.empty()) j["exit"] = p.exit;
  if (!p.diagnostic.empty()) j["diagnostic"] = p.diagnostic;
  // The comma keeps both assignments under the one condition. An empty `loaded` is written too,
  // since here it means that none was loaded.
  if (p.kind == ProblemKind::wrong_library) j["asked"] = p.asked, j["loaded"] = p.loaded;
  return j;
}

bool problem_from_json(const json &j, Problem *p) {
  if (!j.is_object()) return false;
  const std::optional<ProblemKind> kind = problem_kind_named(text_of(j, "kind"));
  // Up to here *p is untouched. A page refused further down leaves it partly filled, so a caller
  // may use it only after true.
  if (!kind) return false;
  *p = Problem{};
  p->kind = *kind;
  p->detail = text_of(j, "detail");
  // A record without a page is valid; one whose page is not a known name is refused as a whole.
  if (j.contains("page")) {
    p->page = no_page_named(text_of(j, "page"));
    if (!p->page) return false;
  }
  p->exit = text_of(j, "exit");
  p->diagnostic = text_of(j, "diagnostic");
  p->asked = text_of(j, "asked");
  p->loaded = text_of(j, "loaded");
  return true;
}

std::string retry_text(const Retry &r) {
  // A start's detail is run.sh's whole line, which already names its source; a key's is only the
  // reason and needs the prefix.
  return r.kind == RetryKind::key_again ? "verdict: key: " + r.detail : r.detail;
}

json retry_json(const Retry &r) { return {{"kind", retry_kind_name(r.kind)}, {"why", r.why}, {"detail", r.detail}}; }

// Unlike problem_from_json, this writes *r only once the record is accepted.
bool retry_from_json(const json &j, Retry *r) {
  if (!j.is_object()) return false;
  const std::optional<RetryKind> kind = named<RetryKind>(kRetryNames, text_of(j, "kind"));
  if (!kind) return false;
  *r = Retry{*kind, text_of(j, "why"), text_of(j, "detail")};
  return true;
}

std::optional<Retry> retry_of_line(const std::string &line) {
  // rfind from position 0 can match only at the start of the line, which makes it a test for the
  // prefix.
  if (line.rfind(kRetryPrefix, 0) != 0) return std::nullopt;
  // run.sh says how the start before failed: "TITLE no window after Ns" or
  // "TITLE ended with status S before its window appeared".
  static const Pattern how(R"(^run\.sh: retry: \S+ (no window after|ended with status))");
  std::vector<std::string> m;
  std::string why;
  // "run.sh: retry: blit no window after 20s" gives "no_window". A line with the prefix but other
  // words is still a retry, its `why` left empty.
  if (how.found_in(line, &m)) why = m[1] == "no window after" ? "no_window" : "ended";
  return Retry{RetryKind::start_again, why, line};
}

std::string retries_text(const std::vector<Retry> &retries) {
  int starts = 0, keys = 0;
  // The conditional yields the counter itself, not a copy, so the increment lands in `keys` or
  // `starts`.
  for (const Retry &r : retries) ++(r.kind == RetryKind::key_again ? keys : starts);
  std::string s;
  if (starts) s = std::to_string(starts) + (starts == 1 ? " start" : " starts") + " made again";
  if (keys) s += (s.empty() ? "" : ", ") + std::to_string(keys) + (keys == 1 ? " key" : " keys") + " pressed again";
  return s.empty() ? "none" : s;
}

std::string gfx_mode_failure(const std::string &stderr_text) {
  // The message ends at the first semicolon or line end.
  static const Pattern failed(R"(set_gfx_mode\([^)]*\) failed: ([^;\n]*))");
  std::vector<std::string> m;
  if (!failed.found_in(stderr_text, &m)) return "";
  std::string message = m[1];
  // The carriage return goes first, or it would hide the bracket and the spaces from the tests of
  // the last character: "No driver )\r" becomes "No driver )", then "No driver ", then "No
  // driver".
  message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
  if (!message.empty() && message.back() == ')') message.pop_back();
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

std::string wine_message(const std::string &stderr_text) {
  // For "0024:err:ddraw:lost" the first group is "err:ddraw:lost", which leaves out the thread's
  // number, and the second is "err", which chooses the variable below.
  static const Pattern message(R"(^[0-9a-f]{4,}:((err|warn|fixme):[a-z0-9_]+:.*)$)");
  static const Pattern diagnostic(R"(^[^: ]+:[0-9]+: .*)");
  std::istringstream in(stderr_text);
  std::string error, other;
  // Each match overwrites the one before, so the last of its class stays. The program's own
  // "file:line: " diagnostic ends the search, and what Wine prints after it is not considered.
  for (std::string line; std::getline(in, line);) {
    // getline takes off only the line feed, and a Windows program may end its lines with a
    // carriage return as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> m;
    if (message.matches(line, &m))
      (m[2] == "err" ? error : other) = m[1];
    else if (diagnostic.matches(line))
      break;
  }
  return error.empty() ? other : error;
}
