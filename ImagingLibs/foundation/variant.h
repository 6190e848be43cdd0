// The deliverable this process is: a few engine behaviours differ between the
// application, the command-line merge tool and the edit plug-in.
#pragma once

namespace vt {

enum class Deliverable { Application, Tessaline, PlugIn };

// Chosen once at start-up by each program; the default is the application.
Deliverable deliverable();
void set_deliverable(Deliverable d);

}  // namespace vt
