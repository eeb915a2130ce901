#include "core/library_state.h"

#include <new>

namespace quno {

namespace {
// Constructed during the library's static initialisation, before any export can run, and
// never destroyed: the notification thread runs until the process ends, and on Linux exit()
// runs static destructors while it still dispatches device changes through the handler map.
// (The map only gains entries once the threads run, and from then on the library stays
// loaded, so an unload never leaves a filled map behind.)
alignas(LibraryState) unsigned char gStorage[sizeof(LibraryState)];
LibraryState& gState = *new (gStorage) LibraryState;
}  // namespace

LibraryState& state() { return gState; }

}  // namespace quno
