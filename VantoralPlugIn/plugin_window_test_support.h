// Set-up shared by the plug-in's window tests: a session merged through the real window, and
// reading its controls and stored settings.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "app/shell/HistoLumView.h"
#include "app/shell/window_checks.h"
#include "VantoralPlugIn/plugin_rules.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "testing/scripted_prompts.h"

namespace vt::plugin::test_support {

// Answers the next merge options dialog with alignment turned off, then Merge.
inline void expectMergeWithoutAlignment(vt::testing::ScriptedPrompts& prompts) {
  prompts.expectModal([](vt::platform::WindowController& wc) {
    wc.window()->findChild<QCheckBox*>("chkAlign")->click();
    wc.window()->findChild<QPushButton*>("btnMerge")->click();
  });
}

// Starts the edit session and waits for its first preview and the end of the preprocessing;
// fails the test when the merge counted an error or left the settings disabled.
inline void beginAndWaitForPreview(VantoralEditPlugIn& session) {
  session.beginEditSession();
  test_wait::serveMainThreadUntil([&] { return session.tonemappedImageData().has_value() || session.cntError() != 0; });
  session.waitForPreprocessing();
  ASSERT_EQ(session.cntError(), 0);
  ASSERT_TRUE(session.settingsEnabled());
}

// The window's child of that name; a test failure names it when it is missing.
template <class T>
T* namedChild(QWidget* window, const char* name) {
  T* c = window->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// The stored value of slot `slot` of a method's settings.
inline float storedSetting(const VantoralEditPlugIn& session, int method, int slot) {
  const QByteArray block = session.settingValuesDico().at(methodKey(method));
  float f;
  std::memcpy(&f, block.constData() + 4 * slot, 4);
  return f;
}

// The shown histogram of `method` covers its whole row and its drawn lines reach across it.
inline void expectHistogramAcrossItsRow(QWidget* window, int method) {
  auto* view = namedChild<vt::app::HistoLumView>(window, QStringLiteral("histView%1").arg(method).toLatin1().constData());
  auto* row = namedChild<QWidget>(window, "histViews");
  if (!view || !row) return;
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->isVisibleTo(window)) << method;
  EXPECT_EQ(view->geometry(), row->rect()) << method;
  const std::vector<QLineF>& lines = view->curHistoPath();
  ASSERT_FALSE(lines.empty()) << method;
  qreal farthest = 0;
  for (const QLineF& line : lines) farthest = std::max({farthest, line.x1(), line.x2()});
  EXPECT_EQ(farthest, view->width() - 1) << method;
}

// What covers what in the window as it stands: visible controls that overlap a sibling (the
// picture's scroll view included) or reach outside their container.
inline QStringList coveredControls(QWidget* window) {
  QCoreApplication::processEvents();
  QStringList out;
  for (const QString& p : vt::app::checks::problemsOf(window))
    if (p.contains(QLatin1String(" overlaps ")) || p.contains(QLatin1String(" reaches outside "))) out << p;
  return out;
}

}  // namespace vt::plugin::test_support
