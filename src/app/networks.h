#pragma once
// --networks: the networks a run would find in networks.lst, "number<TAB>name" a line.
namespace korva {

// Reads the configuration as a run does, through the view (nothing is written), and
// prints the networks; exit status (1 when the configuration cannot be read).
int RunNetworks();

}  // namespace korva
