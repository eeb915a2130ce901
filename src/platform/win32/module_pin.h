#pragma once

namespace quno::platform {

// Keeps the module that holds this code loaded until the process ends. Called before the
// library starts a thread of its own: a FreeLibrary while such a thread runs would otherwise
// leave it executing unloaded code. Pins once; later calls do nothing.
void pinLibraryInMemory();

}  // namespace quno::platform
