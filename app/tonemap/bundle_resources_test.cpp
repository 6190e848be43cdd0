// Every picture and page the workspace names resolves from the resources folder of the
// build and loads; a missing name resolves to nothing.
#include "app/tonemap/bundle_resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

namespace vt::app::tonemap {
namespace {

TEST(BundleResources, EveryPictureAndPageResolves) {
  ASSERT_EQ(bundlePictureNames().size(), 19);
  for (const QString& name : bundlePictureNames()) {
    const QString path = bundlePicturePath(name);
    ASSERT_FALSE(path.isEmpty()) << name.toStdString();
    EXPECT_FALSE(QImage(path).isNull()) << name.toStdString();
  }
  // The two states of each disclosure picture differ.
  EXPECT_NE(QImage(bundlePicturePath("ShowMore")), QImage(bundlePicturePath("HideMore")));
  EXPECT_NE(QImage(bundlePicturePath("ShowMore")), QImage(bundlePicturePath("ShowMore_small")));
  const QString page = selectionHelpPagePath();
  ASSERT_FALSE(page.isEmpty());
  QFile f(page);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray html = f.readAll();
  EXPECT_TRUE(html.contains("<img src=\"step1_outline.png\""));
  EXPECT_FALSE(bundleResourcePath("step1_outline", "png", "selection_mode_help").isEmpty());
}

TEST(BundleResources, MissingNamesResolveToNothing) {
  EXPECT_TRUE(bundlePicturePath("NoSuchPicture").isEmpty());
  EXPECT_TRUE(bundlePicturePath("").isEmpty());
  EXPECT_TRUE(bundlePicturePath("../images/undo22").isEmpty());
  EXPECT_TRUE(bundleResourcePath("step1", "html", "../selection_mode_help").isEmpty());
}

}  // namespace
}  // namespace vt::app::tonemap
