/*
 * Builds one hidden thumbnail view and one caption per preset record, then places and shows the
 * ones a list of indices names. User actions go out to the session: a chosen category directly, a
 * selected thumbnail through a notification. The session holds a pointer back to this column from
 * construction to destruction. Views and captions share the record's position as their index, so
 * createThumbnailViews has to run before images are set or a list is shown.
 */
#include "VantoralPlugIn/PluginThumbColumn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWidget>

#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/shell/MiscUtils.h"
#include "platform/notification_center.h"

namespace vt::plugin {

using vt::app::presets::VTPresetThumbView;

PluginThumbColumn::PluginThumbColumn(VantoralEditPlugIn* session, QWidget* window)
    : session_(session), sessionAlive_(session->aliveFlag()), window_(window) {
  if (window) {
    box_ = window->findChild<QWidget*>(QStringLiteral("boxThumbnails"));
    scroll_ = window->findChild<QScrollArea*>(QStringLiteral("scrollThumbnails"));
    category_ = window->findChild<QComboBox*>(QStringLiteral("cmbPresetCategory"));
    show_ = window->findChild<QCheckBox*>(QStringLiteral("chkShowThumbnails"));
    template_ = window->findChild<QLabel*>(QStringLiteral("lblTmDef"));
    // The template views only lend their attributes.
    if (template_) template_->hide();
    if (auto* imv = window->findChild<QWidget*>(QStringLiteral("imvTmDef"))) imv->hide();
  }
  if (scroll_) scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  if (category_) {
    // QComboBox emits activated only for a user's choice, so refilling the list from code does not
    // reach the session.
    QObject::connect(category_, &QComboBox::activated, category_, [this](int index) {
      session_->clickPresetCategory(index >= 0 ? category_->itemText(index) : QString());
    });
  }
  if (show_) {
    QObject::connect(show_, &QCheckBox::clicked, show_, [this](bool on) { showThumbnails(on); });
    // Hides the two widgets directly instead of calling showThumbnails, so the window keeps its
    // size and the preference is not written again.
    if (session->userDefault(QStringLiteral("ShowPresetThumbnails")) == QVariant(0)) {
      show_->setChecked(false);
      for (QWidget* w : {static_cast<QWidget*>(scroll_), static_cast<QWidget*>(category_)})
        if (w) w->hide();
    }
  }
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("PresetThumbSelected"), nullptr,
      vt::platform::deliverOnMainThread(box_ ? static_cast<QObject*>(box_) : window,
                                        [this](const vt::platform::Notification& n) {
                                          // The flag is tested before session_ is touched, because
                                          // a notification may be delivered after the session has
                                          // ended. The destructor keeps the same order.
                                          if (*sessionAlive_) session_->thumbSelected(n.userInfo);
                                        }));
  session_->setThumbColumn(this);
}

PluginThumbColumn::~PluginThumbColumn() {
  // Unregisters first, so no new selection is dispatched to a column that is being taken apart.
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (*sessionAlive_) session_->setThumbColumn(nullptr);
  releaseThumbnailViews();
}

// Replaces the whole set: earlier views are deleted even when there is no box to hold new ones.
void PluginThumbColumn::createThumbnailViews(const std::vector<ThumbnailRecord>& records) {
  releaseThumbnailViews();
  if (!box_) return;
  for (const ThumbnailRecord& r : records) {
    auto* view = new VTPresetThumbView(box_);
    view->setPresetLabel(r.label);
    view->setPresetParam(r.settings);
    view->setPresetMethod(r.method);
    view->resize(0, 0);  // no size and nothing shown until the run has ended
    view->hide();
    auto* label = new QLabel(r.label, box_);
    if (template_) {
      label->setFont(template_->font());
      // The captions stand on the column's dark background: light text, as the window's
      // other texts (the template's own palette is the window's, whose text colour is dark).
      QPalette palette = template_->palette();
      palette.setColor(QPalette::WindowText, vt::app::MiscUtils().frontLightColor());
      label->setPalette(palette);
      label->setAlignment(template_->alignment());
    }
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAutoFillBackground(false);
    label->hide();
    views_.emplace_back(view);
    labels_.emplace_back(label);
  }
}

void PluginThumbColumn::setThumbnailImages(const std::vector<ThumbnailRecord>& records) {
  // Images are matched by position, so the records must come in the order used to create the
  // views. Surplus records or views are left alone.
  for (std::size_t i = 0; i < records.size() && i < views_.size(); ++i)
    if (views_[i]) views_[i]->setImage(records[i].image);
}

void PluginThumbColumn::releaseThumbnailViews() {
  // An entry can be null, and deleting null does nothing.
  for (auto& v : views_) delete v.data();
  for (auto& l : labels_) delete l.data();
  views_.clear();
  labels_.clear();
}

void PluginThumbColumn::removeCurrentList() {
  for (auto& v : views_)
    if (v) v->hide();
  for (auto& l : labels_)
    if (l) l->hide();
}

void PluginThumbColumn::showPresetList(const std::vector<int>& shown, const ThumbFrame& frame, int spacing) {
  if (!box_) return;
  removeCurrentList();
  // The count is doubled because each preset takes a thumbnail and a caption: 5 presets ask for
  // the height of 10 items.
  const int needed = neededThumbHeight(2 * static_cast<int>(shown.size()), frame.pitch, spacing);
  // The box only grows here. A shorter list keeps the present height and the first position
  // already in use.
  if (needed > box_->height()) {
    box_->resize(box_->width(), needed);
    yFirst_ = spacing;
  }
  const int labelHeight = template_ ? template_->height() : 16;
  int k = 0;
  for (int index : shown) {
    const auto i = static_cast<std::size_t>(index);
    // A negative index turns into a huge unsigned one and fails the range test too. As k advances
    // only for placed pairs, a skipped index leaves no gap: with 6 views, the list 2, 9, 4 puts 2
    // at place 0 and 4 at place 1.
    if (i >= views_.size() || !views_[i] || !labels_[i]) continue;
    const ThumbPairRects r = thumbnailPairRects(k++, box_->height(), frame, spacing, yFirst_, labelHeight);
    labels_[i]->setGeometry(r.label);
    views_[i]->setGeometry(r.view);
    labels_[i]->show();
    views_[i]->show();
  }
  // The scroll view shows its vertical scroller exactly when the box is higher than it is.
  if (scroll_)
    if (QScrollBar* bar = scroll_->verticalScrollBar()) bar->setValue(0);  // the top is visible
}

// Goes through hidden views as well, so the mark is already right when another list is shown. An
// empty name clears every mark, and views with equal labels are marked together.
void PluginThumbColumn::highlightPresetThumbFor(const QString& name) {
  for (auto& v : views_)
    if (v) v->setImageFrameStyle(!name.isEmpty() && v->presetLabel() == name ? 3 : 0);
}

void PluginThumbColumn::showPresetCategories(const QStringList& items, const QString& selected) {
  if (!category_) return;
  // Clearing and refilling would otherwise emit index changes for intermediate states.
  const QSignalBlocker quiet(category_);
  category_->clear();
  category_->addItems(items);
  category_->setEnabled(true);
  const int at = category_->findText(selected);
  // findText gives -1 for an unknown category, and the first entry is then selected.
  category_->setCurrentIndex(at < 0 ? 0 : at);
}

void PluginThumbColumn::showThumbnails(bool shown) {
  // Read before the loop below changes it. isHidden reports the widget's own state, so the answer
  // also holds while the window is not yet on screen.
  const bool wasShown = scroll_ && !scroll_->isHidden();
  for (const char* name : {"scrollThumbnails", "cmbPresetCategory", "horizLineThumbs"})
    if (window_)
      if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->setVisible(shown);
  for (const char* name : {"vertLineThumbs1", "vertLineThumbs2"})
    if (window_)
      if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->hide();
  // The window grows or shrinks by the column's width; the preview keeps its place.
  if (window_ && scroll_ && wasShown != shown) {
    // Resizes only on a real change, so repeated calls do not add up: with a column of 200, a
    // window of 1000 becomes 1200 once and returns to 1000 on hiding.
    const int column = scroll_->width();
    window_->resize(window_->width() + (shown ? column : -column), window_->height());
  }
  // setChecked does not emit clicked, so this does not call the method again.
  if (show_ && show_->isChecked() != shown) show_->setChecked(shown);
  session_->setUserDefault(QStringLiteral("ShowPresetThumbnails"), shown ? 1 : 0);
}

// Keeps null entries, so positions still match the records.
std::vector<VTPresetThumbView*> PluginThumbColumn::views() const {
  std::vector<VTPresetThumbView*> out;
  for (const auto& v : views_) out.push_back(v.data());
  return out;
}

std::vector<QLabel*> PluginThumbColumn::labels() const {
  std::vector<QLabel*> out;
  for (const auto& l : labels_) out.push_back(l.data());
  return out;
}

}  // namespace vt::plugin
