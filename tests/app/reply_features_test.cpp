#include "app/reply_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bad patterns: all of them after a load; after edits only the new ones,
// once, when the next message builds the matcher.
TEST(ReplyFeatures, BadPatternsReportedOncePerLoadAndEdit) {
  app::Settings settings;
  settings.match_mode = app::MatchMode::kRegex;
  std::vector<std::string> reports;
  app::ReplyFeatures features(settings, [&](const std::string& line) { reports.push_back(line); });
  app::ReplyTable table;
  table.SetCell(0, 3, "(a");
  table.SetCell(0, 4, "b+");
  table.SetCell(1, 4, "B");
  features.TableChanged(table, true);
  const std::string row3 = "pattern in row 3: missing ): (a; the row never matches";
  const std::string row5 = "pattern in row 5: missing ]: [x; the row never matches";
  EXPECT_EQ(reports, (std::vector<std::string>{row3}));

  table.SetCell(0, 5, "[x");
  table.SetCell(0, 6, "b");
  table.SetCell(1, 6, "newer");
  features.TableChanged(table, false);
  EXPECT_EQ(reports.size(), 1u);  // nothing built yet
  app::RuleExtras extras = features.Extras(table);
  EXPECT_EQ(reports, (std::vector<std::string>{row3, row5}));
  EXPECT_EQ(app::ReplyFor(table, "b", extras.matcher), "newer");
  features.Extras(table);
  EXPECT_EQ(reports.size(), 2u);

  features.TableChanged(table, true);
  EXPECT_EQ(reports, (std::vector<std::string>{row3, row5, row3, row5}));
}

// Nothing asked for: the rules get no matcher, lists or templates.
TEST(ReplyFeatures, OffByDefault) {
  std::vector<std::string> reports;
  app::ReplyFeatures features(app::Settings{},
                              [&](const std::string& line) { reports.push_back(line); });
  app::ReplyTable table;
  features.TableChanged(table, true);
  const app::RuleExtras extras = features.Extras(table);
  EXPECT_EQ(extras.matcher, nullptr);
  EXPECT_EQ(extras.senders, nullptr);
  EXPECT_FALSE(extras.templates);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
