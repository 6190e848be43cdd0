// The reasons a photo is refused for, and what each road that meets one says: the table the
// road tests of refusals (every program's road, and the waiting client's) walk through.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"

namespace vt::app::test {

using vt::testing::TiffExtras;

// An alert as a road shows it: its message and the text below it.
struct Said {
  QString message;
  QString informative;
};

// A refused photo and what each road that meets it says; an empty text: the road does not
// meet it (or reads the photo).
struct Refused {
  std::string name;    // the photo the user chose
  std::function<bool(const std::string& path)> write;
  QString reason;      // the one wording, without a closing full stop
  bool first = true;   // the photo comes first in its set, else after the good one
  std::string tessaline;  // the merge tool's line
  Said bracketed;         // "Load Bracketed Photos"
  QString batchLine;      // the bracketed batch's line
  QString singleLine;     // the single-photo batch's line
  Said opened;            // File > Open and "Open Single File" (the last alert)
  QString toneMapped;     // the alert of Tone Mapping on the opened photo
  QString plugIn;         // the plug-in's alert
};

inline bool writeLayout(const std::string& path, const vt::testing::TiffLayoutCase& c, int w, int h) {
  return vt::testing::write_tiff_fixture(path, vt::testing::tiff_layout_page(c, w, h));
}

// An RGB photo of w x h of `bits` bits (mid grey), as every road reads it.
inline bool writePhoto(const std::string& path, int w, int h, int bits = 8) {
  vt::testing::TiffPage page = vt::testing::tiff_page(w, h, 3, bits);
  page.pixels.assign(static_cast<std::size_t>(w) * h * 3 * (bits / 8), 90);
  return vt::testing::write_tiff_fixture(path, page);
}

inline std::vector<Refused> refusedPhotos() {
  const QString q;
  // A reason as the sentence below an alert's message.
  const auto sentence = [](QString reason) {
    reason[0] = reason[0].toUpper();
    return reason + QLatin1Char('.');
  };
  // The roads' openings around a reason.
  const auto tessaline = [](const std::string& name, const QString& reason) {
    return "Could not load file: " + name + " (" + reason.toStdString() + ")\n";
  };
  const auto readAlert = [&](const std::string& name, const QString& reason) {
    return Said{QStringLiteral("Could not read %1\r\n\r\n").arg(QString::fromStdString(name)), sentence(reason)};
  };
  const auto loadLine = [](const std::string& name, const QString& reason) {
    return QStringLiteral("## Error - Could not load file %1 - %2\r\n").arg(QString::fromStdString(name), reason);
  };
  const auto singleLine = [](const std::string& name, const QString& reason) {
    return QStringLiteral("## Could not load %1 - %2\r\n").arg(QString::fromStdString(name), reason);
  };
  const auto openAlert = [&](const std::string& name, const QString& reason) {
    return Said{QStringLiteral("Could not open %1.").arg(QString::fromStdString(name)), sentence(reason)};
  };
  const auto unread = [](const std::string& name, const QString& reason) {
    return QStringLiteral("Error while loading - %1 could not be read: %2 - error code: -4")
        .arg(QString::fromStdString(name), reason);
  };
  const auto notEightOrSixteen = [](const std::string& name, const QString& reason) {
    return QStringLiteral("Error while loading - %1 is neither an 8-bit nor a 16-bit image (%2) - error code: -2")
        .arg(QString::fromStdString(name), reason);
  };
  // A photo every road refuses for its layout, in the decoder's words.
  const auto everywhere = [&](const std::string& name, std::function<bool(const std::string&)> write, const QString& reason) {
    return Refused{name,  write, reason, true, tessaline(name, reason), readAlert(name, reason), loadLine(name, reason),
                   singleLine(name, reason), openAlert(name, reason), q, unread(name, reason)};
  };
  const QString cmyk = QStringLiteral("TIFF in CMYK colour not supported: only RGB and grey photos are read");
  const QString luv = QStringLiteral("TIFF in LogLuv colour not supported: only RGB and grey photos are read");
  const QString half = QStringLiteral("TIFF with 16-bit floating point samples not supported");
  const QString floats = QStringLiteral("TIFF with 32-bit floating point samples not supported");
  const QString notImage = QStringLiteral("not a supported image");
  const QString greyPsd = QStringLiteral("PSD file is not RGB: greyscale, 1 channel");
  const QString small = QStringLiteral("small.tif is 9 x 400 pixels; each side must be at least 10 pixels");
  const QString deep = QStringLiteral("deep.tif has 16 bits per channel; the first photo, good.tif, has 8");
  const QString narrow = QStringLiteral("narrow.tif is 9 x 400 pixels; the first photo, good.tif, is 24 x 16");

  std::vector<Refused> cases;
  cases.push_back(everywhere("cmyk.tif", [](const std::string& p) { return writeLayout(p, {1, 8, 5, TiffExtras::None}, 24, 16); }, cmyk));
  cases.push_back(everywhere("luv.tif", [](const std::string& p) { return writeLayout(p, {3, 32, 32845, TiffExtras::None}, 24, 16); }, luv));

  // Half floats: read by no road. File > Open refuses them before reading, so the notice is
  // the document controller's.
  Refused h = everywhere("half.tif", [](const std::string& p) { return writeLayout(p, {3, 16, 2, TiffExtras::None}, 24, 16); }, half);
  h.opened.message = QString::fromUtf8("The document “half.tif” could not be opened.");
  h.plugIn = notEightOrSixteen("half.tif", half);
  cases.push_back(h);

  // 32-bit floats: an HDR image, which File > Open and the single-photo batch read; the
  // bracketed batch says so in its documented line for bits other than 8 and 16.
  Refused f = everywhere("float.tif", [](const std::string& p) { return writeLayout(p, {3, 32, 2, TiffExtras::None}, 24, 16); }, floats);
  f.batchLine = QStringLiteral(
      "## Error: Unsupported number of bits/channel  - image is 32 bits/channel  but only support 8 and 16 - float.tif\r\n");
  f.singleLine = f.opened.message = f.opened.informative = q;
  f.plugIn = notEightOrSixteen("float.tif", floats);
  cases.push_back(f);

  Refused j = everywhere("junk.tif", [](const std::string& p) { return vt::testing::write_file(p, "these are words, not a photo\n"); }, notImage);
  j.opened.message = QString::fromUtf8("The document “junk.tif” could not be opened.");  // refused before reading
  cases.push_back(j);

  // A greyscale Photoshop document: File > Open first says so in its own alert; the host's
  // editable files are never Photoshop documents.
  Refused g = everywhere("grey.psd", [](const std::string& p) { return vt::testing::write_file(p, vt::testing::psd_file("", 1, 1)); }, greyPsd);
  g.plugIn = q;
  cases.push_back(g);

  // Too small to tone map: refused where tone mapping would begin.
  Refused t{"small.tif", [](const std::string& p) { return writeLayout(p, {1, 8, 2, TiffExtras::None}, 9, 400); }, small};
  t.singleLine = QStringLiteral("## Too small to be tone mapped: %1\r\n").arg(small);
  t.toneMapped = QStringLiteral("Too small to be tone mapped: %1.").arg(small);
  t.plugIn = QStringLiteral("Images are too small: ") + small;
  cases.push_back(t);

  // A photo whose depth differs from the first's: named after the documented texts.
  Refused d{"deep.tif", [](const std::string& p) { return writePhoto(p, 24, 16, 16); }, deep, false};
  d.tessaline = "Could not load file: " + deep.toStdString() + "\n";
  d.bracketed = Said{QStringLiteral("Images do not have the same number of bits per channel. "), deep + QLatin1Char('.')};
  d.batchLine = QStringLiteral(
      "## Error: Images do not have the same number of bits per channel - first image is 8-bit but current image is "
      "16-bit - deep.tif\r\n");
  d.plugIn = QStringLiteral("Images do not have the same bit depth. Can not merge into HDR image: ") + deep;
  cases.push_back(d);

  // A photo whose size differs from the first's ("Load Bracketed Photos" asks whether to crop).
  Refused n{"narrow.tif", [](const std::string& p) { return writePhoto(p, 9, 400); }, narrow, false};
  n.tessaline = "Could not load file: " + narrow.toStdString() + "\n";
  n.batchLine = QStringLiteral(
      "## Error: Images do not have the same size - first image is 24x16 but current image is 9x400 - narrow.tif\r\n");
  n.plugIn = QStringLiteral("Images do not have the same width and height. Can not merge into HDR image: ") + narrow;
  cases.push_back(n);
  return cases;
}

}  // namespace vt::app::test
