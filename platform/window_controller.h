// A controller of one window, made from a window definition and named after it; a
// document finds its windows by these names.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vt::platform {

class Document;

class WindowController : public QObject {
  Q_OBJECT
 public:
  explicit WindowController(QString windowNibName, QObject* parent = nullptr);
  ~WindowController() override;            // deletes its window
  QString windowNibName() const;           // the window definition's name, e.g. "Progress"
  QWidget* window();                       // loads the window on first call: makeWindow(), then windowDidLoad()
  bool isWindowLoaded() const;
  bool isWindowVisible() const;            // loaded and shown
  Document* document() const;
  void setDocument(Document* doc);         // set by Document::addWindowController
  void showWindow();                       // loads, shows, raises, activates (unless the window has Qt::WA_ShowWithoutActivating)
  // Loads, shows and raises the window but leaves the active window as it is: a window opened
  // beside the one being worked in. Under a window manager it is mapped without taking the
  // keyboard too (the manager would otherwise give new windows the focus).
  void orderFront();
  void close();                            // hides the window; windowWillClose() runs first
  void performClose();                     // as if the close button were clicked (goes through the window's closeEvent)
  // When set, a close of the window by the user (or performClose) is a close request for
  // the document: the document is asked (Document::canCloseDocument) and closes when it
  // agrees; otherwise the window stays open.
  void setShouldCloseDocument(bool value);
  bool shouldCloseDocument() const;
  // Return and Enter press the window's default button and Esc its cancel button (see
  // dialog_keys.h) in every window. A panel without a cancel button that Esc should close
  // as its close button does (an inspector, the preferences) says so here.
  void setClosesOnEscape(bool value);
  bool closesOnEscape() const;

  // Posted on the default notification center, with the controller as object, each time its
  // window becomes the active window (the key window; a document window that becomes active
  // is also the main one).
  static QString windowBecameKeyNotification() { return QStringLiteral("WindowBecameKey"); }
  // The controller of a visible window made from the definition `nibName` (the first one
  // created when several are open), or nullptr. Main thread only.
  static WindowController* visibleControllerNamed(const QString& nibName);

 signals:
  void windowClosed(vt::platform::WindowController* controller);   // after windowWillClose and the hide

 protected:
  virtual QWidget* makeWindow() = 0;       // builds the window (usually setupUi of a .ui form)
  virtual void windowDidLoad() {}
  virtual bool windowShouldClose() { return true; }   // asked before a user close; false keeps it open
  virtual void windowWillClose() {}        // also runs when the user closes the window
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void finishClose();

  QString nibName_;
  QPointer<QWidget> window_;
  QPointer<Document> document_;
  bool loading_ = false;
  bool closing_ = false;
  bool shouldCloseDocument_ = false;
  bool closesOnEscape_ = false;
};

}  // namespace vt::platform
