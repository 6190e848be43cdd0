#include "app/batch/qt/full_names.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <memory>

namespace vt::app::batch {
namespace {

// The application's style, but for the closed box's name, which is elided in the middle to
// the box's text field instead of being cut at its right edge.
class MiddleElidedComboStyle : public QProxyStyle {
 public:
  MiddleElidedComboStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (element != CE_ComboBoxLabel || !box || box->editable || box->currentText.isEmpty()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionComboBox shown(*box);
    // The room the label has: the text field less the icon and the margins the base style
    // keeps around the text.
    int room = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget).width() - 2;
    if (!box->currentIcon.isNull()) room -= box->iconSize.width() + 4;
    shown.currentText = box->fontMetrics.elidedText(box->currentText, Qt::ElideMiddle, std::max(room, 0));
    QProxyStyle::drawControl(element, &shown, painter, widget);
  }
};

// The open list as wide as its longest name (`widest`, the widest item's size hint) and the
// scroll bar, when it has one; never wider than the screen, and never narrower than the box.
void widenList(QComboBox* box, int widest) {
  QAbstractItemView* view = box->view();
  int width = widest + 2 * view->frameWidth();
  if (box->count() > box->maxVisibleItems()) width += view->verticalScrollBar()->sizeHint().width();
  if (const QScreen* screen = box->screen()) width = std::min(width, screen->availableGeometry().width());
  view->setMinimumWidth(std::max(width, 0));
}

int itemWidth(QComboBox* box, int row) {
  return box->view()->sizeHintForIndex(box->model()->index(row, box->modelColumn(), box->rootModelIndex())).width();
}

}  // namespace

void showFullNames(QComboBox* box) {
  if (!box || box->property("vtFullNames").toBool()) return;
  box->setProperty("vtFullNames", true);
  auto* style = new MiddleElidedComboStyle;
  style->setParent(box);
  box->setStyle(style);
  box->view()->setTextElideMode(Qt::ElideMiddle);
  // Items added are measured as they come (a box is filled one item at a time); any other
  // change measures the whole list again.
  QAbstractItemModel* model = box->model();
  auto widest = std::make_shared<int>(0);
  auto measureAll = [box, widest] {
    *widest = 0;
    for (int row = 0; row < box->count(); ++row) *widest = std::max(*widest, itemWidth(box, row));
    widenList(box, *widest);
  };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, box, [box, widest](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) *widest = std::max(*widest, itemWidth(box, row));
    widenList(box, *widest);
  });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, box, measureAll);
  QObject::connect(model, &QAbstractItemModel::dataChanged, box, measureAll);
  QObject::connect(model, &QAbstractItemModel::modelReset, box, measureAll);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, box, measureAll);
  measureAll();
}

void showFullNamesIn(QWidget* window) {
  if (!window) return;
  for (QComboBox* box : window->findChildren<QComboBox*>()) showFullNames(box);
}

}  // namespace vt::app::batch
