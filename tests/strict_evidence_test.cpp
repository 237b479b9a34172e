// The strict DirectDraw's log as the verdict judges it: a run is seen
// through only when the proxy says it was loaded, gives its counts, and
// failed at nothing; what it found is worded from its fields.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strict_evidence.h"

namespace {

namespace fs = std::filesystem;

const char *const kLoaded =
    R"({"event":"loaded","mode":"record","bits":64,"builtin":"C:\\windows\\system32\\ddraw.dll","lose":null,"pid":7})";
const char *const kCounts =
    R"({"event":"counts","locks":3,"unlocks":3,"copies":3,"breaches":0,"touched_locks":0,"losses":0,"restores":0})";
const char *const kHeldAtSleep =
    R"({"event":"held","when":"sleep","surface":{"id":2,"width":224,"height":56,"bits":32,"kind":"video"},)"
    R"("lock":{"n":4,"locked_at":[]},"at":[]})";

struct LogCase {
  const char *name;
  std::vector<std::string> lines;
  bool seen;
  const char *failure;  // a part of the failure's words, or nullptr for none
  const char *held;     // a part of the held lock's words, or nullptr for none
};

const LogCase kCases[] = {
    {"whole_run", {kLoaded, kCounts}, true, nullptr, nullptr},
    {"not_loaded", {kCounts}, false, nullptr, nullptr},
    {"cut_short", {kLoaded}, false, nullptr, nullptr},
    {"copy_failed",
     {kLoaded, R"({"event":"error","what":"copy","value":"VirtualAlloc","code":8})", kCounts},
     false, "copy (VirtualAlloc, code 8)", nullptr},
    {"sleep_not_watched",
     {kLoaded, R"({"event":"error","what":"waits: Sleep","value":"not imported","code":0})",
      R"({"event":"error","what":"copy","value":"VirtualAlloc","code":8})", kCounts},
     false, "waits: Sleep (not imported, code 0) and 1 more", nullptr},
    {"line_no_event", {kLoaded, R"({"event":"surprise"})", kCounts}, false, "1 lines that are no event", nullptr},
    {"held_at_sleep", {kLoaded, kHeldAtSleep, kCounts}, true, nullptr,
     "the video surface 224x56 still locked while its thread sleeps"},
};

void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class StrictEvidenceOfLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(StrictEvidenceOfLog, SeenThroughOnlyWhenWhole) {
  const LogCase &c = GetParam();
  const fs::path path = fs::temp_directory_path() / (std::string("strict_evidence_test-") + c.name + ".jsonl");
  {
    std::ofstream out(path);
    for (const std::string &line : c.lines) out << line << "\n";
  }
  const StrictEvidence e = read_strict_evidence("record", path.string(), {}, 5000);
  fs::remove(path);
  EXPECT_EQ(e.seen(), c.seen);
  if (c.failure) {
    EXPECT_NE(e.failure.find(c.failure), std::string::npos) << e.failure;
  } else {
    EXPECT_EQ(e.failure, "");
  }
  EXPECT_EQ(e.breached(), c.held != nullptr);
  if (c.held) {
    ASSERT_EQ(e.held.size(), 1u);
    EXPECT_NE(strict_held_text(e.held[0]).find(c.held), std::string::npos) << strict_held_text(e.held[0]);
  }
  EXPECT_EQ(strict_json(e).at("failure").is_null(), c.failure == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Logs, StrictEvidenceOfLog, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogCase> &info) { return info.param.name; });

}  // namespace
