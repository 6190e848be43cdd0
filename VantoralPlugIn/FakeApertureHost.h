// A host for tests: records every call the plug-in makes with its arguments, answers with
// planned values and keeps the plug-in's store in memory.
#pragma once

#include <QStringList>
#include <QVariantMap>

#include <map>
#include <utility>

#include "VantoralPlugIn/ApertureHost.h"

namespace vt::plugin {

class FakeApertureHost : public ApertureEditManager, public ApertureApiManager {
 public:
  // The calls made, in order, as "name arg1 arg2..." (store reads and writes left out).
  QStringList calls;
  QVariantMap store;
  QStringList selected;
  std::map<QString, QString> editableIdOf;   // version id → editable version id
  std::map<QString, QString> pathOf;         // editable id → file path
  std::map<QString, QString> masterOf;       // version id → master file path (none: empty)
  QString bundleId = "com.example.photohost";
  bool giveEditManager = true;
  bool importAllowed = true;
  QStringList editableIds;

  // Selects version "v<i>" for each path, with editable id "e<i>".
  void selectFiles(const QStringList& paths) {
    selected.clear();
    for (int i = 0; i < paths.size(); ++i) {
      const QString v = QString("v%1").arg(i), e = QString("e%1").arg(i);
      selected << v;
      editableIdOf[v] = e;
      pathOf[e] = paths[i];
      editableIds << e;
    }
  }
  int count(const QString& name) const {
    int n = 0;
    for (const QString& c : calls) n += c.section(' ', 0, 0) == name ? 1 : 0;
    return n;
  }

  ApertureEditManager* apiForProtocol(const QString& protocol) override {
    calls << "apiForProtocol " + protocol;
    return giveEditManager && protocol == kEditManagerProtocol ? this : nullptr;
  }
  QString hostBundleIdentifier() const override { return bundleId; }

  QStringList selectedVersionIds() override {
    calls << "selectedVersionIds";
    return selected;
  }
  QVariantList editableVersionsOfVersions(const QStringList& ids, bool stack) override {
    calls << QString("editableVersionsOfVersions %1 %2").arg(ids.join(',')).arg(stack ? "YES" : "NO");
    QVariantList out;
    for (const QString& id : ids) {
      auto it = editableIdOf.find(id);
      if (it == editableIdOf.end()) continue;
      auto master = masterOf.find(id);
      out << QVariantMap{{"kExportKeyUniqueID", it->second},
                         {"kExportKeyReferencedMasterPath", master == masterOf.end() ? QString() : master->second}};
    }
    return out;
  }
  QString pathOfEditableFileForVersion(const QString& id) override {
    calls << "pathOfEditableFileForVersion " + id;
    auto it = pathOf.find(id);
    return it == pathOf.end() ? QString() : it->second;
  }
  QVariant userDefaultsObjectForKey(const QString& key) override { return store.value(key); }
  void setUserDefaultsValue(const QVariant& value, const QString& key) override { store[key] = value; }
  bool canImport() override {
    calls << "canImport";
    return importAllowed;
  }
  void importImageAtPath(const QString& path, bool referenced, const QStringList& stack) override {
    calls << QString("importImageAtPath %1 %2 %3").arg(path, referenced ? "YES" : "NO", stack.join(','));
  }
  void addHierarchicalKeywords(const QVariantList& keywords, const QStringList& ids) override {
    calls << QString("addHierarchicalKeywords %1 %2").arg(keywords.value(0).toStringList().join('/'), ids.join(','));
  }
  void deleteVersions(const QStringList& ids) override { calls << "deleteVersions " + ids.join(','); }
  QStringList editableVersionIds() override {
    calls << "editableVersionIds";
    return editableIds;
  }
  void endEditSession() override { calls << "endEditSession"; }
  void cancelEditSession() override { calls << "cancelEditSession"; }
};

}  // namespace vt::plugin
