/*
 * Shows the part of a document's image around a reported point, stretched for contrast, with that
 * pixel's values. A coordChange notification gives view coordinates; viewerPixel turns them into
 * an image column and row, and hdrDisplay passes these to hdrBlock for RGBE data or bitmapBlock
 * for 8 or 16-bit samples. Both builders take a window from blockBounds, measure its centre with
 * AreaStats, and return a ViewerBlock that no longer depends on the source. windowDidLoad must run
 * before notifications are handled, because it stores the image size, scale and view size they
 * rely on.
 */
#include "app/shell/HDRViewerController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <cstring>

#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "platform/preferences.h"
#include "ui_HDRViewer.h"

namespace vt::app {

namespace {

// One hook shared by every controller. Returning a reference lets setToneMappingHook replace it
// and clickTM test and call the same object.
std::function<void(MyDocument&)>& toneMappingHook() {
  static std::function<void(MyDocument&)> hook;
  return hook;
}

// A value in 0..255 as a byte: 255 above, 0 below or not a number, else truncated.
std::uint8_t toByte(float v) {
  if (v > 255.0f) return 255;
  // The negated test also catches not a number, which fails every comparison. Both tests must come
  // before the cast, since converting an out-of-range float to a byte is undefined.
  if (!(v >= 0.0f)) return 0;
  return static_cast<std::uint8_t>(v);
}

// Running figures over the statistics area: sum starting at 1, count, min, max (floats).
struct AreaStats {
  // The starting 1 keeps the mean above zero even for an all-black area, so hdrBlock can divide by
  // it. A count of 0 means that no pixel was added.
  float sum = 1.0f, count = 0.0f, min = 9999999.0f, max = 0.0f;
  void add(float y) {
    sum += y;
    count += 1.0f;
    min = std::min(min, y);
    max = std::max(max, y);
  }
};

ViewerBlock emptyBlock(const BlockBounds& b) {
  ViewerBlock out;
  out.bounds = b;
  out.width = b.x1 - b.x0;
  out.height = b.y1 - b.y0;
  // Three bytes per pixel with no row padding, all black. Clamping negative sizes to 0 keeps them
  // from turning into huge unsigned lengths.
  out.rgb.assign(static_cast<std::size_t>(3) * static_cast<std::size_t>(std::max(0, out.width)) *
                     static_cast<std::size_t>(std::max(0, out.height)),
                 0);
  return out;
}

}  // namespace

// Maps an exponent byte to the factor for its mantissa bytes: index 136 gives 1, 137 gives 2, 128
// gives 1/256. Entry 0 is tiny but not zero, so callers test for exponent 0 themselves.
const RgbeScaleTable& rgbeScaleTable() {
  static const RgbeScaleTable table = [] {
    RgbeScaleTable t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(2.0, i - 136));
    return t;
  }();
  return table;
}

// Centres a half-open range on the point for each axis, then shifts it to stay inside the image.
// With size 100 and max 1000, c = 5 gives 0..100 and c = 990 gives 900..1000. When the size is not
// below max, the range is cut instead of shifted: c = 180, size 300, max 200 gives 30..200.
BlockBounds blockBounds(int x, int y, int hdrW, int hdrH, int iMax, int jMax) {
  auto axis = [](int c, int size, int max, int& lo, int& hi) {
    lo = std::max(0, static_cast<int>(static_cast<double>(c) - static_cast<double>(size / 2)));
    hi = lo + size;
    if (hi > max) {
      hi = max;
      if (size < max) lo = max - size;
    }
  };
  BlockBounds b;
  axis(x, hdrW, iMax, b.x0, b.x1);
  axis(y, hdrH, jMax, b.y0, b.y1);
  return b;
}

// Scales view coordinates to image pixels and flips the vertical axis, as the incoming y grows
// upwards while rows count down from the top. With echelle 2 and jMax 400, (100, 50) becomes
// column 200, row 300. Column 0 and row 0 count as outside.
std::optional<ViewerPixel> viewerPixel(float coordX, float coordY, float echelle, int iMax, int jMax) {
  const float fx = std::rint(coordX * echelle), fy = std::rint(coordY * echelle);
  // Far outside the image (or not a number): nothing to convert.
  if (!(std::fabs(fx) < 1e9f) || !(std::fabs(fy) < 1e9f)) return std::nullopt;
  const int x = static_cast<int>(fx);
  const int row = jMax - static_cast<int>(fy);
  if (0 < x && x < iMax && 0 < row && row < jMax) return ViewerPixel{x, row};
  return std::nullopt;
}

QImage ViewerBlock::image() const {
  if (width <= 0 || height <= 0) return {};
  // The QImage constructor only wraps rgb, so copy() is needed for the result to outlive this
  // block. The stride is passed because rows are not padded to four bytes.
  return QImage(rgb.data(), width, height, 3 * width, QImage::Format_RGB888).copy();
}

std::optional<ViewerBlock> hdrBlock(std::span<const std::uint8_t> rgbe, int iMax, int jMax, int x, int y, int hdrW,
                                    int hdrH) {
  // The size is computed in 64 bits so that large dimensions cannot overflow. Every later px
  // access relies on this check.
  if (iMax <= 0 || jMax <= 0 || rgbe.size() < std::uint64_t{4} * std::uint64_t(iMax) * std::uint64_t(jMax))
    return std::nullopt;
  if (x < 0 || x >= iMax || y < 0 || y >= jMax) return std::nullopt;
  const RgbeScaleTable& table = rgbeScaleTable();
  const BlockBounds b = blockBounds(x, y, hdrW, hdrH, iMax, jMax);
  ViewerBlock out = emptyBlock(b);
  const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(iMax);
  // Each row holds four planes of iMax bytes in turn: red, green, blue, then exponent. Pixels are
  // not interleaved.
  auto px = [&](int i, int j, int plane) {
    return rgbe[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(plane) * iMax + i];
  };
  AreaStats st;
  // Statistics cover the middle of the block, leaving out a quarter of the view size on each side:
  // a full 200-wide block uses columns 50 to 149. A block cut down to half the view or less may
  // leave nothing to measure.
  for (int j = b.y0 + hdrH / 4; j < b.y1 - hdrH / 4; ++j)
    for (int i = b.x0 + hdrW / 4; i < b.x1 - hdrW / 4; ++i) {
      const double lum = 0.3 * px(i, j, 0) + 0.6 * px(i, j, 1) + 0.1 * px(i, j, 2);
      st.add(static_cast<float>(static_cast<double>(table[px(i, j, 3)]) * 255.0 * lum));
    }
  // A flat area has no range to stretch, so its contrast stays at 1.
  const float c = st.max > st.min ? 255.0f / (st.max - st.min) : 1.0f;
  const float m = (st.sum / st.count) * c;
  // The stretched mean m is pulled towards 68, keeping a share f of its distance that grows from 0
  // for a flat area to at most 0.333. With min 100, max 355 and m = 168: c = 1, f is about 0.239,
  // t about 91.9 and r about 0.547.
  const float f = static_cast<float>((1.0 - static_cast<double>(st.min / st.max)) * 0.333);
  const float t = (m - 68.0f) * f + 68.0f;
  const float r = (t / m) * c;
  // Raising r to the same 0.6 power used on the pixels lets one factor do the work: pow(lin, 0.6)
  // * k equals pow(lin * r, 0.6) * 255. Change both exponents together.
  const float k = static_cast<float>(std::pow(static_cast<double>(r), static_cast<double>(0.6f)) * 255.0);
  out.contrast = c;
  out.flatness = f;
  out.target = t;
  out.gain = k;
  // An empty statistics area (an image much smaller than the panel's view) shows black.
  if (st.count > 0) {
    for (int j = b.y0; j < b.y1; ++j)
      for (int i = b.x0; i < b.x1; ++i) {
        const int e = px(i, j, 3);
        // Exponent 0 marks a black pixel, and the buffer is already zero there.
        if (e == 0) continue;
        std::uint8_t* o = &out.rgb[3 * (static_cast<std::size_t>(j - b.y0) * out.width + (i - b.x0))];
        for (int ch = 0; ch < 3; ++ch) {
          const float lin = static_cast<float>(px(i, j, ch)) * table[static_cast<std::size_t>(e)];
          o[ch] = toByte(static_cast<float>(std::pow(static_cast<double>(lin), static_cast<double>(0.6f)) *
                                            static_cast<double>(k)));
        }
      }
  }
  // The readout gives the pixel's own scaled values, untouched by contrast, gain or the 0.6 power.
  const int e = px(x, y, 3);
  const double scale = static_cast<double>(table[static_cast<std::size_t>(e)]) * 255.0;
  out.readout.r = QString::asprintf("%.4g", scale * px(x, y, 0));
  out.readout.g = QString::asprintf("%.4g", scale * px(x, y, 1));
  out.readout.b = QString::asprintf("%.4g", scale * px(x, y, 2));
  const float val =
      e == 0 ? 0.0f
             : static_cast<float>((0.3 * px(x, y, 0) + 0.6 * px(x, y, 1) + 0.1 * px(x, y, 2)) *
                                  static_cast<double>(table[static_cast<std::size_t>(e)]) * 255.0);
  out.readout.val = QString::asprintf("%.4g", static_cast<double>(val));
  return out;
}

// The caller must ensure that data holds jMax rows of bytesPerRow bytes; only the row length can
// be checked here. Samples beyond the third are skipped.
std::optional<ViewerBlock> bitmapBlock(const std::uint8_t* data, int bits, int spp, std::int64_t bytesPerRow, int iMax,
                                       int jMax, int x, int y, int hdrW, int hdrH) {
  if (!data || (bits != 8 && bits != 16) || spp < 3 || iMax <= 0 || jMax <= 0) return std::nullopt;
  if (bytesPerRow < std::int64_t{iMax} * spp * (bits / 8)) return std::nullopt;
  if (x < 0 || x >= iMax || y < 0 || y >= jMax) return std::nullopt;
  // Samples at the bitmap's own depth (an 8-bit bitmap is not read as 16-bit words).
  auto sample = [&](int i, int j, int c) -> int {
    const std::uint8_t* row = data + static_cast<std::int64_t>(j) * bytesPerRow;
    const std::int64_t idx = std::int64_t{i} * spp + c;
    if (bits == 8) return row[idx];
    std::uint16_t w;
    // Copying the two bytes avoids an unaligned read; they are taken in the machine's own byte
    // order.
    std::memcpy(&w, row + 2 * idx, 2);
    return w;
  };
  const BlockBounds b = blockBounds(x, y, hdrW, hdrH, iMax, jMax);
  ViewerBlock out = emptyBlock(b);
  AreaStats st;
  for (int j = b.y0 + hdrH / 4; j < b.y1 - hdrH / 4; ++j)
    for (int i = b.x0 + hdrW / 4; i < b.x1 - hdrW / 4; ++i)
      st.add(static_cast<float>(0.3 * sample(i, j, 0) + 0.6 * sample(i, j, 1) + 0.1 * sample(i, j, 2)));
  // Only a gain is applied; the minimum is not subtracted. With min 1000 and max 3000 the gain is
  // 0.1275, so 1000 shows as 127, 1500 as 191 and 3000 is capped at 255. In a flat or empty area
  // the gain of 255 turns any nonzero sample white.
  const float g = st.max > st.min ? 255.0f / (st.max - st.min) : 255.0f;
  out.gain = g;
  for (int j = b.y0; j < b.y1; ++j)
    for (int i = b.x0; i < b.x1; ++i) {
      std::uint8_t* o = &out.rgb[3 * (static_cast<std::size_t>(j - b.y0) * out.width + (i - b.x0))];
      for (int ch = 0; ch < 3; ++ch) o[ch] = toByte(static_cast<float>(sample(i, j, ch)) * g);
    }
  out.readout.r = QString::number(sample(x, y, 0));
  out.readout.g = QString::number(sample(x, y, 1));
  out.readout.b = QString::number(sample(x, y, 2));
  out.readout.val = QString::number(
      static_cast<int>(std::rint(0.3 * sample(x, y, 0) + 0.6 * sample(x, y, 1) + 0.1 * sample(x, y, 2))));
  return out;
}

HDRViewerController::HDRViewerController(QObject* parent) : WindowController(QStringLiteral("HDRViewer"), parent) {
  // Builds the table now, so the first coordinate change does not have to.
  rgbeScaleTable();
}

// The registered callback captures this, so it must be gone before the object is.
HDRViewerController::~HDRViewerController() { vt::platform::NotificationCenter::defaultCenter().removeObserver(this); }

void HDRViewerController::setToneMappingHook(std::function<void(MyDocument&)> hook) {
  toneMappingHook() = std::move(hook);
}

QString HDRViewerController::windowTitleForDocumentDisplayName(const QString& name) const {
  return tr("HDR Viewer - ") + name;
}

QWidget* HDRViewerController::makeWindow() {
  // A tool panel that never takes the keyboard nor becomes the main window.
  auto* w = new QWidget(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setFocusPolicy(Qt::NoFocus);
  // A filled ui_ tells the other methods that the widgets exist; they return early or give null
  // without it.
  ui_ = std::make_unique<Ui::HDRViewer>();
  ui_->setupUi(w);
  connect(ui_->btnTM, &QAbstractButton::clicked, this, [this] { clickTM(); });
  connect(ui_->btnHDRHelp, &QAbstractButton::clicked, this, [this](bool on) { showOrHideHDRHelp(on); });
  connect(ui_->disclHDRHelp, &QAbstractButton::clicked, this, [this](bool on) { showOrHideHDRHelp(on); });
  pointDisclosureByState(ui_->disclHDRHelp);
  return w;
}

QLabel* HDRViewerController::field(const char* name) const {
  return ui_ ? const_cast<HDRViewerController*>(this)->window()->findChild<QLabel*>(QLatin1String(name)) : nullptr;
}
QLabel* HDRViewerController::hdrView() const { return ui_ ? ui_->hdrView : nullptr; }
QAbstractButton* HDRViewerController::btnHDRHelp() const { return ui_ ? ui_->btnHDRHelp : nullptr; }
QAbstractButton* HDRViewerController::btnTM() const { return ui_ ? ui_->btnTM : nullptr; }

void HDRViewerController::windowDidLoad() {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc) return;
  window()->setWindowTitle(windowTitleForDocumentDisplayName(doc->displayName()));
  // Observing this one sender keeps coordinates from other documents' views out of the panel.
  observed_ = doc->vtController();
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("coordChange"), observed_,
      [this](const vt::platform::Notification& n) { coordPMViewChange(n); });
  iMax_ = doc->wImage();
  jMax_ = doc->hImage();
  spp_ = doc->spp();
  if (doc->isHdrType()) {
    iDocType_ = 0;
    rowStride_ = std::int64_t{spp_} * iMax_;
  } else {
    iDocType_ = 1;
    rowStride_ = doc->imageDataLDR() ? doc->imageDataLDR()->bytesPerRow() / 2 : 0;
  }
  const QWidget* docWindow = doc->vtController() ? doc->vtController()->window() : nullptr;
  const int docWidth = docWindow ? docWindow->frameGeometry().width() : 0;
  // Image pixels per unit of document window width: a 2000-pixel image in a 1000-wide window gives
  // 2. It is measured once here.
  echelle_ = docWidth > 0 ? static_cast<float>(iMax_) / static_cast<float>(docWidth) : 1.0f;
  hdrW_ = ui_->hdrView->width();
  hdrH_ = ui_->hdrView->height();
  for (QLabel* l : {ui_->txtX, ui_->txtY, ui_->txtVal}) l->setText(QStringLiteral("  "));
  // The help area: everything below the help toggle.
  deplVertical_ = window()->height() - (ui_->btnHDRHelp->geometry().bottom() + 5);
  if (vt::platform::Preferences::standard().stringForKey(QStringLiteral("HideHDRHelp"), QString()) ==
      QStringLiteral("YES"))
    showOrHideHDRHelp(false);
  else
    showOrHideHDRHelp(true);
}

void HDRViewerController::coordPMViewChange(const vt::platform::Notification& n) {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc || !ui_) return;
  // iDocType_ is fixed at load, so a document that has since stopped being HDR is ignored.
  if (iDocType_ == 0 && !doc->isHdrType()) return;
  const auto p = viewerPixel(n.userInfo.value(QStringLiteral("coordX")).toFloat(),
                             n.userInfo.value(QStringLiteral("coordY")).toFloat(), echelle_, iMax_, jMax_);
  if (p) {
    ui_->txtX->setText(QString::number(p->x));
    ui_->txtY->setText(QString::number(p->row));
    hdrDisplay(p->x, p->row, iDocType_);
  } else {
    for (QLabel* l : {ui_->txtX, ui_->txtY, ui_->txtVal}) l->setText(QStringLiteral(" "));
    ui_->hdrView->setPixmap(QPixmap());
  }
  window()->raise();
}

void HDRViewerController::hdrDisplay(int x, int y, int docType) {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc || !ui_) return;
  std::optional<ViewerBlock> block;
  if (docType == 0 && doc->imageDataHDR()) {
    block = hdrBlock(doc->imageDataHDR()->bytes(), iMax_, jMax_, x, y, hdrW_, hdrH_);
  } else if (docType == 1 && doc->imageDataLDR()) {
    const auto& rep = *doc->imageDataLDR();
    // iMax_ and jMax_ date from loading. A bitmap of another size would be indexed with the wrong
    // bounds, so it is not drawn.
    if (rep.width() == iMax_ && rep.height() == jMax_)
      block = bitmapBlock(rep.data(), rep.bitsPerSample(), rep.samplesPerPixel(), rep.bytesPerRow(), iMax_, jMax_, x,
                          y, hdrW_, hdrH_);
  }
  // Without a block, the previous picture and values stay on screen.
  if (!block) return;
  ui_->txtR->setText(block->readout.r);
  ui_->txtG->setText(block->readout.g);
  ui_->txtB->setText(block->readout.b);
  ui_->txtVal->setText(block->readout.val);
  ui_->hdrView->setPixmap(QPixmap::fromImage(block->image()));
}

void HDRViewerController::clickTM() {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (doc && toneMappingHook()) toneMappingHook()(*doc);
}

// Both help buttons and windowDidLoad come here. Comparing with helpShown_ makes repeated calls
// harmless: the height changes only when the state does.
void HDRViewerController::showOrHideHDRHelp(bool show) {
  if (!ui_) return;
  QWidget* w = window();
  if (show != helpShown_) {
    const int d = show ? deplVertical_ : -deplVertical_;
    // The panel grows or shrinks at its bottom; its top edge stays.
    w->resize(w->width(), w->height() + d);
    helpShown_ = show;
  }
  ui_->txtHDRHelp->setVisible(show);
  ui_->btnTM->setVisible(show);
  // Keeps both buttons in step whichever was pressed. setChecked does not emit clicked, so this
  // does not call back into itself.
  ui_->btnHDRHelp->setChecked(show);
  ui_->disclHDRHelp->setChecked(show);
}

void HDRViewerController::saveSettings() {
  auto& prefs = vt::platform::Preferences::standard();
  // The stored value is the reverse of the button: checked means help is visible, saved as NO.
  // windowDidLoad reads the same key.
  prefs.setString(QStringLiteral("HideHDRHelp"), ui_ && ui_->btnHDRHelp->isChecked() ? QStringLiteral("NO")
                                                                                     : QStringLiteral("YES"));
  prefs.synchronize();
}

void HDRViewerController::windowWillClose() {
  saveSettings();
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace vt::app
