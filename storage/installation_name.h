// The name of this installation: a random UUID text made at the first need
// and kept in the application state table ("installation"), so that files
// an installation writes beside the product database (the remote readings
// journal) can tell its own from another's. Nodes of one cluster share the
// database, and so the name. Not a secret.
#pragma once

#include <string>

class CDBU;

// The installation's name into *name (made and stored when there is none
// yet): 0, or -1 with *why when it could not be read or stored (*name is
// then empty).
int InstallationName(CDBU* db, std::string* name, std::string* why);
