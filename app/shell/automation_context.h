// One waiting client's request, from its arrival to its answer: where its result goes, which
// client to answer, its wait state, and the document and the settings panel that serve it.
// Every waiting request has a record of its own, so requests that overlap never answer or
// save for one another.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "app/shell/MyDocument.h"

namespace vt::app {

struct AutomationContext {
  QString outputPath;
  int outputDepth = 8;
  int psnHi = 0;
  int psnLo = 0;  // the client's process id: its result socket is named after it
  QString processType;
  // The request's wait value (the client sends 1) while it waits; 2 once a tone-mapping
  // panel has taken it; 0 once the client has been answered.
  int waitAction = 0;
  // What the client was sent: 0 saved, 1 not; -1 until it has been answered.
  int result = -1;
  // The document opened for the request (null until it exists, and once it is gone).
  QPointer<MyDocument> document;
  // The settings panel that took the request: its "userAction" posts answer this client.
  const void* panel = nullptr;

  bool waiting() const { return waitAction != 0; }
  // The dictionary the tone-mapping run reads: outputPath, outputDepth, psn_hi, psn_lo,
  // processType.
  QVariantMap dico() const {
    return {{QStringLiteral("outputPath"), outputPath},
            {QStringLiteral("outputDepth"), outputDepth},
            {QStringLiteral("psn_hi"), psnHi},
            {QStringLiteral("psn_lo"), psnLo},
            {QStringLiteral("processType"), processType}};
  }
};

using AutomationContextRef = std::shared_ptr<AutomationContext>;

}  // namespace vt::app
