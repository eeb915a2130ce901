#include "core/library_state.h"

namespace quno {

namespace {
// Constructed during the library's static initialisation, before any export can run.
LibraryState gState;
}  // namespace

LibraryState& state() { return gState; }

}  // namespace quno
