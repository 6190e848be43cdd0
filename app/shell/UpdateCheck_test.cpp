// The update check on pages fed by the test: the announced version, the comparison with
// the running version, the alert, and pages that must end the check without one.
#include <gtest/gtest.h>

#include "app/shell/UpdateCheck.h"
#include "app/shell/shell_test_fixture.h"

namespace vt::app {
namespace {

class FedPages : public UpdatePageFetcher {
 public:
  explicit FedPages(std::optional<QByteArray> page) : page_(std::move(page)) {}
  std::optional<QByteArray> fetch(const QUrl& address) override {
    asked.push_back(address);
    return page_;
  }
  std::vector<QUrl> asked;

 private:
  std::optional<QByteArray> page_;
};

const QUrl kPage("https://updates.example.invalid/version.html");

class UpdateCheckTest : public vt::app::test::ShellTest {};

TEST_F(UpdateCheckTest, ComparesTheRunningVersionWithThePage) {
  const QByteArray page = "<html><head><title>Version 2.3.5</title></head></html>";
  struct Case { const char* running; const char* title; QStringList buttons; const char* tail; };
  const Case cases[] = {
      {"2.3.4", "An updated version of Vantoral Pro is available!", {"Go to download site", "Ignore"}, ""},
      {"2.3.5", "You are up to date!", {"OK"}, "No update necessary"},
      {"2.4", "No update necessary", {"OK"}, ""},
      {"2.3", "An updated version of Vantoral Pro is available!", {"Go to download site", "Ignore"}, ""},
      {"unknown", "", {"OK"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    FedPages pages(page);
    prompts_->expectAlert(1);
    checkForUpdate(pages, c.running, kPage);
    ASSERT_EQ(pages.asked.size(), 1u);
    EXPECT_EQ(pages.asked[0], kPage);
    ASSERT_EQ(prompts_->records().size(), 1u);
    const auto& alert = prompts_->records().back();
    EXPECT_EQ(alert.title, c.title);
    EXPECT_EQ(alert.buttons, c.buttons);
    EXPECT_EQ(alert.message, QStringLiteral("The latest version is 2.3.5.  Your current version is %1. \n\n%2")
                                 .arg(c.running, c.tail));
    prompts_ = std::make_unique<vt::testing::ScriptedPrompts>();
  }
}

TEST(UpdatePageTest, ReadsTheLastEntryWithTheFirstPatternThatFits) {
  struct Case { QByteArray page; int major, minor, patch; const char* text; };
  const Case cases[] = {
      {"<title>Version 2.3.5</title>", 2, 3, 5, "2.3.5"},
      {"<title>Version 1.0.0 <title>Version 3.1.4", 3, 1, 4, "3.1.4"},
      {"<title>Version 2.3.5 ... <title>Version 2.6", 2, 6, 5, "2.6"},  // the patch stays from before
      {"<title>Version 2.4Beta3", 2, 4, 0, "2.4"},   // "x.y" reads first: the beta is not shown
      {"<title>Version:  7.2.1", 7, 2, 1, "7.2.1"},  // spaces before a number are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.toStdString());
    const auto v = latestVersionInPage(c.page);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->text, c.text);
  }
}

TEST_F(UpdateCheckTest, PagesWithoutAReadableEntryShowNothing) {
  const QByteArray pages[] = {
      "",
      "<html><title>Release notes</title></html>",
      "<title>Version",                                // the entry ends the page
      "<title>Version ",                               // one byte after the word, nothing to read
      "<title>Version 99999999999.1.2",                // a number too large for an int
      "<title>Version 2.99999999999999999999",
      "<title>Version 2.3.5 \xff\xfe",                  // not UTF-8
      QByteArray("<title>Version \0" "2.3.5", 21),      // a zero byte ends the entry
      "<title>Version x.y",
  };
  for (const QByteArray& page : pages) {
    SCOPED_TRACE(page.toStdString());
    EXPECT_FALSE(latestVersionInPage(page).has_value());
    FedPages fed(page);
    checkForUpdate(fed, "2.3.4", kPage);
    EXPECT_EQ(fed.asked.size(), 1u);
  }
  FedPages unreadable(std::nullopt);
  checkForUpdate(unreadable, "2.3.4", kPage);
  EXPECT_TRUE(prompts_->records().empty());
}

TEST_F(UpdateCheckTest, WithoutAVersionPageAddressNothingIsFetched) {
  // This build names no maker's pages: the check ends as for an unreadable page.
  EXPECT_TRUE(versionPageAddress().isEmpty());
  FedPages pages(QByteArray("<title>Version 9.9.9"));
  checkForUpdate(pages, "1.0.0");
  EXPECT_TRUE(pages.asked.empty());
  EXPECT_TRUE(prompts_->records().empty());
}

}  // namespace
}  // namespace vt::app
