#pragma once
// How DOS paths reach host files, told for messages: which drive a path lies on,
// where that drive's host directory comes from, and the host path. Nothing here
// stops the run; an unmapped drive or an invalid name is reported in the answer.
#include <string>

namespace korva {

enum class DriveSource {
  None,      // the path names no drive: it is a host path
  Variable,  // KORVA_DRIVE_X
  Inferred,  // found from the starting directory and MainDir
  Unmapped,
};

struct DriveMapping {
  char letter = 0;  // 'A'..'Z'; 0 with DriveSource::None
  DriveSource source = DriveSource::None;
  std::string variable;      // "KORVA_DRIVE_X"
  std::string root;          // the drive's host directory; empty when unmapped
  std::string inferredRoot;  // what the starting directory gives, even when the variable wins
};

struct PathMapping {
  DriveMapping drive;
  std::string hostPath;  // empty when the drive is unmapped or the name is invalid
};

// The mapping of drive letter (either case).
DriveMapping ExplainDrive(char letter);
// The drive and host path of a DOS path, as the file services would map it now.
PathMapping ExplainPath(const std::string& dosPath);

}  // namespace korva
