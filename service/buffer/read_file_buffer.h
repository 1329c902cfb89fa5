// ReadFileToStringBuffer: a whole small file (a PEM file, an identity file)
// read into a CStringBuffer in one go. Not for large or growing files.
#pragma once

class CStringBuffer;

// 0 with the buffer holding exactly the file's bytes; 1 (buffer left alone)
// when the file does not open, is empty, memory runs out or the read comes
// short.
int ReadFileToStringBuffer(const char* path, CStringBuffer* out);
