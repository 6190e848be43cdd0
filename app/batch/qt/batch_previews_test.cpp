// The source thumbnail (acceptance, hostile lengths, real files) and the raw white-balance
// preview's picture (sizes, quarter turns, thread counts, failed conversions).
#include "app/batch/qt/batch_previews.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <optional>
#include <string>

#include "app/batch/qt/batch_qt_test_support.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

using test::jpegBytes;
using test::photoWithThumbnail;

// The filler 0x11 is neither FF, D8 nor D9, so a marker stands only where a case puts one.
// Positions must be below `length`, as operator[] does not check them.
std::string bytesOf(std::initializer_list<std::pair<int, int>> at, int length) {
  std::string s(static_cast<std::size_t>(length), '\x11');
  for (auto [i, v] : at) s[static_cast<std::size_t>(i)] = static_cast<char>(v);
  return s;
}

TEST(SourceThumbnail, AcceptanceOfTheThumbnailBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  // The rows sit on both sides of each limit. Pairs at 99/100 and 98/99 fix where the search
  // begins, and the 100-byte row has its pair one byte short of the end, so it fails the end test
  // and is then too short to be searched. The last row ends correctly and fails on its second byte
  // alone.
  const Case cases[] = {
      {"markers at both ends", bytesOf({{0, 0xFF}, {1, 0xD8}, {38, 0xFF}, {39, 0xD9}}, 40), true},
      {"end pair at 119/120", bytesOf({{0, 0xFF}, {1, 0xD8}, {119, 0xFF}, {120, 0xD9}}, 150), true},
      {"end pair only at 49/50", bytesOf({{0, 0xFF}, {1, 0xD8}, {49, 0xFF}, {50, 0xD9}}, 150), false},
      {"its D9 at position 100", bytesOf({{0, 0xFF}, {1, 0xD8}, {99, 0xFF}, {100, 0xD9}}, 120), true},
      {"its D9 at position 99", bytesOf({{0, 0xFF}, {1, 0xD8}, {98, 0xFF}, {99, 0xD9}}, 120), false},
      {"100 bytes, pair inside", bytesOf({{0, 0xFF}, {1, 0xD8}, {97, 0xFF}, {98, 0xD9}}, 100), false},
      {"no start marker", bytesOf({{0, 0xFF}, {1, 0xD9}, {38, 0xFF}, {39, 0xD9}}, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAcceptedThumbnail(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                  static_cast<std::int64_t>(c.bytes.size())),
              c.accepted);
  }
}

// Runs sourceThumbnail on real files through the default services, so the metadata reader and the
// JPEG decoder take part and not just the checks around them.
class SourceThumbnailFiles : public ::testing::Test {
 protected:
  QString write(const std::string& name, const std::string& bytes) {
    vt::testing::write_file(dir_.file(name), bytes);
    return QString::fromStdString(dir_.file(name));
  }
  // The type comes from the same services that read the metadata, so a file whose type is not
  // recognised would end as Empty before any thumbnail is looked for.
  static SourceThumbnail of(const QString& path) {
    const SourceServices io = defaultSourceServices();
    return sourceThumbnail(path, io.fileType(path), io);
  }
  vt::testing::TempDir dir_;
};

TEST_F(SourceThumbnailFiles, AnEmbeddedJpegIsShownAtItsSize) {
  const SourceThumbnail t = of(write("a.jpg", photoWithThumbnail(jpegBytes(40, 30, QColor(200, 30, 30)))));
  ASSERT_EQ(t.outcome, SourceThumbnail::Shown);
  EXPECT_EQ(t.image.size(), QSize(40, 30));
  // Sampled at the centre with a tolerance, since JPEG is lossy and the colour goes through an
  // encode and a decode.
  const QColor centre = t.image.pixelColor(20, 15);
  EXPECT_NEAR(centre.red(), 200, 12);
  EXPECT_NEAR(centre.green(), 30, 12);
}

// The embedded thumbnail is stored as the photo is: it is shown as a viewer shows the photo,
// stood upright by the photo's orientation.
TEST_F(SourceThumbnailFiles, TheThumbnailStandsAsThePhotoStands) {
  // Stored 48 x 32: the left half red, the right half blue.
  QImage stored(48, 32, QImage::Format_RGB888);
  // Blue all over first; the loop then paints columns 0 to 23 red. The two unlike halves show
  // which way the picture was turned or mirrored.
  stored.fill(QColor(0, 0, 220));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 24; ++x) stored.setPixelColor(x, y, QColor(220, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  stored.save(&buffer, "JPG", 95);
  struct Case {
    std::uint16_t orientation;
    QSize size;
    QPoint red, blue;  // where the red and the blue halves show
  };
  // Orientation 6 calls for a quarter turn clockwise, which brings the stored left side to the
  // top: 48 × 32 becomes 32 × 48 and red shows at (16, 8). Orientation 8 turns the other way and
  // puts red at the bottom. 9 lies outside EXIF's range of 1 to 8 and must leave the picture as
  // stored. The sample points keep clear of the border between the halves, where compression mixes
  // the colours.
  for (const Case& c : {Case{1, {48, 32}, {8, 16}, {40, 16}}, Case{2, {48, 32}, {40, 16}, {8, 16}},
                        Case{3, {48, 32}, {40, 16}, {8, 16}}, Case{5, {32, 48}, {16, 8}, {16, 40}},
                        Case{6, {32, 48}, {16, 8}, {16, 40}}, Case{8, {32, 48}, {16, 40}, {16, 8}},
                        Case{9, {48, 32}, {8, 16}, {40, 16}}}) {
    SCOPED_TRACE(c.orientation);
    const SourceThumbnail t = of(write("o.jpg", photoWithThumbnail(bytes.toStdString(), {}, c.orientation)));
    ASSERT_EQ(t.outcome, SourceThumbnail::Shown);
    EXPECT_EQ(t.image.size(), c.size);
    EXPECT_GT(t.image.pixelColor(c.red).red(), 180);
    EXPECT_LT(t.image.pixelColor(c.red).blue(), 40);
    EXPECT_GT(t.image.pixelColor(c.blue).blue(), 180);
    EXPECT_LT(t.image.pixelColor(c.blue).red(), 40);
  }
}

// Empty and Keep must stay distinct, because one clears the view and the other leaves its picture.
// The last check passes type 2 by hand: with a type of 0 or less the function would return Empty
// before it tried to open the missing file.
TEST_F(SourceThumbnailFiles, HostileOrMissingThumbnailsEmptyTheView) {
  const std::string thumb = jpegBytes(40, 30, Qt::green);
  struct Case {
    const char* name;
    std::string file;
  };
  // The rows are aimed at successive checks: the bytes left in the file, the 64 MiB limit, the
  // minimum of 33 and the start marker. The truncated one has 62 bytes with correct markers at
  // both ends, so isAcceptedThumbnail takes it and only the decoder can turn it down.
  const Case cases[] = {
      {"length past the end of the file", photoWithThumbnail(thumb, static_cast<std::uint32_t>(thumb.size() + 5000))},
      {"length beyond 64 MiB", photoWithThumbnail(thumb, (64u << 20) + 1)},
      {"shorter than 33 bytes", photoWithThumbnail(thumb, 32)},
      {"not a JPEG", photoWithThumbnail(std::string(200, 'x'))},
      {"truncated JPEG data", photoWithThumbnail(thumb.substr(0, 60) + "\xFF\xD9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceThumbnail t = of(write("b.jpg", c.file));
    EXPECT_EQ(t.outcome, SourceThumbnail::Empty);
    EXPECT_TRUE(t.image.isNull());
  }
  // A TIFF without a thumbnail.
  EXPECT_EQ(of(QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev+0.tif"))).outcome,
            SourceThumbnail::Empty);
  // A file that cannot be opened leaves the view as it is.
  EXPECT_EQ(sourceThumbnail(QString::fromStdString(dir_.file("gone.jpg")), 2, defaultSourceServices()).outcome,
            SourceThumbnail::Keep);
}

TEST_F(SourceThumbnailFiles, TheRawFilesEmbeddedThumbnailIsShown) {
  const SourceThumbnail t = of(QString::fromStdString(vt::testing::data_path("raw/IMG_5952.CR2")));
  ASSERT_EQ(t.outcome, SourceThumbnail::Shown);
  EXPECT_GT(t.image.width(), 32);
  EXPECT_GT(t.image.height(), 32);
}

TEST(RawPreview, PreviewSizeInTheView) {
  struct Case {
    int w, h, qvW, qvH;
  };
  // Portrait, landscape and square. For 4000 × 6000 the height takes the 300 and the width is 4000
  // × 300 / 6000 = 200; equal sides get 300 each.
  for (const Case& c : {Case{4000, 6000, 200, 300}, Case{6000, 4000, 300, 200}, Case{5000, 5000, 300, 300}}) {
    const RawPreviewSize s = rawPreviewSize(300, c.w, c.h);
    EXPECT_EQ(s.width, c.qvW) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.qvH) << c.w << "x" << c.h;
  }
}

// A converter that fills the preview with markers: every pixel black but the first pixel of
// the first row (red) and the last pixel of the first row (green), in sensor orientation.
struct MarkingConverter {
  // When set, the call returns before it writes a pixel, which is how the tests play a failed
  // conversion.
  std::optional<int> rows;  // what it returns; none: the height it was asked for
  int threads = 0, width = 0, height = 0;
  vt::RawConvertParams params{};
  int operator()(int t, const QString&, const vt::RawConvertParams& p, vt::RawInfo& info, std::uint8_t* out) {
    threads = t;
    params = p;
    width = info[vt::kRawInfoSpp];
    height = info[vt::kRawInfoBits];
    if (rows) return *rows;
    out[0] = 255;
    // The green byte of the last pixel in the row: at width 400 that is 3 × 399 + 1 = 1198. Only
    // two bytes are written in all, so the black elsewhere relies on the buffer arriving zeroed.
    out[3 * (width - 1) + 1] = 255;
    return height;
  }
};

TEST(RawPreview, QuarterTurnsForFlips) {
  struct Case {
    int flip;
    int convertedW, convertedH;
    QPoint red, green;  // where the markers land in the 600 × 400 picture
  };
  // Flip 6 traced: the converter writes 400 × 600 with red at (0, 0) and green at (399, 0). Turned
  // clockwise, the top row becomes the right-hand column, so red lands at (599, 0) and green at
  // (599, 399). Two markers are needed because red stays at (0, 0) for both flip 0 and flip 4.
  const Case cases[] = {
      {0, 600, 400, {0, 0}, {599, 0}},
      {6, 400, 600, {599, 0}, {599, 399}},  // 90 clockwise
      {4, 400, 600, {0, 0}, {0, 399}},      // -90: transposed
      {5, 400, 600, {0, 399}, {0, 0}},      // 270: counter-clockwise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flip);
    MarkingConverter conv;
    RawPreviewRequest r;
    r.path = "x.CR2";
    r.info[vt::kRawInfoFlip] = c.flip;
    r.size = {600, 400};
    r.colorSpace = 2;
    r.temperature = 5000;
    r.threads = 4;
    // Passed by std::ref: a std::function would otherwise hold a copy, and the sides and
    // parameters recorded during the call would not reach `conv`.
    const std::optional<QImage> image = renderRawPreview(r, std::ref(conv));
    ASSERT_TRUE(image);
    EXPECT_EQ(conv.width, c.convertedW);
    EXPECT_EQ(conv.height, c.convertedH);
    EXPECT_EQ(conv.params[vt::kRawParamType], vt::kRawConvertPreview);
    EXPECT_EQ(conv.params[vt::kRawParamColourSpace], 2);
    EXPECT_EQ(conv.params[vt::kRawParamTemperature], 5000);
    EXPECT_EQ(image->size(), QSize(600, 400));
    EXPECT_EQ(image->pixelColor(c.red), QColor(255, 0, 0));
    EXPECT_EQ(image->pixelColor(c.green), QColor(0, 255, 0));
  }
}

TEST(RawPreview, ThreadsAreClampedAndFailuresGiveNothing) {
  // Requests below, inside and above the range of 1 to 32, each with the count the converter must
  // receive.
  for (auto [asked, given] : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{8, 8}, std::pair{64, 32}}) {
    MarkingConverter conv;
    RawPreviewRequest r;
    r.size = {60, 40};
    r.threads = asked;
    ASSERT_TRUE(renderRawPreview(r, std::ref(conv)));
    EXPECT_EQ(conv.threads, given) << asked;
  }
  // Any row count below 1 is a failure, 0 included. The size is valid here, so the empty result
  // can only come from the converter's answer.
  for (int rows : {0, -1, -2, -3, -4}) {
    MarkingConverter conv;
    conv.rows = rows;
    RawPreviewRequest r;
    r.size = {60, 40};
    EXPECT_FALSE(renderRawPreview(r, std::ref(conv))) << rows;
  }
  // A default request has a size of 0 × 0 and is turned down before the converter is called.
  RawPreviewRequest empty;
  MarkingConverter conv;
  EXPECT_FALSE(renderRawPreview(empty, std::ref(conv)));  // no preview size
}

// The whole path with the real decoder. The size checks alone would also pass for a conversion
// that reported rows and wrote none, since the buffer starts black; the centre pixel rules that
// out.
TEST(RawPreview, TheRawFileConvertsAtPreviewSize) {
  const QString path = QString::fromStdString(vt::testing::data_path("raw/IMG_5952.CR2"));
  vt::RawInfo info{};
  float primaries[12] = {1.f};
  // An assertion, not an expectation, because the preview size below is worked out from the slots
  // this call fills.
  ASSERT_EQ(vt::get_raw_info(path.toLocal8Bit().constData(), primaries, &info), vt::kRawInfoKnown);
  RawPreviewRequest r;
  r.path = path;
  r.info = info;
  r.size = rawPreviewSize(300, info[vt::kRawInfoWidth], info[vt::kRawInfoHeight]);
  r.threads = 2;
  const std::optional<QImage> image = renderRawPreview(r, defaultRawPreviewConverter());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(r.size.width, r.size.height));
  EXPECT_EQ(std::max(image->width(), image->height()), 300);
  // Not a black picture.
  EXPECT_GT(qGray(image->pixel(image->width() / 2, image->height() / 2)), 0);
}

TEST(RawPreview, RawExtensionsOnly) {
  // contains() is case-sensitive by default, so these checks also fix the spelling in which the
  // extensions are listed.
  const QStringList e = rawExtensions();
  EXPECT_TRUE(e.contains("CR2"));
  EXPECT_TRUE(e.contains("dng"));
  EXPECT_TRUE(e.contains("3fr"));
  EXPECT_FALSE(e.contains("tif"));
  EXPECT_FALSE(e.contains("jpg"));
  EXPECT_FALSE(e.contains("psd"));
}

TEST(TypedTemperature, ChecksAndNotes) {
  struct Case {
    int t;
    bool valid;
    int value;
    const char* title;
  };
  // Both bounds are themselves accepted: 2000 and 50000 pass unchanged and without a note. For the
  // refused rows only the flag and the title are compared, as their value is not meant to be used.
  for (const Case& c : {Case{0, false, 0, "Error"}, Case{-5, false, -5, "Error"}, Case{1500, true, 2000, "Note"},
                        Case{60000, true, 50000, "Note"}, Case{5000, true, 5000, ""}, Case{2000, true, 2000, ""},
                        Case{50000, true, 50000, ""}}) {
    const TemperatureCheck k = checkTypedTemperature(c.t);
    EXPECT_EQ(k.valid, c.valid) << c.t;
    if (c.valid) {
      EXPECT_EQ(k.value, c.value) << c.t;
    }
    EXPECT_EQ(k.alertTitle, QString::fromLatin1(c.title)) << c.t;
  }
  // Compared in full, with the %d as literal characters and the line ends at the close.
  EXPECT_EQ(checkTypedTemperature(1500).alertMessage,
            "Temperature can not be lower than 2000.  %d has been replaced by 2000\r\n\r\n");
  EXPECT_EQ(checkTypedTemperature(60000).alertMessage,
            "Temperature can not be higher than 50000.  %d has been replaced by 50000\r\n\r\n");
}

}  // namespace
}  // namespace vt::app::batch
