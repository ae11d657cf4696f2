#pragma once
// How the process takes memory from the host.

namespace korva {

// Large blocks go straight back to the host when freed, and the heap gives back its
// free top, so that a run's peak is what it holds at once rather than what it held
// over time. Called once, first thing in main.
void KeepMemoryLean();

// Gives the host back the whole pages of the heap that are free now, wherever they lie
// (freed memory otherwise stays resident until it is used again). For the end of a step
// that held much and let it go.
void ReturnFreeMemory();

}  // namespace korva
