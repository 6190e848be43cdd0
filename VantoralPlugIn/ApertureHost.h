// The host side of an edit plug-in: what the photo library offers the plug-in (its edit
// manager and API manager) and what it expects of the plug-in (ApertureEditPlugIn). The
// plug-in's key-value store holds QVariants: numbers, strings, byte arrays (an 80-byte
// MethodSettings block), lists and maps. Every call is made on the host's main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QWidget;

namespace vt::plugin {

// The twelve operations of the host's edit manager the plug-in calls.
class ApertureEditManager {
 public:
  virtual ~ApertureEditManager() = default;
  // Unique ids of the selected versions, in the order the photos are used throughout.
  virtual QStringList selectedVersionIds() = 0;
  // One map per version: "kExportKeyUniqueID" is the editable version's id,
  // "kExportKeyReferencedMasterPath" the master's path.
  virtual QVariantList editableVersionsOfVersions(const QStringList& versionIds, bool stackWithOriginal) = 0;
  // Full path of the editable file of an editable version, empty when unknown.
  virtual QString pathOfEditableFileForVersion(const QString& versionId) = 0;
  // The plug-in's key-value store; a missing key gives an invalid QVariant.
  virtual QVariant userDefaultsObjectForKey(const QString& key) = 0;
  virtual void setUserDefaultsValue(const QVariant& value, const QString& key) = 0;
  virtual bool canImport() = 0;
  // Imports asynchronously, then calls editManagerDidImportImageAtPath or
  // editManagerDidNotImportImageAtPath of the plug-in.
  virtual void importImageAtPath(const QString& path, bool referenced, const QStringList& stackWithVersions) = 0;
  virtual void addHierarchicalKeywords(const QVariantList& keywordPaths, const QStringList& versionIds) = 0;
  virtual void deleteVersions(const QStringList& versionIds) = 0;
  virtual QStringList editableVersionIds() = 0;
  virtual void endEditSession() = 0;
  virtual void cancelEditSession() = 0;
};

// The protocol name under which the host hands out its edit manager.
inline constexpr const char* kEditManagerProtocol = "ApertureEditManager";

// The host's API manager, given to the plug-in when it is created.
class ApertureApiManager {
 public:
  virtual ~ApertureApiManager() = default;
  // The object implementing `protocol`, or null; the host keeps ownership.
  virtual ApertureEditManager* apiForProtocol(const QString& protocol) = 0;
  // The host application's bundle identifier (the sandbox test looks for it).
  virtual QString hostBundleIdentifier() const = 0;
};

// What the host calls on the plug-in.
class ApertureEditPlugIn {
 public:
  virtual ~ApertureEditPlugIn() = default;
  // false when the host gives no edit manager: the plug-in is then unusable.
  virtual bool initWithAPIManager(ApertureApiManager* apiManager) = 0;
  // The plug-in's window, or null (after a failed session start, or once released).
  virtual QWidget* editWindow() = 0;
  virtual void beginEditSession() = 0;
  virtual void editManagerDidImportImageAtPath(ApertureEditManager* manager, const QString& path,
                                               const QString& versionUniqueID) = 0;
  virtual void editManagerDidNotImportImageAtPath(ApertureEditManager* manager, const QString& path,
                                                  const QString& error) = 0;
};

// The one entry point of the plug-in library, found with dlsym; the caller owns the object.
using ApertureEditPlugInFactory = ApertureEditPlugIn* (*)();
inline constexpr const char* kPlugInFactorySymbol = "VantoralPlugInCreate";
// The library keeps its own copy of the platform services; a host that answers the plug-in's
// dialogs itself (a test, a scripted run) hands it its prompts through this entry (an object
// of vt::platform::Prompts; null restores the library's own).
using ApertureEditPlugInSetPrompts = void (*)(void* prompts);
inline constexpr const char* kPlugInPromptsSymbol = "VantoralPlugInSetPrompts";
// A host that plays a person's timing (a scripted run) can have Done's full-size rendering
// call `hook` with `context` on its thread before it starts, and so hold it there.
using ApertureEditPlugInSetBeforeFullSize = void (*)(ApertureEditPlugIn* plugin, void (*hook)(void*), void* context);
inline constexpr const char* kPlugInBeforeFullSizeSymbol = "VantoralPlugInSetBeforeFullSize";

}  // namespace vt::plugin
