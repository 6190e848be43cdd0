/*
 * Builds the read-only settings window from the source it is given at construction. makeWindow
 * lays out the form with one template pair of labels, and windowDidLoad then fills that pair with
 * the first setting and clones it for the others. The order matters, because windowDidLoad looks
 * up by object name the labels that makeWindow created. When no rows can be made from the packets,
 * the window closes itself and the row count stays 0.
 */
#include "app/presets/qt/EmbeddedSettings.h"

#include <QLabel>
#include <QTimer>

#include "app/presets/embedded_settings_rows.h"
#include "platform/localized.h"
#include "ui_EmbeddedSettings.h"

namespace vt::app::presets {

EmbeddedSettings::EmbeddedSettings(EmbeddedSettingsSource source, QObject* parent)
    : WindowController(QStringLiteral("EmbeddedSettings"), parent), source_(std::move(source)) {
  setClosesOnEscape(true);  // an inspector: Esc closes it as Ctrl+W does
}

EmbeddedSettings::~EmbeddedSettings() = default;

QString EmbeddedSettings::windowTitleForDocumentDisplayName(const QString& name) {
  return vt::platform::localized(QStringLiteral("Settings - ")) + name;
}

QWidget* EmbeddedSettings::makeWindow() {
  auto* w = new QWidget(nullptr, Qt::Window);
  Ui::EmbeddedSettings ui;
  ui.setupUi(w);
  w->setWindowTitle(windowTitleForDocumentDisplayName(source_.displayName));
  return w;
}

void EmbeddedSettings::windowDidLoad() {
  QWidget* w = window();
  auto* txtMethod = w->findChild<QLabel*>(QStringLiteral("txtMethod"));
  auto* lblName = w->findChild<QLabel*>(QStringLiteral("lblSettingName"));
  auto* txtValue = w->findChild<QLabel*>(QStringLiteral("txtSettingValue"));
  lblName->clear();
  txtValue->clear();
  // These point into source_, a member, so they stay valid for the call below; null stands for a
  // packet the document lacks.
  const QByteArray* finalData = source_.xmpFinalData ? &*source_.xmpFinalData : nullptr;
  const QByteArray* origData = source_.xmpOrigData ? &*source_.xmpOrigData : nullptr;
  const std::optional<EmbeddedSettingsRows> rows =
      embeddedSettingsForDocument(source_.processingMethod, finalData, origData);
  if (!rows || rows->rows.empty()) {
    // Closed once the load has finished, as the window's own close would be.
    QTimer::singleShot(0, this, [this] { performClose(); });
    return;
  }
  txtMethod->setText(rows->title);
  const int n = static_cast<int>(rows->rows.size());
  rowCount_ = n;
  const int h = lblName->height();
  // Row i lies i * p below the template pair: with a pitch of 20, the fourth row (i = 3) is moved
  // down by 60.
  const int p = embeddedRowPitch(h);
  // The template fields keep their distance to the top; the window grows below them.
  const int bottomMargin = w->height() - (lblName->y() + h);
  w->resize(w->width(), embeddedWindowHeight(w->height(), bottomMargin, h, n));
  lblName->setText(rows->rows[0].first);
  txtValue->setText(rows->rows[0].second);
  // Row 0 already sits in the template labels, so cloning starts at 1.
  for (int i = 1; i < n; ++i) {
    auto* name = new QLabel(rows->rows[static_cast<std::size_t>(i)].first, w);
    name->setObjectName(QStringLiteral("lblSettingName%1").arg(i));
    name->setGeometry(lblName->geometry().translated(0, i * p));
    name->setFont(lblName->font());
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* value = new QLabel(rows->rows[static_cast<std::size_t>(i)].second, w);
    value->setObjectName(QStringLiteral("txtSettingValue%1").arg(i));
    value->setGeometry(txtValue->geometry().translated(0, i * p));
    value->setFont(txtValue->font());
    // Qt does not show children added to a parent that is already visible, so each label is shown
    // explicitly.
    name->show();
    value->show();
  }
}

}  // namespace vt::app::presets
