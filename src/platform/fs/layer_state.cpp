// The one object of the file layer's state.
#include "platform/fs/layer_state.h"

#include "platform/fs/file_system.h"

namespace korva {

const RunIdentity& Identity() {
  auto& identity = FileLayer().identity;
  // Filled on the first call and reused, so a later change of user, group or mask goes unseen
  // while identity stays set.
  if (!identity) {
    fs::FileSystem& files = fs::Current();
    RunIdentity asked;
    asked.user = files.User();
    asked.group = files.Group();
    asked.mask = files.CreationMask();
    asked.groups = files.Groups();
    // getgroups need not include the effective group, so it is added; a duplicate does no harm to
    // a membership test.
    asked.groups.push_back(asked.group);
    identity = std::move(asked);
  }
  return *identity;
}

void ForgetTree() {
  FileLayerState& layer = FileLayer();
  layer.listings.clear();
  layer.lastLookup = LookupFact{};
  layer.mappedDirectories.clear();
  layer.mappedPrefixes.clear();
  layer.directoryFacts.clear();
  layer.canonicalDirectories.clear();
  layer.lastFileDirectory.clear();
  layer.lastFileCanonical.clear();
  layer.clearedDirectories.clear();
}

}  // namespace korva
