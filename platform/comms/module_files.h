// Files that belong to the comms layer, kept beside VED32.dll.
#pragma once

namespace comms {

// The full name of a file in the folder of this DLL; false when it does not fit in size.
bool ModuleFilePath(const char* fileName, char* path, int size);

}  // namespace comms
