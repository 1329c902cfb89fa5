// Small probes of the configuration file on disk, used by the reader, the
// writer and the start-up check. Error numbers are errno values.
#pragma once

// 1 when the file opens for reading, else 0.
int ConfigFileReadable(const char* path);
// The error of opening the file for reading; EIO when it does open (the
// file is there, but reading it failed) or when the error is 0.
unsigned ConfigOpenErrorCode(const char* path);
// The path with ".bak" appended opens for reading.
bool ConfigBackupExists(const char* path);
