// Required encryption for MS SQL Server connections. db-library takes the
// encryption level only from a FreeTDS configuration file, so each encrypted
// server gets a section of its own in a private file of this process, and the
// connection is opened by that section's name.
#pragma once

#include <cstddef>

// Writes into out the name of a section that reaches the server string
// address (as made by mssql_format_server_address) with "encryption =
// require". 0, or -1 with a reason sentence (an address that cannot be
// written into the file, or the file could not be written).
int MssqlEncryptedServerName(const char* address, char* out, size_t size, const char** reason);

// Removes the private file; the next encrypted connection writes it again.
void MssqlEncryptionForget();
