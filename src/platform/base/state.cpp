/*
 * Holds the shared program state, which a reset replaces with a freshly constructed one.
 */
#include "state.h"

namespace korva {

ProgramState g;

void ResetProgramState() { g = ProgramState{}; }

}  // namespace korva
