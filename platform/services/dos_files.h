// DOS files over host files: text mode as DOS has it and DOS-like name
// matching. The declarations the program uses are in platform/pc.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Resolves a DOS-style name against the host file system: where a part of the
// path does not exist as written, the one entry of its folder whose name
// matches it ignoring case is used (the first in name order when several do).
// Writes the host path into out; false when it does not fit.
bool ResolveDosName(const char* name, char* out, size_t outSize);



struct DosFile;

// fscanf's ungetc: one character put back for the next DosGetc.
int DosUngetc(int ch, DosFile* file);
// The file's name as the program gave it, and the line its next character
// is on (counted from 1), for what the machine says of it.
const std::string& DosFileName(const DosFile* file);
long DosFileLine(const DosFile* file);

// Writes out every open file's buffer; the exit path calls it.
void DosFlushAll();
// Closes every open file (harnesses that run the program's code again and
// again start each run with none open).
void DosCloseAll();
