// DOS files over host files: text mode as DOS has it and DOS-like name
// matching. The declarations the program uses are in platform/pc.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Resolves a DOS-style name against the host file system: where a part of the
// path does not exist as written, the one entry of its folder whose name
// matches it ignoring case is used (the first in name order when several do).
// Writes the host path into out; false when it does not fit.
bool ResolveDosName(const char* name, char* out, size_t outSize);



// Writes out every open file's buffer; the exit path calls it.
void DosFlushAll();
// Closes every open file (harnesses that run the program's code again and
// again start each run with none open).
void DosCloseAll();
