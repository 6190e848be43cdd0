// The program's object graph: the windows and services of the other parts that the
// application's frame and its documents reach through their factories and hooks (the merge
// dialogs, the workflow-shortcuts window, the batch window, the HDR viewer, the tone-mapping
// workspace, the single raw file's dialog, the files handed to the program). The program
// makes one beside its frame; an end-to-end test makes one the same way.
#pragma once

#include <memory>

namespace vt::app {

class ApplicationFrame;
class MergeControllers;

class ApplicationWiring {
 public:
  // Installs everything on `frame` (which must outlive this object) and on the documents'
  // factories, before frame.launch().
  explicit ApplicationWiring(ApplicationFrame& frame);
  // Takes back the documents' factories and hooks it installed.
  ~ApplicationWiring();
  ApplicationWiring(const ApplicationWiring&) = delete;
  ApplicationWiring& operator=(const ApplicationWiring&) = delete;

 private:
  std::unique_ptr<MergeControllers> mergeControllers_;
};

}  // namespace vt::app
