// libVornCLS.so: the library's single object over the process's one VornHID object.
#include "VornCLSEntity.h"

namespace {

// Built when the library is loaded, after VornHID (which it links), and never deleted.
vorn::cls::VornCLSEntity* const theObject = new vorn::cls::VornCLSEntity(NewVornHID());

}  // namespace

VornCLS* NewVornCLS() { return theObject; }
