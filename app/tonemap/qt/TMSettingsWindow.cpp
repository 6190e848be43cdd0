#include "app/tonemap/qt/TMSettingsWindow.h"

#include <QCloseEvent>
#include <QTabBar>
#include <QTabWidget>

#include "ui_BatchSettingsAdjustment.h"
#include "ui_PreviewAndAdjust.h"
#include "ui_SettingsAdjustments.h"

namespace vt::app::tonemap {

TMSettingsWindow::TMSettingsWindow(int flavour, QWidget* parent)
    : QWidget(parent, Qt::Window), flavour_(flavour == 1 || flavour == 2 ? flavour : 0) {
  // The generated forms only create the widgets as children of this window; they keep no
  // state of their own.
  if (flavour_ == 1) {
    Ui::PreviewAndAdjust form;
    form.setupUi(this);
  } else if (flavour_ == 2) {
    Ui::BatchSettingsAdjustment form;
    form.setupUi(this);
  } else {
    Ui::SettingsAdjustments form;
    form.setupUi(this);
  }
  setObjectName(windowNibName());
  // The method tabs are switched by the method pop-up, never by the user.
  if (auto* tabs = findChild<QTabWidget*>(QStringLiteral("tabMethod"))) tabs->tabBar()->hide();
}

TMSettingsWindow::~TMSettingsWindow() = default;

QString TMSettingsWindow::windowNibName() const {
  switch (flavour_) {
    case 1: return QStringLiteral("PreviewAndAdjust");
    case 2: return QStringLiteral("BatchSettingsAdjustment");
    default: return QStringLiteral("SettingsAdjustments");
  }
}

void TMSettingsWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose_ && !shouldClose_()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace vt::app::tonemap
