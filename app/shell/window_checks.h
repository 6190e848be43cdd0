// What a photographer sees of a window, checked on its widget tree: the menu bar has its own
// row and shows every title, no visible control covers the menu bar or a sibling control or
// reaches outside its container or has its text cut off, no hidden control leaves an empty row
// among the shown ones, no pop-up is blank, no visible text
// is an identifier (an object name of the window, a settings key, a column identifier), and no
// text loses an "&" to a mnemonic; no light field sits on a dark window, every default button
// gives its title room, and no shown tab leaves its lower half empty.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

#include "app/shell/StringUtils.h"
#include "platform/preferences.h"

namespace vt::app::checks {

// The text a button, tab or buddied label draws from `text`: "&&" is one "&", any other "&"
// only marks the next character as the mnemonic and is not drawn.
inline QString drawnText(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
      ++i;  // "&&" draws one "&"; "&x" draws "x"
    } else if (text[i] == QLatin1Char('&')) {
      continue;  // a trailing "&" is not drawn
    }
    out += text[i];
  }
  return out;
}

// True when drawing `text` as a mnemonic text drops an "&" that was meant to be read: an
// "&" that is not doubled and is followed by a space, punctuation or nothing.
inline bool losesAmpersand(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || !text[i + 1].isLetterOrNumber()) return true;
  }
  return false;
}

// A single word written as a program writes names: "listedFileName", "Strength3",
// "360image", "SatHL", "AdjustAccentuation".
inline bool identifierShaped(const QString& text) {
  static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]+$"));
  static const QRegularExpression inner(QStringLiteral("[a-z][A-Z]|[A-Za-z][0-9]|[0-9][A-Za-z]|_"));
  return word.match(text).hasMatch() && inner.match(text).hasMatch();
}

// Settings keys: the stored preferences' keys and the names of the contextual help.
inline bool isSettingsKey(const QString& text) {
  if (StringUtils().contextualHelpEnglish(text).has_value()) return true;
  const QString file = vt::platform::Preferences::standard().filePath();
  if (!QFile::exists(file)) return false;
  QSettings stored(file, QSettings::IniFormat);
  return stored.allKeys().contains(text);
}

namespace detail {

inline bool passThrough(const QWidget* w) {
  const QString n = w->objectName();
  return n == QLatin1String("qt_scrollarea_viewport") || n == QLatin1String("qt_tabwidget_stackedwidget");
}

// Parts of a composite control (a pop-up's list, a spin box's field, a view's header, a
// scroll bar...) and the menu bar's own widgets are the control's business, not the window's.
inline bool internal(const QWidget* w, const QWidget* window) {
  if (w->objectName().startsWith(QLatin1String("qt_")) && !passThrough(w)) return true;
  for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
    if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
        qobject_cast<const QTabBar*>(p) || qobject_cast<const QMenuBar*>(p) ||
        qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QTextEdit*>(p) ||
        qobject_cast<const QPlainTextEdit*>(p) || qobject_cast<const QAbstractSlider*>(p))
      return true;
    if (qobject_cast<const QAbstractScrollArea*>(p) && !p->inherits("QScrollArea")) return true;
    if (p->objectName().startsWith(QLatin1String("qt_")) && !passThrough(p)) return true;
  }
  return false;
}

inline QString nameOf(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Inside a scroll area, content is meant to reach past the visible part.
inline bool scrolledContent(const QWidget* w) {
  const QWidget* p = w->parentWidget();
  return p && p->objectName() == QLatin1String("qt_scrollarea_viewport");
}

// The visible texts of a control, with whether each is drawn as a mnemonic text.
struct ShownText {
  QString text;
  bool mnemonic;
};

inline std::vector<ShownText> textsOf(const QWidget* w) {
  std::vector<ShownText> out;
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) out.push_back({b->text(), true});
  if (auto* l = qobject_cast<const QLabel*>(w)) out.push_back({l->text(), l->buddy() != nullptr});
  if (auto* g = qobject_cast<const QGroupBox*>(w)) out.push_back({g->title(), true});
  if (auto* t = qobject_cast<const QTabWidget*>(w))
    for (int i = 0; i < t->count(); ++i) out.push_back({t->tabText(i), true});
  if (auto* v = qobject_cast<const QAbstractItemView*>(w); v && v->model()) {
    for (QHeaderView* h : w->findChildren<QHeaderView*>()) {
      if (h->isHidden() || h->orientation() != Qt::Horizontal) continue;
      for (int i = 0; i < v->model()->columnCount(); ++i)
        if (!h->isSectionHidden(i)) out.push_back({v->model()->headerData(i, Qt::Horizontal).toString(), false});
    }
  }
  return out;
}

// True when the control's own text does not fit it at its font: the end or the last lines
// are cut off. Plain labels, push buttons, check boxes, radio buttons and the tab bars of tab
// views.
inline bool textCutOff(const QWidget* w) {
  const QFontMetrics fm = w->fontMetrics();
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    if (l->text().isEmpty() || l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text())) return false;
    const QRect room = l->contentsRect();
    if (l->wordWrap()) return l->heightForWidth(l->width()) > l->height() + 1;
    return fm.horizontalAdvance(l->text()) > room.width() + 1 || fm.height() > room.height() + 2;
  }
  if (auto* tabs = qobject_cast<const QTabWidget*>(w)) w = tabs->tabBar();
  if (auto* bar = qobject_cast<const QTabBar*>(w)) {
    // A tab bar too narrow for its tabs scrolls them or elides their titles.
    if (!bar->isVisible()) return false;
    for (int i = 0; i < bar->count(); ++i) {
      const QRect tab = bar->tabRect(i);
      if (bar->isTabVisible(i) && (!bar->rect().contains(tab) || tab.width() < bar->fontMetrics().horizontalAdvance(drawnText(bar->tabText(i)))))
        return true;
    }
    return false;
  }
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    if (b->text().isEmpty()) return false;
    int extra = 0;
    if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) extra = 20;
    else if (qobject_cast<const QPushButton*>(b)) extra = 6;
    else return false;
    // A picture beside the title takes its width and the gap to the title; a picture drawn
    // above the title takes its height and a gap of 2 from the room of the title's line.
    if (qobject_cast<const QPushButton*>(b) && !b->icon().isNull()) {
      if (b->property("pictureAboveTitle").toBool()) {
        QStyleOptionButton option;
        option.initFrom(b);
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        if (b->iconSize().height() + 2 + fm.height() > room.height()) return true;
      } else {
        extra += b->iconSize().width() + 4;
      }
    }
    return fm.horizontalAdvance(drawnText(b->text())) + extra > b->width();
  }
  return false;
}

// True for a pop-up that shows nothing: a button with a menu and neither title nor picture,
// or a pop-up list that has items and none chosen (unless it reads its placeholder then).
inline bool blankPopUp(const QWidget* w) {
  if (auto* b = qobject_cast<const QPushButton*>(w)) return b->menu() && b->text().isEmpty() && b->icon().isNull();
  if (auto* b = qobject_cast<const QToolButton*>(w)) return b->menu() && b->text().isEmpty() && b->icon().isNull();
  if (auto* c = qobject_cast<const QComboBox*>(w))
    return c->count() > 0 && c->currentText().isEmpty() && (c->currentIndex() >= 0 || c->placeholderText().isEmpty());
  return false;
}

// A control hidden in a container that places its children itself (no layout) leaves an
// empty row where it sits when no shown control shares its rows while shown controls lie
// above and below it: the row should be closed up (or hold what is shown instead).
inline QStringList emptyRows(QWidget* window) {
  QStringList out;
  QList<QWidget*> containers{window};
  for (QWidget* w : window->findChildren<QWidget*>())
    if (!w->isWindow() && w->isVisibleTo(window) && !internal(w, window) && !w->layout() &&
        !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty())
      containers << w;
  for (QWidget* c : containers) {
    if (c->layout()) continue;
    std::vector<QRect> shown, hidden;
    std::vector<QWidget*> hiddenWidgets;
    for (QWidget* w : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isWindow() || internal(w, window) || !c->rect().contains(w->geometry())) continue;
      if (w->isVisibleTo(window)) shown.push_back(w->geometry());
      else if (w->isHidden()) {
        hidden.push_back(w->geometry());
        hiddenWidgets.push_back(w);
      }
    }
    std::vector<QRect> reported;
    for (std::size_t i = 0; i < hidden.size(); ++i) {
      const QRect& h = hidden[i];
      bool shared = false, above = false, below = false;
      for (const QRect& s : shown) {
        shared = shared || (s.top() <= h.bottom() && s.bottom() >= h.top());
        above = above || s.bottom() < h.top();
        below = below || s.top() > h.bottom();
      }
      bool again = false;
      for (const QRect& r : reported) again = again || (r.top() <= h.bottom() && r.bottom() >= h.top());
      if (shared || !above || !below || again) continue;
      reported.push_back(h);
      out << QStringLiteral("%1 leaves an empty row in %2").arg(nameOf(hiddenWidgets[i]), nameOf(c));
    }
  }
  return out;
}

// A button that draws a face of its own (a push button or a tool button that is not flat),
// unlike a check box or a radio button whose title ends where its text does.
inline bool drawsFace(const QWidget* w) {
  if (auto* p = qobject_cast<const QPushButton*>(w)) return !p->isFlat();
  if (auto* t = qobject_cast<const QToolButton*>(w)) return !t->autoRaise();
  return false;
}

// A light field (a text field or a progress bar's track) placed straight on a dark window
// reads as an empty white box, not as part of the window.
inline bool lightFieldOnDarkWindow(const QWidget* w, const QWidget* window) {
  if (w->parentWidget() != window) return false;
  if (!qobject_cast<const QLineEdit*>(w) && !qobject_cast<const QProgressBar*>(w)) return false;
  return window->palette().color(QPalette::Window).lightness() < 128 &&
         w->palette().color(QPalette::Base).lightness() > 200;
}

// A default button gives its title the room of a desktop default button: at least 12 pixels
// on each side of the title.
inline bool crampedDefaultButton(const QWidget* w) {
  auto* p = qobject_cast<const QPushButton*>(w);
  if (!p || !p->isDefault() || p->isFlat() || p->text().isEmpty()) return false;
  const QFontMetrics fm(p->font());
  return p->width() - fm.horizontalAdvance(drawnText(p->text())) < 24;
}

// The shown page of a tab view whose controls end in its upper half, leaving the lower half
// an empty white area.
inline bool halfEmptyTab(const QWidget* w) {
  auto* tabs = qobject_cast<const QTabWidget*>(w);
  QWidget* page = tabs ? tabs->currentWidget() : nullptr;
  if (!page || page->height() < 100) return false;
  int bottom = 0;
  for (QWidget* c : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->isVisibleTo(page)) bottom = std::max(bottom, c->geometry().bottom());
  return bottom > 0 && page->height() - bottom > page->height() / 2;
}

}  // namespace detail

// Whether the control `w`, off now, is drawn exactly as it would be drawn on: a person could
// not see that a click on it does nothing. `w` is left off.
inline bool offDrawnAsOn(QWidget* w) {
  const QImage off = w->grab().toImage();
  w->setEnabled(true);
  const QImage on = w->grab().toImage();
  w->setEnabled(false);
  return off == on;
}

// The problems found in `window` as it is now (shown and laid out), one line each; empty when
// it looks right.
inline QStringList problemsOf(QWidget* window) {
  QStringList problems;
  QSet<QString> names;
  const QList<QWidget*> all = window->findChildren<QWidget*>();
  for (QObject* o : window->findChildren<QObject*>())
    if (!o->objectName().isEmpty()) names.insert(o->objectName());
  names.insert(window->objectName());

  QMenuBar* bar = nullptr;
  for (QWidget* w : all)
    if (auto* b = qobject_cast<QMenuBar*>(w); b && b->isVisibleTo(window) && b->parentWidget() == window) bar = b;
  const QRect barRect = bar ? bar->geometry() : QRect();
  if (bar) {
    QStringList withoutMnemonic;
    for (QAction* a : bar->actions()) {
      const QRect r = bar->actionGeometry(a);
      if (a->isVisible() && (r.isEmpty() || !bar->rect().contains(r)))
        problems << QStringLiteral("menu \"%1\" is not shown whole in the menu bar").arg(drawnText(a->text()));
      if (drawnText(a->text()) == a->text()) withoutMnemonic << a->text();
    }
    if (!withoutMnemonic.isEmpty())
      problems << QStringLiteral("menus without an Alt mnemonic: %1").arg(withoutMnemonic.join(QStringLiteral(", ")));
  }

  std::vector<QWidget*> shown;
  for (QWidget* w : all) {
    if (w->isWindow() || !w->isVisibleTo(window) || detail::internal(w, window)) continue;
    if (bar && (w == bar || bar->isAncestorOf(w))) continue;
    shown.push_back(w);
  }
  for (QWidget* w : shown) {
    const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
    if (bar && inWindow.intersects(barRect))
      problems << QStringLiteral("%1 lies under the menu bar").arg(detail::nameOf(w));
    if (!detail::scrolledContent(w) && w->parentWidget() && !w->parentWidget()->rect().contains(w->geometry()))
      problems << QStringLiteral("%1 reaches outside %2").arg(detail::nameOf(w), detail::nameOf(w->parentWidget()));
    if (detail::textCutOff(w)) problems << QStringLiteral("%1 has its text cut off").arg(detail::nameOf(w));
    if (detail::blankPopUp(w)) problems << QStringLiteral("%1 is a blank pop-up").arg(detail::nameOf(w));
    if (detail::lightFieldOnDarkWindow(w, window))
      problems << QStringLiteral("%1 is a light field on the dark window").arg(detail::nameOf(w));
    if (detail::crampedDefaultButton(w))
      problems << QStringLiteral("%1 gives its title little room").arg(detail::nameOf(w));
    if (detail::halfEmptyTab(w))
      problems << QStringLiteral("%1 leaves the lower half of its shown tab empty").arg(detail::nameOf(w));
    for (const detail::ShownText& t : detail::textsOf(w)) {
      const QString text = t.mnemonic ? drawnText(t.text).trimmed() : t.text.trimmed();
      if (text.isEmpty()) continue;
      if (names.contains(text) || (identifierShaped(text) && (isSettingsKey(text) || text[0].isLower())))
        problems << QStringLiteral("%1 shows the identifier \"%2\"").arg(detail::nameOf(w), text);
      if (t.mnemonic && losesAmpersand(t.text))
        problems << QStringLiteral("%1 hides the \"&\" of \"%2\"").arg(detail::nameOf(w), t.text);
    }
  }
  problems << detail::emptyRows(window);
  // A spin box beside a field or label that shows the same number shows it twice.
  for (QWidget* w : shown) {
    auto* box = qobject_cast<QSpinBox*>(w);
    auto* number = box ? box->findChild<QLineEdit*>() : nullptr;
    if (!number || !number->isVisibleTo(box) || box->text().isEmpty()) continue;
    for (QWidget* other : shown) {
      if (other == w || other->parentWidget() != w->parentWidget()) continue;
      QString text;
      if (auto* field = qobject_cast<QLineEdit*>(other)) text = field->text();
      if (auto* label = qobject_cast<QLabel*>(other)) text = label->text();
      const QRect a = w->geometry(), b = other->geometry();
      if (text.trimmed() == box->text().trimmed() && a.top() <= b.bottom() && b.top() <= a.bottom())
        problems << QStringLiteral("%1 shows the number of %2 again").arg(detail::nameOf(w), detail::nameOf(other));
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      QWidget* a = shown[i];
      QWidget* b = shown[j];
      if (a->parentWidget() != b->parentWidget()) continue;
      const QRect ga = a->geometry(), gb = b->geometry();
      if (ga.intersects(gb)) {
        problems << QStringLiteral("%1 overlaps %2").arg(detail::nameOf(a), detail::nameOf(b));
      } else if ((ga.right() + 1 == gb.left() || gb.right() + 1 == ga.left()) && ga.top() <= gb.bottom() &&
                 gb.top() <= ga.bottom() && detail::drawsFace(a) && detail::drawsFace(b)) {
        // Two buttons side by side with no room between them read as one.
        problems << QStringLiteral("%1 touches %2").arg(detail::nameOf(a), detail::nameOf(b));
      }
    }
  }
  return problems;
}

}  // namespace vt::app::checks
