// The parts of the country database's texts and totals that take the state
// or the image as arguments: the process-wide calls of country_database.h
// pass the loaded ones. Internal to the country database and its tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "flows/country/country_database.h"

struct CountryDatabaseImage;

std::string CountryDbStateJsonFor(int state, const CountryDatabaseStatus& status,
                                  const std::vector<std::pair<std::string, std::string>>& names,
                                  const std::string* address);
// "dbip-country-lite-YYYY-MM.mmdb" (30 characters, digits where shown).
bool IsDatedCountryFileName(const std::string& name);
// The greatest such name in the folder of path (before its last "/", or
// "."), or empty.
std::string FindDatedCountryFile(const std::string& path);
// The totals over the image (null: none loaded).
void CountryTotalsFromImage(const CountryDatabaseImage* image, const std::vector<std::string>& addresses,
                            const std::vector<uint64_t>& bytes, std::vector<CountryRow>* rows,
                            std::vector<std::pair<std::string, std::string>>* names);
// Reads the file at path into the image: 1 read and checked, -1 refused
// with the sentence in *detail, 0 absent (nothing at the path).
int CountryDatabaseReadFile(const char* path, CountryDatabaseImage* image, std::string* detail);
