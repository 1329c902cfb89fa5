// Replacing a file as a whole: the new bytes go to a fresh temporary file in
// the same folder, which is flushed to disk and renamed over the old file,
// then the folder itself is flushed. A failure at any step removes the
// temporary file and leaves the old file exactly as it was.
// Not a general safe-file API: no link or ownership checks beyond these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// 0 written (reason stays empty, or says that the folder could not be
// flushed after the rename); -1 with a sentence in reason ("<path> could not be written:
// ... (error N, text)"). A new file gets mode 0600; a replaced file keeps its
// mode and, when this process may, its owner.
int FileReplace(const std::string& path, const std::vector<std::string_view>& pieces, std::string* reason);

// Test seam: the write call used for the temporary file (a failing write
// simulates a full volume). nullptr restores write(2).
using FileReplaceWriteFn = long (*)(int fd, const void* data, size_t n);
void FileReplaceSetWriteHook(FileReplaceWriteFn fn);
