/*
 * Runs the dialog in which the user chooses how ghosts are removed from a merge, and hands the
 * choice back to the merge run. The run loads the photos into the controller and opens it modally;
 * loading the window builds the first preview. From then on an action on a control copies the
 * widgets' state into the model and shows either a preview the model already holds or a newly
 * computed one. OK and Cancel only end the modal loop with 1 or 0; the answer is read from the
 * widgets and the model afterwards.
 */
#include "app/merge/qt/DeghostingController.h"

#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTabBar>
#include <QTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/merge/qt/VTSelectionImageView.h"
#include "app/merge/qt/merge_dark_look.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/StringUtils.h"
#include "app/shell/VTSlider.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "ui_DeghostingOptions.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {

// In this preference 1 means the automatic method and 0 the selective one, the same codes as
// deghostingMethod() returns.
const QString kDeghostingMode = QStringLiteral("DeghostingMode");
const QString kQuickSelectionMode = QStringLiteral("DeghostingQuickSelectionMode");
const QString kWindowDim = QStringLiteral("WindowDimDeghostingOptions");

void setLabelColour(QLabel* label, const QColor& colour) {
  // Works on a copy of the label's own palette, so its other colours stay as they are.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// The help box scrolls its text: the label takes the height of the whole text.
void fitHelpHeight(QLabel* help) {
  // Call this after setting the text: the height is worked out from the current text and width.
  help->setMinimumHeight(help->text().isEmpty() ? 0 : help->heightForWidth(help->width()));
}

}  // namespace

DeghostingController::DeghostingController() : WindowController(QStringLiteral("DeghostingOptions")) {
  // A double-click on any VTSlider: the strength and the zoom are applied again.
  NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(VTSlider::kNotificationName), nullptr,
                                                  [this](const vt::platform::Notification& n) {
                                                    sliderDoubleClicked(
                                                        n.userInfo.value(QString::fromLatin1(VTSlider::kSliderIdKey)).value<void*>());
                                                  });
}

DeghostingController::~DeghostingController() {
  // The observers' callbacks hold this object's pointer, so they are removed before anything else
  // goes.
  NotificationCenter::defaultCenter().removeObserver(this);
  for (auto& [control, name] : arrControls_)
    if (control) control->removeEventFilter(this);
  // The help panel is created without a parent, so it is deleted here; its text view goes with it
  // as a child. If the tutorial was never opened the pointer is null and nothing happens.
  delete panelHelp_;
}

QWidget* DeghostingController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  // Until this runs ui_ is null, which is why the methods that may be called earlier, such as the
  // strength getter, test it.
  ui_ = std::make_unique<Ui::DeghostingOptions>();
  ui_->setupUi(window);
  return window;
}

void DeghostingController::syncModel() {
  // The model computes from its own copies of these values. A path that asks it for a preview must
  // come through here first, or it would get a picture for the previous settings.
  model_.automatic = ui_->optDeghostAutomatic->isChecked();
  model_.previewDeghosting = ui_->chkPreviewDeghosting->isChecked();
  model_.selectionOn = ui_->btnPreview->isChecked();
  model_.strength = ui_->sldDeghostingStrength->value();
  model_.brightness = ui_->sldExpoPreview->value();
}

void DeghostingController::windowDidLoad() {
  // The order of the steps matters. Widgets get their starting values before the actions are
  // connected in step 9, so setting them triggers nothing, and model_.isInit stays set until the
  // last line, so selecting the first row does not merge again.
  QWidget* w = window();
  // 1. The dark style: dark background, light texts, on the window's content and on each page
  // of the method tabs (the automatic page first, so that the selective one stays selected).
  const MiscUtils colours;
  QPalette dark = w->palette();
  dark.setColor(QPalette::Window, colours.backDarkColor());
  w->setPalette(dark);
  w->setAutoFillBackground(true);
  colours.setBackAndFontColorsFor(w, true, true);
  for (QWidget* page : {ui_->tabAutomatic, ui_->tabSelective}) {
    // tabChanged is not connected yet, so these page switches do not change the method.
    ui_->tabDeghostingMethod->setCurrentWidget(page);
    colours.setBackAndFontColorsFor(page, true, true);
  }
  // One dark look for the window, its pages, lists and fields: every text at 4.5:1 or more.
  MergeDarkLook::apply(w);
  // The method is one choice, made with the radio pair: the pages follow it and show no tab
  // bar of their own.
  ui_->tabDeghostingMethod->tabBar()->hide();
  // The notes in a lighter grey that still reads at 4.5:1 on the dark background.
  setLabelColour(ui_->lblVideoRequirement, MergeDarkLook::secondaryText());
  QPalette boxTitle = ui_->boxHelp->palette();
  boxTitle.setColor(QPalette::WindowText, MergeDarkLook::secondaryText());
  boxTitle.setColor(QPalette::Text, MergeDarkLook::secondaryText());  // the style's title colour
  ui_->boxHelp->setPalette(boxTitle);
  setLabelColour(ui_->txtHelp, MergeDarkLook::text());  // the help itself in the full text colour
  // 2. The refresh label, shown only while a preview is computed.
  ui_->txtRefresh->setText(localized(QStringLiteral("Refreshing...")));
  setLabelColour(ui_->txtRefresh, MergeDarkLook::busyText());
  ui_->txtRefresh->hide();
  // 3. The selection view inside the scroll view.
  view_ = new VTSelectionImageView;
  // The scroll area takes ownership of the view; view_ is a plain pointer to it from here on.
  ui_->scrollPreview->setWidget(view_);
  // There is nothing to preview until a region is marked; calculateBestExposure then enables the
  // button.
  ui_->btnPreview->setEnabled(false);
  // 4. Margins around the preview and the first help label's frame.
  const QRect scroll = ui_->scrollPreview->geometry();
  // Left, right, top and bottom distances as designed. A scroll area at x 20 and 600 wide in a
  // window of 800 leaves 800 - 620 = 180 on the right. Later frames are computed from these
  // margins.
  margins_ = {static_cast<double>(scroll.x()), static_cast<double>(w->width() - (scroll.x() + scroll.width())),
              static_cast<double>(scroll.y()), static_cast<double>(w->height() - (scroll.y() + scroll.height()))};
  // The designed frame is kept because adjustSelectiveHelpMessage moves and stretches the label;
  // starting from this copy each time keeps the changes from adding up. It must be taken before
  // the first call below.
  help1Frame_ = ui_->lblHelp1->geometry();
  // 5. Link-styled tutorial buttons, in a link colour that reads on the dark background. A
  // link with nothing to open is disabled: the quick tutorial when its page is not installed,
  // the video tutorial always (this build has no address for it).
  for (QPushButton* b : {ui_->btnTutorialHtml, ui_->btnTutorialVideo}) {
    QFont f = b->font();
    f.setPointSize(11);
    f.setUnderline(true);
    b->setFont(f);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; background: transparent }"
                                    " QPushButton:disabled { color: %2 }")
                         .arg(MergeDarkLook::link().name(), MergeDarkLook::disabledText().name()));
  }
  ui_->btnTutorialHtml->setEnabled(QFile::exists(tutorialPath()));
  ui_->btnTutorialVideo->setEnabled(false);
  // 6. Quick selection.
  const bool quick = Preferences::standard().intForKey(kQuickSelectionMode, 0) != 0;
  // Setting the box runs no action, so the regions are given the mode directly.
  ui_->chkQuickSelection->setChecked(quick);
  view_->regions().setQuickSelectionMode(quick);
  adjustSelectiveHelpMessage();

  // 7. Window frame, initial zoom and the first preview (the plain merge).
  const QRectF visible = visibleFrame_ ? *visibleFrame_ : screenAreaForContent();
  // Stays empty unless both coordinates are stored, so half a position is not used.
  std::optional<QPointF> stored;
  const QVariantMap dim = Preferences::standard().dictionaryForKey(kWindowDim);
  if (dim.contains(QStringLiteral("TopLeftX")) && dim.contains(QStringLiteral("TopLeftY")))
    stored = QPointF(dim.value(QStringLiteral("TopLeftX")).toDouble(), dim.value(QStringLiteral("TopLeftY")).toDouble());
  const QRectF frame = initialWindowFrame(model_.basePreviewW(), model_.basePreviewH(), margins_, visible,
                                          QSizeF(w->minimumSize()), stored);
  // Places the window's content, not its frame; runDeghostingDialog stores the same kind of
  // rectangle when the dialog ends.
  w->setGeometry(frame.toRect());
  // The room for the picture is the visible area less the margins: 1280 wide with margins of 20
  // and 180 leaves 1080.
  const InitialZoom iz = initialZoom(static_cast<float>(visible.width() - margins_.left - margins_.right),
                                     static_cast<float>(visible.height() - margins_.top - margins_.bottom),
                                     model_.basePreviewW(), model_.basePreviewH());
  // The zoom never shows the preview beyond the photos' full size.
  ui_->sldPreviewZoom->setMaximum(
      maxZoomSlider(model_.basePreviewW(), model_.basePreviewH(), model_.wOrig(), model_.hOrig(), kZoomSliderMax));
  // A starting value below the designed minimum would be clamped by the slider, so the minimum is
  // lowered to admit it.
  ui_->sldPreviewZoom->setMinimum(std::min(ui_->sldPreviewZoom->minimum(), iz.slider));
  syncModel();
  showPreview(computePreview());
  // The zoom is set directly and not recomputed from the slider, whose whole steps could not
  // express it exactly.
  previewZoom_ = iz.zoom;
  changePreviewZoomTo(std::min(iz.slider, ui_->sldPreviewZoom->maximum()));

  // 8. The photo list, for the table and the selection view.
  QTableWidget* table = ui_->tblSourcePhotoThumbnails;
  // The rows share the table's inside below its header: the header measured once it has its
  // titles (an empty header is lower), the table's frame left out.
  table->setColumnCount(2);
  table->setHorizontalHeaderLabels({QString(), localized(QStringLiteral("EV"))});
  const int headerHeight = table->horizontalHeader()->sizeHint().height();
  const ThumbnailLayout thumbs = thumbnailLayout(model_.basePreviewW(), model_.basePreviewH(), model_.kMax(),
                                                 table->height() - 2 * table->frameWidth() - headerHeight);
  model_.buildPhotoList(thumbs.width, thumbs.height);
  // Must follow buildPhotoList, which makes the entries handed on here.
  view_->regions().setOrderedExposures(model_.orderedThumbnailsArr());
  table->horizontalHeaderItem(0)->setData(Qt::UserRole, QStringLiteral("sourcePhotoThumbnail"));
  table->horizontalHeaderItem(1)->setData(Qt::UserRole, QStringLiteral("sourcePhotoEV"));
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(std::max(thumbs.rowHeight, 1));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setColumnWidth(0, std::max(thumbs.width, 1) + 2);
  const int scroller = table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The EV column takes what is left beside the thumbnails, a vertical scroll bar and 2 pixels.
  int evWidth = table->width() - table->columnWidth(0) - scroller - 2;
  // Narrow thumbnails widen the EV column: with a width of 90 and a scroll bar of 15, 107 is short
  // of 120, so 13 is added.
  if (thumbs.width + scroller + 2 < 120) evWidth += 120 - (thumbs.width + scroller + 2);
  table->setColumnWidth(1, std::max(evWidth, 40));
  // The columns are sized to the table: a horizontal scroll bar would only take the room of
  // the last row (and then call for a vertical one as well).
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fillTable();

  // 9. The controls' actions.
  connect(ui_->optDeghostSelective, &QAbstractButton::clicked, this, [this] { setDeghostSelective(); });
  connect(ui_->optDeghostAutomatic, &QAbstractButton::clicked, this, [this] { setDeghostAutomatic(); });
  // While the slider is dragged only the texts follow; the costly merge waits for sliderDone.
  connect(ui_->sldDeghostingStrength, &QSlider::valueChanged, this, [this](int v) {
    setDeghostingStrength(v);
    // Keys and clicks on the track end at once; a drag ends when the slider is released.
    if (!ui_->sldDeghostingStrength->isSliderDown()) sliderDone();
  });
  connect(ui_->sldDeghostingStrength, &QSlider::sliderReleased, this, [this] { sliderDone(); });
  connect(ui_->txtDeghostingStrength, &QLineEdit::editingFinished, this, [this] { typeDeghostingStrength(); });
  connect(ui_->chkPreviewDeghosting, &QAbstractButton::clicked, this, [this] { setPreviewDeghosting(); });
  connect(ui_->chkQuickSelection, &QAbstractButton::clicked, this, [this] { setQuickSelectionMode(); });
  connect(ui_->btnPreview, &QAbstractButton::clicked, this, [this] { clickPreview(); });
  connect(ui_->sldExpoPreview, &QSlider::valueChanged, this, [this] { setBrightnessPreview(); });
  connect(ui_->sldPreviewZoom, &QSlider::valueChanged, this, [this] { setPreviewZoom(); });
  connect(ui_->btnTutorialHtml, &QAbstractButton::clicked, this, [this] { clickHelpHtml(); });
  connect(ui_->btnTutorialVideo, &QAbstractButton::clicked, this, [this] { clickHelpVideo(); });
  connect(ui_->btnOK, &QAbstractButton::clicked, this, [this] { clickOK(); });
  connect(ui_->btnCancel, &QAbstractButton::clicked, this, [this] { clickCancel(); });
  connect(table, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
  // The pages change only with the radios; a page chosen another way (the keyboard's page
  // keys) sets the radios and the method as the radio would, or is put back while the
  // radios are locked (the selective preview).
  connect(ui_->tabDeghostingMethod, &QTabWidget::currentChanged, this, [this](int index) { tabChanged(index); });

  // 10. The stored method.
  if (Preferences::standard().intForKey(kDeghostingMode, 0) == 1) {
    // setChecked does not emit clicked, so the method has to be applied by the explicit call
    // below. Any stored value other than 1 leaves the designed state.
    ui_->optDeghostSelective->setChecked(false);
    ui_->optDeghostAutomatic->setChecked(true);
    changeDeghostingMethod();
  }
  // 11. The middle photo is the first base photo.
  if (model_.kMax() > 0 && table->rowCount() > 0) table->selectRow(std::min(model_.kMax() / 2, table->rowCount() - 1));
  // 12. Observers and the sliders' double-click defaults.
  NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("selectionMarked"), view_,
                                                  [this](const vt::platform::Notification& n) {
                                                    calculateBestExposure(n.userInfo);
                                                  });
  w->installEventFilter(this);
  ui_->sldPreviewZoom->setDefaultValue(0);
  ui_->sldDeghostingStrength->setDefaultValue(0);
  // 13. Contextual help; loading is over.
  installContextualHelp();
  // Passing false sets the label, the text and the preview box without computing a preview.
  updateDeghostingStrength(ui_->sldDeghostingStrength->value(), false);
  // From here on a newly selected row merges again and the refresh label is shown.
  model_.isInit = false;
}

void DeghostingController::fillTable() {
  QTableWidget* table = ui_->tblSourcePhotoThumbnails;
  const auto& entries = model_.orderedThumbnailsArr();
  // A row's number is its index in the model's ordered list; tableViewSelectionDidChange hands it
  // back to the model, so the table must not be sorted on its own.
  table->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    const OrderedExposureEntry& e = entries[static_cast<std::size_t>(row)];
    auto* thumb = new QTableWidgetItem;
    if (!e.sourcePhotoThumbnail.isNull()) thumb->setData(Qt::DecorationRole, QPixmap::fromImage(e.sourcePhotoThumbnail));
    // The table takes ownership of the items. A photo without a thumbnail still gets an empty one.
    table->setItem(row, 0, thumb);
    table->setItem(row, 1, new QTableWidgetItem(evColumnText(e)));
  }
}

// ------------------------------------------------------------------ previews

QImage DeghostingController::computePreview() {
  syncModel();
  const bool loading = model_.isInit;
  if (!loading) {
    ui_->txtRefresh->show();
    // The computation blocks the event loop, so the label would not be drawn in time without an
    // immediate repaint.
    ui_->txtRefresh->repaint();
  }
  QImage image = model_.calculatedPreviewImage();
  ui_->txtRefresh->hide();
  return image;
}

void DeghostingController::showPreview(const QImage& image) {
  // Without a new image the picture on show stays.
  if (image.isNull() || !view_) return;
  view_->setImage(image);
}

bool DeghostingController::showCachedPreview() {
  syncModel();
  const QImage cached = model_.currentTonemappedPreviewBitmap();
  // False tells the caller that the model holds no picture for the current settings; the caller
  // then decides whether one is worth computing.
  if (cached.isNull()) return false;
  showPreview(cached);
  return true;
}

void DeghostingController::refreshAutoDeghostingPreview() {
  // Locked while the preview is computed, and repainted at once because the event loop stands
  // still meanwhile.
  QWidget* controls[] = {ui_->sldDeghostingStrength, ui_->txtDeghostingStrength, ui_->sldExpoPreview,
                         ui_->sldPreviewZoom, ui_->tblSourcePhotoThumbnails};
  for (QWidget* c : controls) {
    c->setEnabled(false);
    c->repaint();
  }
  showPreview(computePreview());
  // This enables all of them, whatever they were before, so the rule of the preview box has to be
  // restored after it.
  for (QWidget* c : controls) c->setEnabled(true);
  // The strength controls follow the preview box again.
  if (!ui_->chkPreviewDeghosting->isChecked()) {
    ui_->sldDeghostingStrength->setEnabled(false);
    ui_->txtDeghostingStrength->setEnabled(false);
    ui_->tblSourcePhotoThumbnails->setEnabled(false);
  }
}

void DeghostingController::updateTonemappedPreview() {
  syncModel();
  // Goes through the model's tone mapping call and not through computePreview, so the refresh
  // label does not flash at each step of the brightness slider.
  showPreview(model_.updateTonemappedPreview());
}

void DeghostingController::setBrightnessPreview() { updateTonemappedPreview(); }

void DeghostingController::setPreviewZoom() {
  const int z = ui_->sldPreviewZoom->value();
  // The slider counts hundredths from the base size: 0 is 1.0, 50 is 1.5 and -50 is 0.5.
  const float zoom = static_cast<float>(z) / 100.0f + 1.0f;
  // An unchanged zoom skips the resize and the redraw.
  if (zoom != previewZoom_) {
    previewZoom_ = zoom;
    changePreviewZoomTo(z);
  }
}

void DeghostingController::changePreviewZoomTo(int z) {
  ui_->txtPreviewZoom->setText(zoomText(z));
  {
    // Otherwise setValue would call setPreviewZoom, which would replace previewZoom_ with the
    // slider's rounded figure.
    const QSignalBlocker block(ui_->sldPreviewZoom);
    ui_->sldPreviewZoom->setValue(z);
  }
  zoomPreview();
}

void DeghostingController::zoomPreview() {
  // Works from previewZoom_, so that must be set before this method is called.
  const QSize size = zoomedPreviewSize(model_.basePreviewW(), model_.basePreviewH(), model_.wOrig(), model_.hOrig(),
                                       previewZoom_);
  previewW_ = size.width();
  previewH_ = size.height();
  if (view_) {
    // At least one pixel each way, even when there is no preview size.
    view_->resize(std::max(previewW_, 1), std::max(previewH_, 1));
    // The regions are scaled by what the screen shows, not by the slider's figure.
    if (model_.basePreviewW() > 0 && previewW_ > 0)
      view_->regions().setPreviewZoom(static_cast<float>(previewW_) / static_cast<float>(model_.basePreviewW()));
  }
  // Uses the new preview size, so it comes after the size is stored. The picture itself is only
  // shown again, not merged again.
  adjustScrollPreviewFrame();
  showCachedPreview();
}

void DeghostingController::adjustScrollPreviewFrame() {
  QWidget* w = window();
  // The scroll area's own frame is added on both sides: a preview 600 wide with a frame of 1 needs
  // 602, or it would get scroll bars although it fits.
  const QRectF r = scrollPreviewFrame(previewW_ + 2 * ui_->scrollPreview->frameWidth(),
                                      previewH_ + 2 * ui_->scrollPreview->frameWidth(), w->width(), w->height(), margins_);
  ui_->scrollPreview->setGeometry(r.toRect());
}

// ------------------------------------------------------------------ the method and strength

int DeghostingController::deghostingMethod() const { return ui_ && ui_->optDeghostAutomatic->isChecked() ? 1 : 0; }

// Gives 0 before the window is made.
int DeghostingController::valSldDeghostingStrength() const { return ui_ ? ui_->sldDeghostingStrength->value() : 0; }

void DeghostingController::setDeghostSelective() {
  // Both radios are set explicitly, as a caller other than a click may have changed neither.
  ui_->optDeghostSelective->setChecked(true);
  ui_->optDeghostAutomatic->setChecked(false);
  changeDeghostingMethod();
}

void DeghostingController::setDeghostAutomatic() {
  ui_->optDeghostAutomatic->setChecked(true);
  ui_->optDeghostSelective->setChecked(false);
  changeDeghostingMethod();
}

void DeghostingController::tabChanged(int index) {
  // Page 1 is the automatic method and page 0 the selective one.
  const bool automatic = index == 1;
  // The radios already agree with the page, so there is nothing to carry over.
  if (automatic == ui_->optDeghostAutomatic->isChecked()) return;
  if (!ui_->optDeghostAutomatic->isEnabled()) {
    // The selective preview locks the method.
    const QSignalBlocker block(ui_->tabDeghostingMethod);
    // Puts the former page back; with the signals blocked this does not enter tabChanged again.
    ui_->tabDeghostingMethod->setCurrentIndex(automatic ? 0 : 1);
    return;
  }
  ui_->optDeghostAutomatic->setChecked(automatic);
  ui_->optDeghostSelective->setChecked(!automatic);
  // Calls the applying step directly: changeDeghostingMethod would see that page and radios agree
  // and return.
  applyDeghostingMethod();
}

void DeghostingController::changeDeghostingMethod() {
  const bool automatic = ui_->optDeghostAutomatic->isChecked();
  // A click on the method already in force costs no preview.
  if ((ui_->tabDeghostingMethod->currentIndex() == 1) == automatic) return;
  applyDeghostingMethod();
}

void DeghostingController::applyDeghostingMethod() {
  const bool automatic = ui_->optDeghostAutomatic->isChecked();
  if (automatic) {
    ui_->txtHelp->clear();
    // The regions are put into the same mode that clickPreview uses while it shows a selective
    // result.
    view_->regions().setPreviewMode(true);
  } else {
    adjustSelectiveHelpMessage();
    view_->regions().setPreviewMode(false);
  }
  {
    // The page change would otherwise arrive in tabChanged as if the user had made it.
    const QSignalBlocker block(ui_->tabDeghostingMethod);
    ui_->tabDeghostingMethod->setCurrentIndex(automatic ? 1 : 0);
  }
  ui_->tabDeghostingMethod->repaint();
  // A merge is made only when the model has no picture for this method and its settings.
  if (!showCachedPreview()) showPreview(computePreview());
  view_->update();
}

void DeghostingController::setDeghostingStrength(int value) { updateDeghostingStrength(value, false); }

void DeghostingController::sliderDone() { updateDeghostingStrength(ui_->sldDeghostingStrength->value(), true); }

void DeghostingController::typeDeghostingStrength() {
  // Text that is not a number reads as 0, so "abc" gives 0, "150" gives 100 and "-5" gives 0; the
  // field then shows the corrected figure.
  const int typed = ui_->txtDeghostingStrength->text().trimmed().toInt();
  const int s = std::clamp(typed, 0, 100);
  ui_->txtDeghostingStrength->setText(QString::number(s));
  updateDeghostingStrength(s, true);
}

void DeghostingController::updateDeghostingStrength(int s, bool move) {
  // At strength 0 there is no effect to preview, so the box is locked.
  ui_->chkPreviewDeghosting->setEnabled(s > 0);
  if (move) {
    // An unblocked setValue would emit valueChanged, which leads through sliderDone back to this
    // method and to a second merge.
    const QSignalBlocker block(ui_->sldDeghostingStrength);
    ui_->sldDeghostingStrength->setValue(s);
  }
  ui_->txtDeghostingStrength->setText(QString::number(s));
  QLabel* label = ui_->lblDeghostingStrength;
  label->setText(strengthLevelName(s));
  // The text hangs to the left at 0, to the right from 80 on and is centred between, in step with
  // the label's position along the slider.
  label->setAlignment(s <= 0 ? Qt::AlignLeft : (s >= 80 ? Qt::AlignRight : Qt::AlignHCenter));
  const QRect slider = ui_->sldDeghostingStrength->geometry();
  const double x = strengthLabelX(s, ui_->sldDeghostingStrength->value(), slider.x(), slider.width(), label->width());
  label->move(static_cast<int>(std::lround(x)), label->y());
  // With move false only the texts have changed; with move true the strength is final and the
  // preview is computed.
  if (move) refreshAutoDeghostingPreview();
}

void DeghostingController::setPreviewDeghosting() {
  const bool on = ui_->chkPreviewDeghosting->isChecked();
  ui_->sldDeghostingStrength->setEnabled(on);
  ui_->txtDeghostingStrength->setEnabled(on);
  ui_->tblSourcePhotoThumbnails->setEnabled(on);
  // Only a picture the model already holds is shown; without one the present picture stays and no
  // merge starts.
  showCachedPreview();
}

void DeghostingController::tableViewSelectionDidChange() {
  const QList<QTableWidgetItem*> selected = ui_->tblSourcePhotoThumbnails->selectedItems();
  // A cleared selection keeps the last base photo.
  if (selected.isEmpty()) return;
  // The model answers false when the row brings no change to act on, and the preview is left
  // alone.
  if (!model_.selectRow(selected.first()->row())) return;
  // While the window loads the plain preview stands; later a new base photo merges again.
  if (!model_.isInit) refreshAutoDeghostingPreview();
}

// ------------------------------------------------------------------ the selective method

void DeghostingController::setQuickSelectionMode() {
  const bool quick = ui_->chkQuickSelection->isChecked();
  view_->regions().setQuickSelectionMode(quick);
  adjustSelectiveHelpMessage();
  // Stored at the click, so the choice is kept even when the dialog is cancelled.
  Preferences::standard().setInt(kQuickSelectionMode, quick ? 1 : 0);
  Preferences::standard().synchronize();
}

void DeghostingController::adjustSelectiveHelpMessage() {
  QRect r = help1Frame_;
  // Sets the first label right above the second: with the second at y 120 and a height of 40, the
  // top is 80.
  r.moveTop(ui_->lblHelp2->y() - r.height());
  const StringUtils help;
  if (ui_->chkQuickSelection->isChecked()) {
    ui_->lblHelp1->setText(
        localized(QStringLiteral("Drag your mouse over the image to select a region and mark it as ghosted")));
    // The single text of this mode is longer and may run 10 pixels into the second label, which is
    // emptied.
    r.setHeight(r.height() + 10);
    ui_->lblHelp2->clear();
    ui_->txtHelp->setText(help.contextualHelpFor(QStringLiteral("SelectiveTool2")));
    fitHelpHeight(ui_->txtHelp);
  } else {
    ui_->lblHelp1->setText(localized(QStringLiteral("1. Drag your mouse over the image to select a ghosted region")));
    ui_->lblHelp2->setText(
        localized(QStringLiteral("2. Control-click (or right-click) inside the selection to mark it as ghosted")));
    ui_->txtHelp->setText(help.contextualHelpFor(QStringLiteral("SelectiveTool1")));
    fitHelpHeight(ui_->txtHelp);
  }
  ui_->lblHelp1->setGeometry(r);
}

void DeghostingController::calculateBestExposure(const QVariantMap& userInfo) {
  if (!userInfo.contains(QStringLiteral("areaMarked"))) return;
  if (userInfo.value(QStringLiteral("areaMarked")).toString() == QLatin1String("No")) {
    // No marked area is left, so there is nothing to preview.
    ui_->btnPreview->setEnabled(false);
    ui_->txtHelp->clear();
    return;
  }
  ui_->btnPreview->setEnabled(true);
  adjustSelectiveHelpMessage();
  const int best = model_.bestPhotoFor(userInfo);
  // The result goes out as a notification with this controller as its sender, carrying the index
  // of the best photo.
  NotificationCenter::defaultCenter().post(QStringLiteral("bestExpoCalculated"), this,
                                           {{QStringLiteral("indexBestExposure"), best}});
}

void DeghostingController::clickPreview() {
  // The button is checked in selection mode and unchecked while the result is previewed; its state
  // has already changed when the click arrives.
  const bool selection = ui_->btnPreview->isChecked();
  QWidget* controls[] = {ui_->sldExpoPreview, ui_->sldPreviewZoom, ui_->txtPreviewZoom, ui_->optDeghostSelective,
                         ui_->optDeghostAutomatic};
  // Disabling the radios during the preview is also what tabChanged tests to refuse a page change.
  for (QWidget* c : controls) c->setEnabled(selection);
  for (QLabel* l : {ui_->lblBrightness, ui_->lblPreviewZoom, ui_->txtPreviewZoom})
    setLabelColour(l, selection ? MergeDarkLook::text() : MergeDarkLook::disabledText());
  if (selection) {
    // Back to drawing regions: the plain picture is shown again if the model still holds it, and
    // the button offers the preview once more.
    view_->regions().setPreviewMode(false);
    showCachedPreview();
    view_->update();
    ui_->btnPreview->setText(localized(QStringLiteral("Preview deghosting")));
    ui_->btnPreview->setToolTip(localized(
        QStringLiteral("Click to preview the effect of taking into account the area(s) marked as ghosted")));
    return;
  }
  view_->regions().setPreviewMode(true);
  view_->update();
  ui_->btnPreview->setText(localized(QStringLiteral("Return to selection mode")));
  ui_->btnPreview->setToolTip(
      localized(QStringLiteral("Click to get back a preview of the merged image and adjust your selection")));
  // The model must know that selection mode is off before it makes masks from the regions.
  syncModel();
  // A negative count ends the step without a message, 0 tells the user that nothing is marked, and
  // a positive one leads to a new merge. In the first two cases the dialog stays in preview mode
  // until the button is clicked again.
  const int made = model_.masksFromRegions(view_->regions());
  if (made < 0) return;
  if (made == 0) {
    Prompts::current().alert({localized(QStringLiteral("Note")), localized(QStringLiteral("No selection marked as ghosted.")),
                              {}, {QStringLiteral("OK")}});
    return;
  }
  showPreview(computePreview());
}

void DeghostingController::extractGhostingMask() { model_.extractGhostingMask(view_->regions()); }

// ------------------------------------------------------------------ help, sliders, end

void DeghostingController::installContextualHelp() {
  // Pairs each control with the name of its help text; eventFilter looks up the control under the
  // mouse here, and the destructor uses the same list to remove the filters.
  arrControls_ = {{ui_->optDeghostSelective, QStringLiteral("DeghostingMethodSelective")},
                  {ui_->optDeghostAutomatic, QStringLiteral("DeghostingMethodAutomatic")},
                  {ui_->boxHelp, QStringLiteral("SelectiveTool1")},
                  {ui_->lblHelp1, QStringLiteral("SelectiveTool1")},
                  {ui_->lblHelp2, QStringLiteral("SelectiveTool1")},
                  {ui_->sldDeghostingStrength, QStringLiteral("DeghostingStrength")},
                  {ui_->tblSourcePhotoThumbnails, QStringLiteral("SourcePhotosThumbnails")},
                  {ui_->chkPreviewDeghosting, QStringLiteral("PreviewDeghosting")}};
  for (auto& [control, name] : arrControls_) control->installEventFilter(this);
}

bool DeghostingController::eventFilter(QObject* watched, QEvent* event) {
  if (isWindowLoaded() && watched == window() && event->type() == QEvent::Resize) {
    // The scroll area is laid out by hand from the margins, so it has to follow each new window
    // size.
    adjustScrollPreviewFrame();
    return false;
  }
  // Once the window manager has framed the window, the whole frame is brought on screen.
  // (Again a little later: a window manager may frame it after it is shown.)
  if (isWindowLoaded() && watched == window() && event->type() == QEvent::Show && !visibleFrame_) {
    // Tied to this object, so a timer that is still waiting when the controller is destroyed does
    // not fire.
    QTimer::singleShot(0, this, [this] { fitFrameOnScreen(); });
    QTimer::singleShot(250, this, [this] { fitFrameOnScreen(); });
  }
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    for (auto& [control, name] : arrControls_) {
      if (control != watched) continue;
      if (event->type() == QEvent::Leave) {
        // Leaving a control empties the help box.
        ui_->txtHelp->clear();
      } else {
        const QString text = StringUtils().contextualHelpFor(name);
        // A name without a help text keeps what the box shows.
        if (!text.isEmpty()) ui_->txtHelp->setText(text);
        fitHelpHeight(ui_->txtHelp);
      }
      break;
    }
  }
  // Enter and Leave are only observed and still reach the control unless the base class stops
  // them.
  return WindowController::eventFilter(watched, event);
}

void DeghostingController::sliderDoubleClicked(const void*) {
  // The notice can come from a slider elsewhere before this window is made. Which slider it was is
  // ignored: both settings are applied again.
  if (!ui_) return;
  if (ui_->optDeghostAutomatic->isChecked()) updateDeghostingStrength(ui_->sldDeghostingStrength->value(), true);
  // Set directly, because setPreviewZoom would skip the work when the figure had not changed.
  previewZoom_ = static_cast<float>(ui_->sldPreviewZoom->value()) / 100.0f + 1.0f;
  changePreviewZoomTo(ui_->sldPreviewZoom->value());
}

QString DeghostingController::tutorialPath() {
  // windowDidLoad tests the same path to decide whether the tutorial button is enabled.
  return QString::fromStdString(vt::platform::resources_directory()) + QStringLiteral("/deghost_help/step1.html");
}

void DeghostingController::clickHelpHtml() {
  const QString path = tutorialPath();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // The panel is built at the first use and kept; later clicks only load the page into it again.
  if (!panelHelp_) {
    panelHelp_ = new QWidget;
    panelHelp_->setObjectName(QStringLiteral("panelHelp"));
    panelHelp_->setWindowTitle(localized(QStringLiteral("Quick Tutorial")));
    auto* layout = new QVBoxLayout(panelHelp_);
    htmlView_ = new QTextBrowser;
    htmlView_->setObjectName(QStringLiteral("htmlView"));
    // Clicking a link in the page does not load another document into the view.
    htmlView_->setOpenLinks(false);
    layout->addWidget(htmlView_);
    panelHelp_->resize(520, 600);
  }
  // Relative pictures of the page are found beside it.
  htmlView_->setSearchPaths({QFileInfo(path).absolutePath()});
  // Reads at most 1 << 20 = 1048576 bytes; a longer page is cut there.
  htmlView_->setHtml(QString::fromUtf8(file.read(1 << 20)));
  vt::platform::showHelpWindow(panelHelp_, window());
}

namespace {
// The window manager's frame around a window's content: what it measures once the window is
// framed; before, on a desktop, a usual title bar and border (none offscreen).
QMargins decorationOf(const QWidget* w) {
  const QRect g = w->geometry(), f = w->frameGeometry();
  // A frame at (96, 68) around content at (100, 100) gives 4 on the left and 32 at the top. Equal
  // rectangles mean that the window has no frame yet.
  if (f != g) return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
  return {4, 32, 4, 4};
}
}  // namespace

QRectF DeghostingController::screenAreaForContent() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {0, 0, 1280, 800};
  // Without a measured frame, a screen of 1920 x 1080 leaves 1920 - 8 = 1912 by 1080 - 36 = 1044
  // for the content.
  return QRectF(screen->availableGeometry().marginsRemoved(decorationOf(window())));
}

void DeghostingController::fitFrameOnScreen() {
  QWidget* w = window();
  const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  // The delayed calls may arrive after the window was closed; a hidden window is left alone.
  if (!screen || !w->isVisible()) return;
  const QRect area = screen->availableGeometry();
  const QMargins d = decorationOf(w);
  const QSize room = area.size().shrunkBy(d);
  // Shrinks the content to the room inside the frame, but the minimum size is applied last and
  // wins on a very small screen.
  const QSize inner = w->size().boundedTo(room).expandedTo(w->minimumSize());
  if (inner != w->size()) w->resize(inner);
  const QRect frame = w->frameGeometry();
  // right() is the last pixel inside, hence the + 1: an area 1920 wide and a frame of 800 allow x
  // up to 1120. The inner max keeps the bounds in order when the frame is wider than the area,
  // since std::clamp needs low <= high.
  const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
  const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
  if (x != frame.x() || y != frame.y()) w->move(x, y);
}

void DeghostingController::clickOK() {
  Preferences& prefs = Preferences::standard();
  // The method is stored only on OK; Cancel keeps the former one.
  prefs.setInt(kDeghostingMode, ui_->optDeghostAutomatic->isChecked() ? 1 : 0);
  prefs.synchronize();
  // Automatic without its preview: the merge runs without ghost removal.
  if (ui_->optDeghostAutomatic->isChecked() && !ui_->chkPreviewDeghosting->isChecked()) {
    // answerAfterOk reads the strength from this slider, so 0 is written there; the blocker keeps
    // that from starting a last, useless merge.
    const QSignalBlocker block(ui_->sldDeghostingStrength);
    ui_->sldDeghostingStrength->setValue(0);
  }
  Prompts::current().stopModal(1);
}

// Code 0 makes runDeghostingDialog return an answer with its default values.
void DeghostingController::clickCancel() { Prompts::current().stopModal(0); }

// ------------------------------------------------------------------ the merge run's side

DeghostingAnswer runDeghostingDialog(const MergeRun& run) {
  DeghostingController dialog;
  // The photos and their data go in before the dialog runs, because loading the window already
  // merges a first preview from them.
  dialog.setImageCount(run.kMax);
  dialog.setDeltaT(run.options().deltaT);
  // The exposure summaries come from the records the run was given with the photos: the
  // photo selection read each file's metadata once already.
  dialog.setExifExpoArr(run.options().exifExpoArr);
  // A missing or negative curve value falls back to 2.2.
  dialog.setCamCurve(MergeToHDR().makeCurve(run.options().trc > 0 ? run.options().trc : 2.2f, 0));
  // Both arrays give width, height, samples and bits in that order; the remaining nine elements
  // are 0.
  const std::int32_t sourceDims[13] = {run.iMax, run.jMax, run.spp, run.bps};
  const std::int32_t previewDims[13] = {DeghostingController::kPreviewBoxWidth, DeghostingController::kPreviewBoxHeight, 3, 8};
  dialog.downsizeSourcePhotosForPreview({run.stack.pixels.data(), run.stack.pixels.size()}, sourceDims, previewDims);

  const int code = Prompts::current().runModal(dialog);
  // Position and size are stored after Cancel too. windowDidLoad reads back only the top left
  // corner; the size is computed anew from the preview.
  if (dialog.isWindowLoaded()) {
    const QRect frame = dialog.window()->geometry();
    Preferences::standard().setDictionary(kWindowDim, {{QStringLiteral("TopLeftX"), double(frame.x())},
                                                       {QStringLiteral("TopLeftY"), double(frame.y())},
                                                       {QStringLiteral("SizeW"), double(frame.width())},
                                                       {QStringLiteral("SizeY"), double(frame.height())}});
    Preferences::standard().synchronize();
    dialog.close();
  }
  // Tested after the frame is stored, so that each way of ending the dialog remembers its place.
  if (code != 1) return {};
  return dialog.answerAfterOk();
}

DeghostingAnswer DeghostingController::answerAfterOk() {
  DeghostingAnswer answer;
  answer.code = 1;
  answer.deghostingMethod = deghostingMethod();
  // This is 0 when clickOK found the automatic method without its preview.
  answer.strength = static_cast<float>(valSldDeghostingStrength());
  answer.indexBasePhoto = valIndexBasePhoto();
  if (answer.deghostingMethod != 1) {
    // Makes the masks from the regions as they stand at OK, so it must run before the two getters
    // below. For the automatic method the masks and rectangles stay at their defaults.
    extractGhostingMask();
    answer.ghostedMasks = ghostedMasks();
    answer.photoAssignedGhostedRects = photoAssignedGhostedRects();
  }
  return answer;
}

}  // namespace vt::app
