#pragma once

namespace korva {

// The area selection screen: the operator subscribes, drops and requests subs.
void SelectAreas();

}  // namespace korva
