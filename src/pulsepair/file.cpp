// file.cpp - the pulse-pair file beside the library: its path and its reading.
#include "Velmarin.h"

// Placeholder until the pulse-pair reader lands: no path, no read.
void CVelmarin::getPulsePairFilePath(char* buffer, unsigned int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

bool CVelmarin::readPulsePairDataFile(const char*) { return false; }
