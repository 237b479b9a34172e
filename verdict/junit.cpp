/*
 * Turns a list of judged cases into one XML string, built from front to back. A first pass over
 * the cases counts the outcomes, because the totals stand in the opening tags ahead of the cases;
 * a second pass writes each case. Strings supplied by the caller go through xml and times through
 * seconds, so new fields should do the same to keep the document well formed.
 */
#include "junit.h"

#include <cstdio>

namespace {

// Text for an XML attribute or element: the five characters escaped, and
// the control characters XML 1.0 cannot hold left out.
std::string xml(const std::string &s) {
  std::string out;
  for (char c : s) {
    // Where char is signed, bytes of UTF-8 text from 0x80 up are negative and would pass for
    // control characters; the cast keeps them.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Three decimals, so 1.5 gives 1.500; a negative time is written as 0.000.
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0 : s);
  return text;
}

}  // namespace

std::string junit_xml(const std::string &suite, const std::vector<JunitCase> &cases, const RunInfo &run,
                      const std::string &library) {
  int failures = 0, errors = 0, skipped = 0;
  for (const JunitCase &c : cases) {
    // A comparison adds 1 or 0. Passed cases have no counter and show only in the total.
    failures += c.outcome == JunitCase::Outcome::failed;
    errors += c.outcome == JunitCase::Outcome::error;
    skipped += c.outcome == JunitCase::Outcome::skipped;
  }
  // Shared by both outer elements; the skipped count is added to the inner one alone.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
  // The schema's timestamp is a date and time without a zone: UTC, as said.
  std::string timestamp = run.started;
  // The emptiness test comes first because back() on an empty string is undefined. The started
  // property below keeps the Z.
  if (!timestamp.empty() && timestamp.back() == 'Z') timestamp.pop_back();
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + xml(suite) + "\"" + counts +
                  " time=\"" + seconds(run.seconds) + "\">\n";
  s += "  <testsuite name=\"" + xml(suite) + "\"" + counts + " skipped=\"" + std::to_string(skipped) +
       "\" time=\"" + seconds(run.seconds) + "\" timestamp=\"" + xml(timestamp) + "\" hostname=\"" +
       xml(run.host.empty() ? "unknown" : run.host) + "\">\n";
  s += "    <properties>\n      <property name=\"started\" value=\"" + xml(run.started) + "\"/>\n";
  // With no commit known, the reason takes its place and no dirty property is written.
  if (run.commit.empty())
    s += "      <property name=\"commit\" value=\"unknown: " + xml(run.commit_unknown) + "\"/>\n";
  else
    s += "      <property name=\"commit\" value=\"" + xml(run.commit) + "\"/>\n      <property name=\"dirty\" value=\"" +
         (run.dirty ? "true" : "false") + "\"/>\n";
  if (!library.empty()) s += "      <property name=\"library\" value=\"" + xml(library) + "\"/>\n";
  s += "    </properties>\n";
  for (const JunitCase &c : cases) {
    s += "    <testcase name=\"" + xml(c.name) + "\" classname=\"" + xml(suite) + "\" time=\"" + seconds(c.seconds) +
         "\"";
    // A passed case has no element of its own, which the null pointer stands for below.
    const char *element = c.outcome == JunitCase::Outcome::failed    ? "failure"
                          : c.outcome == JunitCase::Outcome::error   ? "error"
                          : c.outcome == JunitCase::Outcome::skipped ? "skipped"
                                                                     : nullptr;
    // Passed and silent: the tag closes itself, and the continue skips the closing tag at the end
    // of the loop.
    if (!element && c.output.empty()) {
      s += "/>\n";
      continue;
    }
    s += ">\n";
    if (element) {
      // XML parsers turn a line break inside an attribute into a space, so text of several lines
      // belongs in details.
      s += "      <" + std::string(element) + " message=\"" + xml(c.message) + "\"";
      // Comparing with a std::string compares the characters, not the pointers. A failure gets the
      // type "differs", an error "not judged", and a skipped case none.
      if (c.outcome != JunitCase::Outcome::skipped) s += " type=\"" + std::string(element == std::string("failure") ? "differs" : "not judged") + "\"";
      s += c.details.empty() ? "/>\n" : ">" + xml(c.details) + "</" + element + ">\n";
    }
    // Written for any outcome, so a passed case that printed something keeps its output.
    if (!c.output.empty()) s += "      <system-out>" + xml(c.output) + "</system-out>\n";
    s += "    </testcase>\n";
  }
  s += "  </testsuite>\n</testsuites>\n";
  return s;
}
