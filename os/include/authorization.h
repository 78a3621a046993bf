// Authorization as connection setup and the settings call it.
#pragma once

// The id of a valid authorization, or -1 when the data proves nothing.
int ValidateAuthorization(unsigned nameLength, const char* name, unsigned dataLength, const char* data);
// The authority file, or none (null).
void SetAuthorizationFile(const char* name);
int ReadAuthorityFile();
void ResetAllAuthorizations();
