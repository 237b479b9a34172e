// Regular expressions behind Pattern (lib/run/pattern.h): the whole text or
// a part of it, and the groups as std::regex gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern.h"

namespace {

using Groups = std::vector<std::string>;

TEST(Pattern, MatchesTheWholeTextOrFindsAPartWithItsGroups) {
  const Pattern p("([a-z]+)=([0-9]+)");
  Groups g;
  EXPECT_TRUE(p.matches("ab=12", &g));
  EXPECT_EQ(g, (Groups{"ab=12", "ab", "12"}));
  EXPECT_FALSE(p.matches("x ab=12"));
  EXPECT_TRUE(p.found_in("x ab=12 cd=3", &g));
  EXPECT_EQ(g, (Groups{"ab=12", "ab", "12"}));
  EXPECT_FALSE(p.found_in("AB=12", &g));
  EXPECT_EQ(g, (Groups{"ab=12", "ab", "12"})) << "a text that does not match leaves the groups";
}

TEST(Pattern, AGroupThatTookNoPartIsEmpty) {
  Groups g;
  EXPECT_TRUE(Pattern("a(b)?(c)").matches("ac", &g));
  EXPECT_EQ(g, (Groups{"ac", "", "c"}));
}

TEST(Pattern, IsEcmaScriptAsStdRegexHasIt) {
  const Pattern p(R"(^\s+([0-9a-fA-F]{8})\s)");
  Groups g;
  EXPECT_TRUE(p.found_in("  0000002a winedbg", &g));
  EXPECT_EQ(g.at(1), "0000002a");
  EXPECT_FALSE(p.found_in("0000002a winedbg"));
}

}  // namespace
