/*
 * Reads a CTest run into a list of TestOutcome: first the JUnit XML, through a small strict
 * parser, then, if a console log is named, the finer status words from its lines. CTestXml walks
 * the text once with p_ as its cursor, which the helper methods move on as they accept characters,
 * and it stops with a message at the first thing it does not know. The log is matched to the tests
 * by name, so it can only refine tests the XML has already listed.
 */
#include "ctest_results.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

bool read_file(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// The XML CTest writes (cmXMLWriter): a declaration, elements with
// attributes in double quotes, text, and the escapes &lt; &gt; &amp; &quot;
// and character references.  Nothing else is taken.
class CTestXml {
 public:
  explicit CTestXml(const std::string &text) : s_(text) {}

  // open holds the names of the elements not yet closed, innermost last, and test points at the
  // testcase being filled. At the end of the text open must be empty and a root must have been
  // seen, which is how a file cut short is told from a whole one. On failure, tests keeps what was
  // read so far.
  bool read(std::vector<TestOutcome> *tests, std::string *error) {
    std::vector<std::string> open;
    TestOutcome *test = nullptr;
    bool in_output = false, root_seen = false;
    while (p_ < s_.size()) {
      if (s_.compare(p_, 5, "<?xml") == 0) {
        const size_t end = s_.find("?>", p_);
        if (end == std::string::npos) return fail("a declaration without its end", error);
        p_ = end + 2;
      } else if (s_.compare(p_, 2, "</") == 0) {
        p_ += 2;
        const std::string name = word();
        skip_space();
        if (name.empty() || !eat('>')) return fail("a closing tag that is not one", error);
        if (open.empty() || open.back() != name) return fail("</" + name + "> closes nothing open", error);
        open.pop_back();
        if (name == "system-out") in_output = false;
        if (name == "testcase") test = nullptr;
      } else if (s_[p_] == '<') {
        ++p_;
        const std::string name = word();
        if (name.empty()) return fail("something CTest does not write at byte " + std::to_string(p_), error);
        std::map<std::string, std::string> attributes;
        bool closed = false;
        for (;;) {
          skip_space();
          if (eat('>')) break;
          if (s_.compare(p_, 2, "/>") == 0) { p_ += 2; closed = true; break; }
          const std::string key = word();
          std::string value;
          if (key.empty() || !eat('=') || !quoted(&value))
            return fail("<" + name + ">: an attribute that is not one at byte " + std::to_string(p_), error);
          attributes[key] = value;
        }
        if (open.empty()) {
          // open is empty only outside the root, so a second top-level element is refused even if
          // it is a testsuite.
          if (name != "testsuite" || root_seen) return fail("not a JUnit file: its root is <" + name + ">", error);
          root_seen = true;
        }
        if (name == "testcase" && open.size() == 1) {
          tests->emplace_back();
          // Adding to the vector may move its elements, so the pointer is taken anew after each
          // emplace_back.
          test = &tests->back();
          // A missing attribute reads as an empty string through operator[]: no name or no status
          // is refused, no time counts as 0 seconds.
          test->name = attributes["name"];
          test->seconds = std::atof(attributes["time"].c_str());
          const std::string &status = attributes["status"];
          if (test->name.empty()) return fail("a test without a name", error);
          if (status == "run") {
            test->kind = TestOutcome::kPassed, test->status = "Passed";
          } else if (status == "fail") {
            test->kind = TestOutcome::kFailed, test->status = "Failed";
          } else if (status == "disabled") {
            test->kind = TestOutcome::kSkipped, test->status = "Not Run (Disabled)";
          } else if (status == "notrun") {
            // Counts as failed unless a skipped element inside it gives a reason starting with
            // SKIP_.
            test->kind = TestOutcome::kFailed, test->status = "Not Run";
          } else {
            return fail(test->name + ": a status CTest does not write: " + status, error);
          }
        } else if (test && name == "skipped") {
          test->not_run_why = attributes["message"];
          // A test that asked to be skipped (SKIP_RETURN_CODE,
          // SKIP_REGULAR_EXPRESSION) is not a failure; one that could not
          // be run is.
          if (test->not_run_why.rfind("SKIP_", 0) == 0) test->kind = TestOutcome::kSkipped, test->status = "Skipped";
        } else if (test && name == "system-out" && !closed) {
          // A self-closed element has no closing tag to clear this flag, hence the !closed above.
          in_output = true;
        }
        if (!closed) open.push_back(name);
      } else {
        // Without another '<', end is npos and substr stops at the end of the text.
        const size_t end = s_.find('<', p_);
        std::string text;
        if (!unescape(s_.substr(p_, end - p_), &text)) return fail("an escape CTest does not write", error);
        if (in_output) test->output += text;
        p_ = end == std::string::npos ? s_.size() : end;
      }
    }
    if (!root_seen) return fail("not a JUnit file: no <testsuite>", error);
    if (!open.empty()) return fail("cut short: <" + open.back() + "> is not closed", error);
    return true;
  }

 private:
  static bool fail(const std::string &why, std::string *error) { return *error = why, false; }
  void skip_space() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  bool eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  // Gives an empty string, without moving p_, when no name starts here; the callers take that as
  // an error.
  std::string word() {
    const size_t start = p_;
    while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '-' || s_[p_] == '_'))
      ++p_;
    return s_.substr(start, p_ - start);
  }
  // The closing quote is looked for before the escapes are decoded, so an escaped quote in the
  // value does not end it.
  bool quoted(std::string *value) {
    if (!eat('"')) return false;
    const size_t end = s_.find('"', p_);
    if (end == std::string::npos || !unescape(s_.substr(p_, end - p_), value)) return false;
    p_ = end + 1;
    return true;
  }
  // c must be at most 0x10FFFF, which unescape checks. For example 0xE9 gives 0xC0 | 3 = 0xC3,
  // then 0x80 | 0x29 = 0xA9.
  static void put_utf8(unsigned long c, std::string *out) {
    if (c < 0x80) {
      *out += char(c);
    } else if (c < 0x800) {
      *out += char(0xC0 | (c >> 6)), *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += char(0xE0 | (c >> 12)), *out += char(0x80 | ((c >> 6) & 0x3F)), *out += char(0x80 | (c & 0x3F));
    } else {
      *out += char(0xF0 | (c >> 18)), *out += char(0x80 | ((c >> 12) & 0x3F));
      *out += char(0x80 | ((c >> 6) & 0x3F)), *out += char(0x80 | (c & 0x3F));
    }
  }
  static bool unescape(const std::string &in, std::string *out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '&') {
        *out += in[i];
        continue;
      }
      const size_t end = in.find(';', i);
      if (end == std::string::npos) return false;
      const std::string name = in.substr(i + 1, end - i - 1);
      if (name == "lt") *out += '<';
      else if (name == "gt") *out += '>';
      else if (name == "amp") *out += '&';
      else if (name == "quot") *out += '"';
      else if (name == "apos") *out += '\'';
      else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        char *stop = nullptr;
        const unsigned long c = std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
        // Rejects trailing characters, as in "12z", and a number without digits, which strtoul
        // turns into 0.
        if (*stop || c == 0 || c > 0x10FFFF) return false;
        put_utf8(c, out);
      } else {
        return false;
      }
      // Leaves i on the ';', and the loop's ++i steps past it.
      i = end;
    }
    return true;
  }

  const std::string &s_;
  size_t p_ = 0;
};

// CTest's log of a run gives each test's status on the line that ends it:
//   " 12/563 Test  #40: matrix_good_x11-24 ........***Timeout 900.02 sec"
// The name is followed by a blank and dots; the longest name of the run
// that the line starts with is the test's.
void take_console_statuses(const std::string &log, std::vector<TestOutcome> *tests) {
  static const std::regex line_re(R"(^\s*\d+/\d+ Test\s+#\d+: (.*?)\s+[0-9.]+ sec\s*$)");
  std::vector<TestOutcome *> by_length;
  for (TestOutcome &t : *tests) by_length.push_back(&t);
  // Longest first: the line of a test "draw twice" also starts with "draw " and must not go to a
  // test "draw".
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const TestOutcome *a, const TestOutcome *b) { return a->name.size() > b->name.size(); });
  std::istringstream in(log);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!std::regex_match(line, m, line_re)) continue;
    // For the sample line above the function this is "matrix_good_x11-24 ........***Timeout";
    // cutting the name, dots and stars below leaves "Timeout".
    const std::string rest = m[1];
    for (TestOutcome *t : by_length) {
      if (rest.compare(0, t->name.size(), t->name) != 0 || rest.size() <= t->name.size() ||
          rest[t->name.size()] != ' ')
        continue;
      size_t at = rest.find_first_not_of(" .", t->name.size());
      if (at == std::string::npos) break;
      std::string status = rest.substr(at);
      if (status.rfind("***", 0) == 0) status.erase(0, 3);
      t->status = status;
      // Any word not listed here, such as "Timeout" or "Not Run", is a failure, and the kind taken
      // from the XML is overwritten.
      if (status == "Passed") t->kind = TestOutcome::kPassed;
      else if (status == "Skipped" || status == "Not Run (Disabled)") t->kind = TestOutcome::kSkipped;
      else t->kind = TestOutcome::kFailed;
      break;
    }
  }
}

}  // namespace

// A status from the log replaces the XML's; a test without a matching line keeps its own. The list
// is emptied first, and may be partly filled when the result is false.
bool read_ctest_run(const std::string &junit_file, const std::string &console_log,
                    std::vector<TestOutcome> *tests, std::string *error) {
  std::string text;
  tests->clear();
  if (!read_file(junit_file, &text)) return *error = junit_file + ": cannot read", false;
  std::string why;
  if (!CTestXml(text).read(tests, &why)) return *error = junit_file + ": " + why, false;
  if (!console_log.empty()) {
    std::string log;
    if (!read_file(console_log, &log)) return *error = console_log + ": cannot read", false;
    take_console_statuses(log, tests);
  }
  return true;
}
