#pragma once
// Shared between the file services' own sources; not for the phases.
#include <string>

namespace korva {
bool HasDrive(const std::string& dosPath);
std::string DriveRoot(int drive);
void SelectDrive(char letter);
void SetCurrentDirectory(const std::string& dosPath);
// A relative DOS path as the full path of the current directory, for messages.
std::string DisplayPath(const std::string& dosPath);
// Writes the trace line of an open ("path,mode,access,channel,length") to channel 9.
void TraceOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
               int32_t recordLength);
// Keep the cached directory listings in step with the program's own changes.
void BeforeDirectoryChange(const std::string& hostPath);
void AfterDirectoryChange(const std::string& hostPath, bool exists);
// Crash-safe copy: written beside the target, flushed and renamed over it.
void CopyFileSafely(const std::string& fromDos, const std::string& toDos);
}  // namespace korva
