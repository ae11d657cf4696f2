// The one object of the file layer's state.
#include "platform/fs/layer_state.h"

namespace korva {

FileLayerState& FileLayer() {
  static FileLayerState state;
  return state;
}

}  // namespace korva
