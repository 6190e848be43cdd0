/*
 * Shows a modal dialog in which the user edits the settings of an HDR merge, and reports whether
 * to go ahead with it. Clicks write straight into the caller's MergeOptions while the dialog is
 * open, so a false result from run() does not undo them. The window is built once from fixed
 * positions, with a second set of sizes for German, and then filled from the options. The Merge
 * button and the window's close button both end the modal loop through Prompts; running_ lets only
 * the first of them take effect, and merge_ records which it was.
 */
#include "VantoralPlugIn/MergeOptionsDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QWidget>

#include "app/shell/StringUtils.h"
#include "platform/localized.h"
#include "platform/prompts.h"

namespace vt::plugin {

using vt::platform::localized;

// The window's own text colour (its palette, not the field's, which earlier calls changed)
// while the option is on; while it is off, that colour drawn 40 % of the way towards the
// window's background: dimmed, and still readable (over 4.5:1) on a light or a dark window.
void adjustTextColorForState(QWidget* field, bool on) {
  // A null field is accepted and ignored.
  if (!field) return;
  const QPalette window = field->window()->palette();
  const auto shade = [&](QPalette::ColorRole role) {
    const QColor text = window.color(QPalette::Active, role);
    if (on) return text;
    const QColor back = window.color(QPalette::Active, QPalette::Window);
    // Adding 5 before dividing by 10 rounds to the nearest whole value. Black text on a background
    // of 240 gives (0 + 960 + 5) / 10 = 96; white text on black gives (1530 + 0 + 5) / 10 = 153.
    const auto mix = [](int a, int b) { return (a * 6 + b * 4 + 5) / 10; };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
  };
  // Starting from the field's own palette keeps its other roles. Setting a role without naming a
  // colour group changes it for the active, inactive and disabled states alike.
  QPalette p = field->palette();
  p.setColor(QPalette::WindowText, shade(QPalette::WindowText));
  p.setColor(QPalette::Text, shade(QPalette::Text));
  field->setPalette(p);
}

// The options are edited in place, so they must be non-null and stay valid as long as the dialog
// uses them. The language is settled here because makeWindow() derives its sizes from it.
MergeOptionsDialog::MergeOptionsDialog(MergeOptions* options)
    : WindowController("MergeToHDROptions"), options_(options) {
  german_ = localized("LanguageVersion") == "Deutsch";
}

MergeOptionsDialog::~MergeOptionsDialog() = default;

// Returns the localized help for a key up to its first blank line, so "A\n\nB" gives "A"; a text
// without a blank line is returned whole.
QString MergeOptionsDialog::helpParagraph(const QString& key) {
  const QString text = localized(vt::app::StringUtils().contextualHelpFor(key));
  const int cut = text.indexOf("\n\n");
  return cut < 0 ? text : text.left(cut);
}

QWidget* MergeOptionsDialog::makeWindow() {
  // The title bar offers the close button alone (without one named the window manager offers
  // them all): closing is the dialog's Cancel.
  auto* w = new QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  w->setObjectName("MergeToHDROptions");
  w->setWindowTitle(localized("Merge to HDR Options"));
  // The positions below are absolute, so the size is fixed. German gets 20 more pixels of height,
  // 15 of which go to the taller help box.
  const int width = 450, height = german_ ? 430 : 410;
  w->setFixedSize(width, height);
  auto check = [w](const char* name, const char* title) {
    auto* c = new QCheckBox(localized(title), w);
    c->setObjectName(name);
    return c;
  };
  chkAlign_ = check("chkAlign", "Align images");
  chkAlign_->setGeometry(20, 20, 200, 22);
  chkCrop_ = check("chkCrop", "Crop aligned images");
  chkCrop_->setGeometry(230, 20, 200, 22);
  radAlignShift_ = new QRadioButton(localized("taken on tripod"), w);
  radAlignShift_->setObjectName("radAlignShift");
  radAlignShift_->setGeometry(40, 48, 180, 22);
  radAlignMatch_ = new QRadioButton(localized("hand-held"), w);
  radAlignMatch_->setObjectName("radAlignMatch");
  radAlignMatch_->setGeometry(40, 76, 120, 22);
  // The group is exclusive: checking one radio button unchecks the other. applyOptionsToControls()
  // relies on this, as it only ever checks one of the two.
  auto* group = new QButtonGroup(w);
  group->addButton(radAlignShift_);
  group->addButton(radAlignMatch_);
  chkPerspective_ = check("chkPerspective", "include perspective correction");
  chkPerspective_->setGeometry(180, 76, 250, 22);
  chkDeghost_ = check("chkDeghost", "Remove ghosts");
  chkDeghost_->setGeometry(20, 116, 150, 22);
  QFont small = w->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  lblDeghostingLabel_ = new QLabel(localized("Deghosting:"), w);
  lblDeghostingLabel_->setObjectName("lblDeghostingLabel");
  lblDeghostingLabel_->setFont(small);
  const int labelWidth = german_ ? 55 : 70;
  lblDeghostingLabel_->setGeometry(180, 116, labelWidth, 22);
  cmbDeghosting_ = new QComboBox(w);
  cmbDeghosting_->setObjectName("cmbDeghosting");
  cmbDeghosting_->setFont(small);
  for (const char* t : {"Very Mild", "Mild", "Medium", "Strong", "Very Strong"}) cmbDeghosting_->addItem(localized(t));
  // The pop-up starts 3 pixels after its label: at 180 + 70 + 3 = 253, or at 238 with the narrower
  // German label.
  cmbDeghosting_->setGeometry(180 + labelWidth + 3, 116, 100, 22);
  const int denoiseWidth = german_ ? 135 : 120;
  chkDenoise_ = check("chkDenoise", "Reduce noise on");
  chkDenoise_->setGeometry(20, 156, denoiseWidth, 22);
  cmbNoiseWhichPhotos_ = new QComboBox(w);
  cmbNoiseWhichPhotos_->setObjectName("cmbNoiseWhichPhotos");
  // The order of these entries matters: the chosen index, 0 to 2, is stored directly as
  // nrInclusion.
  for (const char* t : {"Underexposed image(s) only", "Normal exposure and underexposed", "All source images"})
    cmbNoiseWhichPhotos_->addItem(localized(t));
  cmbNoiseWhichPhotos_->setGeometry(20 + denoiseWidth + 5, 156, 250, 22);
  chkRemoveCA_ = check("chkRemoveCA", "Reduce Chromatic Aberrations");
  chkRemoveCA_->setGeometry(20, 196, 300, 22);
  const int helpHeight = german_ ? 125 : 110;
  auto* box = new QGroupBox(w);
  box->setObjectName("boxHelp");
  // Measured from the bottom edge, leaving 50 pixels for the button row. Normally the box spans
  // 250 to 360 and the button starts at 410 - 12 - 32 = 366; in German the box spans 255 to 380
  // and the button starts at 386.
  box->setGeometry(20, height - 50 - helpHeight, 410, helpHeight);
  txtHelp_ = new QTextEdit(box);
  txtHelp_->setObjectName("txtHelp");
  txtHelp_->setReadOnly(true);
  txtHelp_->setFont(small);
  txtHelp_->setLineWrapMode(QTextEdit::WidgetWidth);
  txtHelp_->setGeometry(4, 4, 402, helpHeight - 8);
  const int buttonWidth = german_ ? 135 : 125;
  btnMerge_ = new QPushButton(localized("Merge to HDR"), w);
  btnMerge_->setObjectName("btnMerge");
  btnMerge_->setDefault(true);
  btnMerge_->setGeometry(width - 20 - buttonWidth, height - 12 - 32, buttonWidth, 32);

  // The signals clicked and activated come from user actions, not from setChecked() or
  // setCurrentIndex(). Filling the controls from the options therefore does not write anything
  // back into them.
  QObject::connect(chkAlign_, &QCheckBox::clicked, [this] { alignBoxClicked(); });
  QObject::connect(chkCrop_, &QCheckBox::clicked, [this] { alignCropClicked(); });
  QObject::connect(radAlignShift_, &QRadioButton::clicked, [this] { alignShiftSelected(); });
  QObject::connect(radAlignMatch_, &QRadioButton::clicked, [this] { alignMatchSelected(); });
  QObject::connect(chkPerspective_, &QCheckBox::clicked, [this] { alignIncludePerspectiveClicked(); });
  QObject::connect(chkDeghost_, &QCheckBox::clicked, [this] { deghostBoxClicked(); });
  QObject::connect(cmbDeghosting_, &QComboBox::activated, [this] { deghostSetStrength(); });
  QObject::connect(chkDenoise_, &QCheckBox::clicked, [this] { denoiseBoxClicked(); });
  QObject::connect(cmbNoiseWhichPhotos_, &QComboBox::activated, [this] { noiseWhichPhotosSelected(); });
  QObject::connect(chkRemoveCA_, &QCheckBox::clicked, [this] { removeCABoxClicked(); });
  QObject::connect(btnMerge_, &QPushButton::clicked, [this] { okButtonClicked(); });

  // The hover help over each control with a help key (the noise pop-up has none).
  arrControls_ = {{chkAlign_, "AlignImages"},      {chkCrop_, "AlignCrop"},
                  {radAlignShift_, "AlignShift"},  {radAlignMatch_, "AlignMatch"},
                  {chkPerspective_, "AlignPerspective"}, {chkDeghost_, "Deghost"},
                  {cmbDeghosting_, "DeghostingStrength2"}, {lblDeghostingLabel_, "DeghostingStrength2"},
                  {chkDenoise_, "ReduceNoise"},    {chkRemoveCA_, "RemoveCA"}};
  // This object sees the controls' events before they do; eventFilter() picks out the pointer
  // entering and leaving.
  for (auto& [control, key] : arrControls_) control->installEventFilter(this);

  cmbDeghosting_->setCurrentIndex(2);  // Medium
  applyOptionsToControls();
  return w;
}

// Sets the check marks and also which dependent controls are enabled. The click handlers repeat
// the same enabling rules, so a change to one must be made in both.
void MergeOptionsDialog::applyOptionsToControls() {
  const MergeOptions& o = *options_;
  const bool align = o.needAlign != 0;
  chkAlign_->setChecked(align);
  // One method always shows: "hand-held" for type 1, "taken on tripod" for any other type, as
  // the merge aligns by shifts unless the type is 1.
  (o.alignType == 1 ? radAlignMatch_ : radAlignShift_)->setChecked(true);
  chkCrop_->setChecked(o.cropAlignedImages == 1);
  chkPerspective_->setChecked(o.includePerspectiveCorrection != 0);
  chkCrop_->setEnabled(align);
  radAlignShift_->setEnabled(align);
  radAlignMatch_->setEnabled(align);
  // Perspective correction needs both alignment and the hand-held method; its check mark is kept
  // while it is disabled.
  chkPerspective_->setEnabled(align && o.alignType == 1);
  chkDeghost_->setChecked(o.needDeghost != 0);
  cmbDeghosting_->setEnabled(o.needDeghost != 0);
  adjustTextColorForState(lblDeghostingLabel_, o.needDeghost != 0);
  chkDenoise_->setChecked(o.needReduceNoise != 0);
  cmbNoiseWhichPhotos_->setEnabled(o.needReduceNoise != 0);
  // An index outside 0 to 2 shows the first entry, for example 5 shows entry 0, while the stored
  // value stays as it was until the user picks one.
  cmbNoiseWhichPhotos_->setCurrentIndex(o.nrInclusion >= 0 && o.nrInclusion < 3 ? o.nrInclusion : 0);
  chkRemoveCA_->setChecked(o.needReduceCA != 0);
}

// Entering a listed control shows its help paragraph and leaving it empties the field. The event
// is then passed on to the base class, so the control still gets its normal hover handling.
bool MergeOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    for (auto& [control, key] : arrControls_) {
      if (control != watched) continue;
      txtHelp_->setPlainText(event->type() == QEvent::Enter ? helpParagraph(key) : QString());
      break;
    }
  }
  return WindowController::eventFilter(watched, event);
}

// Switching alignment off only disables the dependent controls. Their values stay in the options
// and reappear when it is switched on again.
void MergeOptionsDialog::alignBoxClicked() {
  options_->needAlign = chkAlign_->isChecked() ? 1 : 0;
  const bool on = options_->needAlign != 0;
  chkCrop_->setEnabled(on);
  radAlignShift_->setEnabled(on);
  radAlignMatch_->setEnabled(on);
  chkPerspective_->setEnabled(on && options_->alignType == 1);
}
void MergeOptionsDialog::alignCropClicked() { options_->cropAlignedImages = chkCrop_->isChecked() ? 1 : 0; }
void MergeOptionsDialog::alignIncludePerspectiveClicked() {
  options_->includePerspectiveCorrection = chkPerspective_->isChecked() ? 1 : 0;
}
// Perspective correction is disabled here but includePerspectiveCorrection keeps its value, so
// returning to hand-held restores the earlier choice.
void MergeOptionsDialog::alignShiftSelected() {
  radAlignMatch_->setChecked(false);
  chkPerspective_->setEnabled(false);
  options_->alignType = 0;
}
// Enabling the perspective box without testing needAlign is enough, because this radio button can
// only be clicked while alignment is on.
void MergeOptionsDialog::alignMatchSelected() {
  radAlignShift_->setChecked(false);
  chkPerspective_->setEnabled(true);
  options_->alignType = 1;
}
void MergeOptionsDialog::deghostBoxClicked() {
  options_->needDeghost = chkDeghost_->isChecked() ? 1 : 0;
  cmbDeghosting_->setEnabled(options_->needDeghost != 0);
  adjustTextColorForState(lblDeghostingLabel_, options_->needDeghost != 0);
}
// The pop-up index is not stored itself; ghostStrengthForIndex() translates it into the value kept
// in ghostDetection.
void MergeOptionsDialog::deghostSetStrength() {
  options_->ghostDetection = ghostStrengthForIndex(cmbDeghosting_->currentIndex());
}
void MergeOptionsDialog::denoiseBoxClicked() {
  options_->needReduceNoise = chkDenoise_->isChecked() ? 1 : 0;
  cmbNoiseWhichPhotos_->setEnabled(options_->needReduceNoise != 0);
}
void MergeOptionsDialog::noiseWhichPhotosSelected() { options_->nrInclusion = cmbNoiseWhichPhotos_->currentIndex(); }
void MergeOptionsDialog::removeCABoxClicked() { options_->needReduceCA = chkRemoveCA_->isChecked() ? 1 : 0; }

// Clearing the list as well makes a repeated call harmless and leaves eventFilter() with nothing
// to match.
void MergeOptionsDialog::removeHelpTracking() {
  for (auto& [control, key] : arrControls_) control->removeEventFilter(this);
  arrControls_.clear();
}

// Clearing running_ first makes a second click, or a close arriving afterwards, do nothing more to
// the modal loop. The code 1 passed to stopModal() is what run() checks for.
void MergeOptionsDialog::okButtonClicked() {
  if (!running_) return;
  running_ = false;
  merge_ = true;
  removeHelpTracking();
  vt::platform::Prompts::current().stopModal(1);
}

// The window manager's close while the dialog runs is its Cancel: the run ends without the
// merge (the options edited so far are neither used nor stored).
bool MergeOptionsDialog::windowShouldClose() {
  // Outside a run there is no modal loop to abort, so the close is simply allowed. merge_ stays
  // false here, which makes run() return false.
  if (running_) {
    running_ = false;
    removeHelpTracking();
    vt::platform::Prompts::current().abortModal();
  }
  return true;
}

// Blocks until the modal loop ends; true means the user chose to merge.
bool MergeOptionsDialog::run() {
  window();
  // Both flags must be set before the loop starts: the handlers ignore clicks while running_ is
  // false, and merge_ could still hold the result of an earlier run.
  running_ = true;
  merge_ = false;
  const int code = vt::platform::Prompts::current().runModal(*this);
  // Also covers a loop that ended without either handler, and comes before close() so that closing
  // cannot abort a loop that is already over.
  running_ = false;
  close();
  // Both conditions are needed: a code of 1 without a click on the Merge button does not count as
  // consent.
  return merge_ && code == 1;
}

}  // namespace vt::plugin
