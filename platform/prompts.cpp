#include "platform/prompts.h"

#include "platform/localized.h"
#include "platform/screen.h"
#include "platform/window_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QHideEvent>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vt::platform {
namespace {

Prompts* g_current = nullptr;

Prompts& defaultPrompts() {
  static QtPrompts prompts;
  return prompts;
}

}  // namespace

Prompts::~Prompts() {
  if (g_current == this) g_current = nullptr;
}

Prompts& Prompts::current() { return g_current ? *g_current : defaultPrompts(); }

void Prompts::setCurrent(Prompts* p) { g_current = p; }

QString nameFilterForTypes(const QStringList& fileTypes) {
  QStringList patterns;
  for (const QString& type : fileTypes) {
    if (!type.isEmpty()) patterns << QStringLiteral("*.") + type;
  }
  if (patterns.isEmpty()) return {};
  return localized("Files") + " (" + patterns.join(' ') + ")";
}

namespace {

// The window a prompt is about: the one named, else the active one, else (a prompt at start-up,
// before any window is active) a shown window of the application's.
QWidget* referenceWindow(QWidget* named) {
  if (named) return named->window();
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->isMinimized() && w->windowType() == Qt::Window) return w;
  return nullptr;
}

// A prompt's dialog: a window of its own, owned by no other window, since whatever window was
// active when it opened (a progress window whose work ends, a document that closes) may be
// deleted by events its nested loop runs. The reference window is only watched: the dialog
// is shown centred over it (over the available area when there is none or it is gone) and
// kept above it while it lasts.
template <typename Dialog>
class PlacedDialog : public Dialog {
 public:
  template <typename... Args>
  explicit PlacedDialog(QWidget* reference, Args&&... args)
      : Dialog(nullptr, std::forward<Args>(args)...), reference_(reference) {
    this->setWindowModality(Qt::ApplicationModal);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    Dialog::showEvent(event);
    if (event->spontaneous()) return;
    if (reference_ && reference_->windowHandle() && this->windowHandle())
      this->windowHandle()->setTransientParent(reference_->windowHandle());
    centreOver(this, reference_);
  }
  // The window the prompt was about takes the keyboard back as the prompt goes.
  void hideEvent(QHideEvent* event) override {
    Dialog::hideEvent(event);
    if (event->spontaneous() || !reference_ || !reference_->isVisible() || reference_->isMinimized()) return;
    reference_->activateWindow();
  }

 private:
  QPointer<QWidget> reference_;
};

}  // namespace

int QtPrompts::alert(const AlertRequest& r) {
  PlacedDialog<QMessageBox> box(referenceWindow(r.window));
  box.setWindowTitle(r.title);
  box.setText(r.message);
  box.setInformativeText(r.informativeText);
  const QStringList titles = r.buttons.isEmpty() ? QStringList{localized("OK")} : r.buttons;
  std::vector<QAbstractButton*> buttons;
  int cancelIndex = -1;
  for (int i = 0; i < titles.size(); ++i) {
    const bool cancel = titles[i] == localized("Cancel");
    const auto role = i == 0 ? QMessageBox::AcceptRole
                             : (cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    QPushButton* b = box.addButton(titles[i], role);
    if (i == 0) box.setDefaultButton(b);
    if (cancel && cancelIndex < 0) {
      cancelIndex = i;
      box.setEscapeButton(b);
    }
    buttons.push_back(b);
  }
  box.exec();
  const auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (it != buttons.end()) return static_cast<int>(it - buttons.begin());
  return cancelIndex >= 0 ? cancelIndex : static_cast<int>(buttons.size()) - 1;
}

namespace {

// A caller's accessory view lent to a panel: placed below the panel's file list (Qt's own
// dialog, whose grid takes extra widgets) and given back to its parent, with its place and
// hidden state, before the panel goes, so the panel never deletes it.
class LentAccessory {
 public:
  LentAccessory(QFileDialog& dialog, QWidget* view) : view_(view) {
    if (!view_) return;
    parent_ = view_->parentWidget();
    hadParent_ = parent_ != nullptr;
    geometry_ = view_->geometry();
    hidden_ = view_->isHidden();
    minimum_ = view_->minimumSize();
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // A view whose controls stand at fixed places has no size of its own for the dialog's
    // grid (it would get no height): each control is given at least the height its text needs
    // and the view the size that holds them all.
    if (!view_->layout()) {
      QRect used(QPoint(0, 0), geometry_.size());
      for (QWidget* c : view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c->isHidden()) continue;
        children_.push_back({c, c->geometry()});
        const int h = std::max(c->height(), c->sizeHint().height());
        if (h != c->height()) c->resize(c->width(), h);
        used |= c->geometry();
      }
      view_->setMinimumSize(used.right() + 1 + kMargin, used.bottom() + 1 + kMargin);
    }
    grid_ = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid_) grid_->addWidget(view_, grid_->rowCount(), 0, 1, grid_->columnCount());
    else view_->setParent(&dialog);
    view_->show();
  }
  ~LentAccessory() {
    if (!view_) return;
    if (grid_) grid_->removeWidget(view_);
    // Its window went while the panel was open: the view stays the panel's and goes with it.
    if (hadParent_ && !parent_) return;
    view_->setParent(parent_);
    for (const auto& [child, place] : children_)
      if (child) child->setGeometry(place);
    view_->setMinimumSize(minimum_);
    view_->setGeometry(geometry_);
    view_->setHidden(hidden_);
  }
  LentAccessory(const LentAccessory&) = delete;
  LentAccessory& operator=(const LentAccessory&) = delete;

 private:
  static constexpr int kMargin = 4;
  QPointer<QWidget> view_;
  QPointer<QWidget> parent_;
  bool hadParent_ = false;
  QGridLayout* grid_ = nullptr;
  QRect geometry_;
  QSize minimum_;
  bool hidden_ = true;
  std::vector<std::pair<QPointer<QWidget>, QRect>> children_;
};

}  // namespace

std::optional<QStringList> QtPrompts::openPanel(const OpenPanelRequest& r) {
  PlacedDialog<QFileDialog> dialog(referenceWindow(r.window), r.title, r.directory);
  const LentAccessory accessory(dialog, r.accessory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (r.canChooseDirectories && !r.canChooseFiles) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog.setFileMode(r.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                 : QFileDialog::ExistingFile);
    const QString filter = nameFilterForTypes(r.fileTypes);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
  }
  if (!r.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, r.prompt);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files;
}

SavePanelAnswer QtPrompts::savePanel(const SavePanelRequest& r) {
  PlacedDialog<QFileDialog> dialog(referenceWindow(r.window), r.title, r.directory);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
  const QString filter = nameFilterForTypes(r.fileTypes);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);
  if (!r.fileTypes.isEmpty()) dialog.setDefaultSuffix(r.fileTypes.first());
  if (!r.nameFieldValue.isEmpty()) dialog.selectFile(r.nameFieldValue);
  if (!r.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, r.prompt);

  // The accessory: format and application pop-ups and a check box, below the file list
  // (Qt's own dialog, which takes extra widgets in its grid).
  QComboBox* formats = nullptr;
  QComboBox* applications = nullptr;
  QCheckBox* checkBox = nullptr;
  const bool accessory = !r.formats.isEmpty() || !r.applications.isEmpty() || !r.checkBoxTitle.isEmpty();
  if (accessory) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* box = new QWidget(&dialog);
    auto* form = new QFormLayout(box);
    if (!r.formats.isEmpty()) {
      formats = new QComboBox(box);
      formats->setObjectName("accessoryFormat");
      formats->addItems(r.formats);
      formats->setCurrentIndex(std::clamp(r.formatIndex, 0, static_cast<int>(r.formats.size()) - 1));
      form->addRow(localized("File Format:"), formats);
    }
    if (!r.applications.isEmpty()) {
      applications = new QComboBox(box);
      applications->setObjectName("accessoryApplication");
      applications->addItems(r.applications);
      applications->setCurrentIndex(
          std::clamp(r.applicationIndex, 0, static_cast<int>(r.applications.size()) - 1));
      form->addRow(localized("Open with:"), applications);
    }
    if (!r.checkBoxTitle.isEmpty()) {
      checkBox = new QCheckBox(r.checkBoxTitle, box);
      checkBox->setObjectName("accessoryCheckBox");
      checkBox->setChecked(r.checkBoxValue);
      form->addRow(checkBox);
    }
    // The applications can be chosen only while the box asks for one.
    if (applications && checkBox) {
      applications->setEnabled(checkBox->isChecked());
      QObject::connect(checkBox, &QCheckBox::toggled, applications, &QWidget::setEnabled);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

  const LentAccessory lent(dialog, r.accessoryView);

  SavePanelAnswer answer;
  answer.formatIndex = r.formatIndex;
  answer.applicationIndex = r.applicationIndex;
  answer.checkBoxValue = r.checkBoxValue;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
  answer.ok = true;
  answer.path = dialog.selectedFiles().first();
  if (formats) answer.formatIndex = formats->currentIndex();
  if (applications) answer.applicationIndex = applications->currentIndex();
  if (checkBox) answer.checkBoxValue = checkBox->isChecked();
  return answer;
}

// One modal run: its nested loop and the code it was stopped with (a stop may come before
// the loop spins, from the window's own loading or showing).
struct QtPrompts::Run {
  QEventLoop loop;
  std::optional<int> code;
  void stop(int value) {
    if (code) return;
    code = value;
    loop.exit(value);
  }
};

namespace {

// Ends a modal run when its window is hidden or destroyed by anything but the run's end.
class ModalWatcher : public QObject {
 public:
  explicit ModalWatcher(std::function<void()> gone) : gone_(std::move(gone)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && !event->spontaneous()) gone_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> gone_;
};

}  // namespace

int QtPrompts::runModal(WindowController& wc) {
  QPointer<QWidget> window = wc.window();
  if (!window) return kModalAbort;
  auto run = std::make_unique<Run>();
  Run* self = run.get();
  runs_.push_back(std::move(run));

  ModalWatcher watcher([self] { self->stop(kModalAbort); });
  window->installEventFilter(&watcher);
  const auto destroyed =
      QObject::connect(window.data(), &QObject::destroyed, [self] { self->stop(kModalAbort); });
  if (!window->isVisible()) window->setWindowModality(Qt::ApplicationModal);
  wc.showWindow();
  const int code = self->code ? *self->code : self->loop.exec();

  QObject::disconnect(destroyed);
  if (window) window->removeEventFilter(&watcher);
  runs_.erase(std::find_if(runs_.begin(), runs_.end(),
                           [self](const std::unique_ptr<Run>& r) { return r.get() == self; }));
  return code;
}

void QtPrompts::stopModal(int code) {
  if (!runs_.empty()) runs_.back()->stop(code);
}

void QtPrompts::abortModal() { stopModal(kModalAbort); }

QtPrompts::QtPrompts() = default;
QtPrompts::~QtPrompts() = default;

}  // namespace vt::platform
