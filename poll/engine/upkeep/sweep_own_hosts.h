// The sweep's findings that are no device of their own: an address of the
// monitoring host itself, which the built-in server device stands for, and
// an IPv6 link-local neighbour outside every scope of the run, which the
// neighbour table shows beside the host it belongs to. Pure; not the junk
// filter (usable_address.h).
#pragma once

#include <string>
#include <vector>

struct ingest_host_t;

struct sweep_left_out_t {
  int own = 0;        // addresses of this machine
  int neighbours = 0; // link-local neighbours outside the scopes
};

// Removes those hosts from the list. ownAddresses: this machine's
// addresses; scopes: the run's scope texts (a scope naming an fe80 range
// keeps its link-local hosts).
sweep_left_out_t DropOwnAndOutOfScopeHosts(const std::vector<std::string>& ownAddresses,
                                           const std::vector<std::string>& scopes, std::vector<ingest_host_t>* hosts);
