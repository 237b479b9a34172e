/*
 * Boils the test outcomes of several CTest runs down to a text summary with one line per failure.
 * gather_runs folds the runs into one record per test name and has what_failed pick the line that
 * explains each failed outcome; print_summary then only formats those records, so gathering comes
 * first. The list of what was left out takes a separate path, from the legs table straight to
 * print_summary.
 */
#include "stress_summary.h"

#include "text.h"

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace {

// A line for one line of the summary: at most 300 bytes, never cut inside a
// UTF-8 sequence.
std::string shortened(const std::string &s) {
  const size_t most = 300;
  if (s.size() <= most) return s;
  // s[cut] is the first byte dropped, so a continuation byte there means the cut would split a
  // character. With a three-byte character at 299 to 301, the loop steps back from 300 to its lead
  // byte at 299 and drops it whole.
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "...";
}

bool googletest_failure(const std::string &line) {
  // The pattern must match the whole line, as "a.cpp:12: Failure" does; static, so that it is
  // compiled once and not for every line of output.
  static const std::regex re(R"(^(.+:\d+|unknown file): Failure$)");
  return std::regex_match(line, re);
}

bool shell_failure(const std::string &line) {
  return line.rfind("FAIL: ", 0) == 0 || line.rfind("FAILED: ", 0) == 0;
}

std::string plural(int n, const std::string &one, const std::string &many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Looks for the first line that reads as a failure and, as a fallback, the last line that is not
// blank; CTest's status then decides which is used and what goes before it.
std::string what_failed(const TestOutcome &test) {
  std::vector<std::string> lines;
  std::istringstream in(test.output);
  for (std::string line; std::getline(in, line);) {
    // A carriage return left at the end would keep googletest_failure from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::string said, last;
  for (size_t i = 0; i < lines.size() && said.empty(); ++i) {
    if (googletest_failure(lines[i])) {
      // The line after it, and the one after that while a line ends in ':'
      // ("Expected equality of these values:" and the first of them).
      said = lines[i];
      // Takes three more lines at most and stops at a blank one, which also keeps said.back() on
      // text just added. "a.cpp:9: Failure", "Expected equality of these values:", "  x" gives
      // "a.cpp:9: Failure Expected equality of these values: x".
      for (size_t j = i + 1; j < lines.size() && j <= i + 3 && !trimmed(lines[j]).empty(); ++j) {
        said += " " + trimmed(lines[j]);
        if (said.back() != ':') break;
      }
    } else if (shell_failure(lines[i])) {
      said = lines[i];
    }
  }
  for (auto l = lines.rbegin(); l != lines.rend() && last.empty(); ++l) last = trimmed(*l);

  if (test.status.rfind("Not Run", 0) == 0)
    return shortened(test.status + ": " + (test.not_run_why.empty() ? last : test.not_run_why));
  if (test.status == "Failed") return shortened(!said.empty() ? said : !last.empty() ? last : "Failed, with no output");
  // Timeout, Exception: ..., a failed regular expression: CTest's word first.
  std::string head = test.status;
  // Adding 0.5 before the cast rounds to the nearest second: 59.6 gives 60.
  if (head == "Timeout") head += " after " + std::to_string(static_cast<long>(test.seconds + 0.5)) + " s";
  if (!said.empty()) return shortened(head + "; " + said);
  if (!last.empty()) return shortened(head + "; the last line: " + last);
  return shortened(head + ", with no output");
}

std::vector<TestRecord> gather_runs(const std::vector<std::vector<TestOutcome>> &runs) {
  std::vector<TestRecord> records;
  // Holds positions, not pointers, because records may move its elements as it grows. Records stay
  // in the order in which their names first appear.
  std::map<std::string, size_t> index;
  for (size_t r = 0; r < runs.size(); ++r) {
    for (const TestOutcome &t : runs[r]) {
      auto found = index.find(t.name);
      if (found == index.end()) {
        found = index.emplace(t.name, records.size()).first;
        records.emplace_back();
        records.back().name = t.name;
      }
      TestRecord &record = records[found->second];
      ++record.runs;
      if (t.kind == TestOutcome::kSkipped) ++record.skipped;
      if (t.kind == TestOutcome::kFailed) record.failures.push_back({static_cast<int>(r) + 1, what_failed(t)});
    }
  }
  return records;
}

std::vector<LeftOut> left_out_of_suite(const std::vector<Leg> &legs) {
  std::vector<LeftOut> out;
  for (const Leg &leg : legs)
    if (!leg.asserted) out.push_back({"matrix leg " + leg.name, leg.reported_why});
  return out;
}

void print_summary(std::ostream &out, const std::vector<TestRecord> &tests, int runs,
                   const std::vector<LeftOut> &left_out) {
  // These point into tests, which must stay unchanged while they are in use.
  std::vector<const TestRecord *> failed;
  int failures = 0, test_runs = 0;
  std::vector<std::string> skipped;
  for (const TestRecord &t : tests) {
    test_runs += t.runs;
    failures += static_cast<int>(t.failures.size());
    if (!t.failures.empty()) failed.push_back(&t);
    if (t.skipped) skipped.push_back(t.name + " (" + std::to_string(t.skipped) + " of " + std::to_string(t.runs) + ")");
  }
  std::stable_sort(failed.begin(), failed.end(), [](const TestRecord *a, const TestRecord *b) {
    // Compares the shares by cross-multiplying, without division: 2 of 3 goes before 3 of 10,
    // since 2 * 10 > 3 * 3. Equal shares keep the order of the records.
    return a->failures.size() * b->runs > b->failures.size() * a->runs;  // the larger share first
  });
  if (!failed.empty()) {
    out << "failed (in how many of the runs that ran it), and the first line of each failure:\n";
    for (const TestRecord *t : failed) {
      out << "  " << t->name << ": " << t->failures.size() << " of " << t->runs << "\n";
      for (const Failure &f : t->failures) out << "    run " << f.run << ": " << f.line << "\n";
    }
  }
  if (!skipped.empty()) {
    out << "skipped by CTest (in how many of the runs):";
    for (const std::string &s : skipped) out << " " << s;
    out << "\n";
  }
  out << "left out of the suite for a known fault of the library: " << left_out.size() << "\n";
  for (const LeftOut &l : left_out) out << "  " << l.what << ": " << l.why << "\n";
  out << plural(runs, "run", "runs") << " of " << plural(static_cast<int>(tests.size()), "test", "tests") << ": ";
  if (failed.empty()) {
    out << "no failure";
  } else {
    out << plural(static_cast<int>(failed.size()), "test", "tests") << " failed ("
        << plural(failures, "failure", "failures") << " in " << test_runs << " runs of a test)";
  }
  out << "; " << left_out.size() << " left out for a known fault of the library\n";
}

// Replacing '/' among the rest keeps the name a single path component: "Suite/Case.0" becomes
// "Suite_Case.0".
std::string output_file_name(const std::string &test) {
  std::string name = test;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return name;
}
