/*
 * Checks that localized() returns its key unchanged until a translator installed on the
 * application supplies a text for it.
 */
#include "platform/localized.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

namespace vt::platform {
namespace {

TEST(Localized, AnUntranslatedTextStandsForItself) {
  EXPECT_EQ(localized("CPUs  (from %d available)"), "CPUs  (from %d available)");
  EXPECT_EQ(localized("%d MegaPixels."), "%d MegaPixels.");
  EXPECT_EQ(localized(""), "");
  // Non-ASCII keys must survive the trip through UTF-8 and back.
  EXPECT_EQ(localized("Fermer « l’image »"), "Fermer « l’image »");
}

TEST(Localized, AnInstalledTranslationIsUsed) {
  class French : public QTranslator {
   public:
    QString translate(const char* context, const char* source, const char*, int) const override {
      if (QByteArray(context) == "Localizable" && QByteArray(source) == "Untitled") return "Sans titre";
      // A null string means no translation, so "Error" falls back to its key.
      return {};
    }
    // With no file loaded, the base class would report itself empty.
    bool isEmpty() const override { return false; }
  } french;
  QCoreApplication::installTranslator(&french);
  EXPECT_EQ(localized("Untitled"), "Sans titre");
  EXPECT_EQ(localized("Error"), "Error");
  QCoreApplication::removeTranslator(&french);
  EXPECT_EQ(localized("Untitled"), "Untitled");
}

}  // namespace
}  // namespace vt::platform
