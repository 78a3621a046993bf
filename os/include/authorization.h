// Authorization: the MIT-MAGIC-COOKIE-1 and XDM-AUTHORIZATION-1 authorizations the server holds (from the
// authority file and from an XDMCP manager), checked against what a connecting client presents.
#pragma once
#include <cstdint>

// The id of a valid authorization, or -1 when the data proves nothing.
int ValidateAuthorization(unsigned nameLength, const char* name, unsigned dataLength, const char* data);
// The same for a client whose comms address is known: an XDM-AUTHORIZATION-1 block of a TCP/IP client must
// name that client's address and port.
int ValidateAuthorizationFrom(unsigned nameLength, const char* name, unsigned dataLength, const char* data,
                              const uint8_t* commsAddress, int addressLength);
// The authority file, or none (null).
void SetAuthorizationFile(const char* name);
int ReadAuthorityFile();
void ResetAllAuthorizations();
// The protocol's Add result under the next id; 0 for an unknown name.
int StoreAuthorization(unsigned nameLength, const char* name, unsigned dataLength, const char* data);
// The authorization of an XDMCP Accept: decrypted with the session key before it is stored.
int AddManagerAuthorization(unsigned nameLength, const char* name, unsigned dataLength, char* data);
// Every held authorization protocol's name, in table order, for the XDMCP Request.
int AuthorizationProtocolCount();
const char* AuthorizationProtocolName(int index, int* length);

// The XDMCP session's random number and key.
extern uint8_t XdmAuthenticationRandom[8];
extern uint8_t XdmAuthenticationKey[8];
// Seconds of the wall clock (a test may put its own clock here).
extern uint32_t (*AuthorizationSeconds)();
