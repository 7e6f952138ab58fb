// selection.cpp - which of an element's lines lie in a window and are excited.
#include "Velmarin.h"

// Placeholder until line selection lands.
int CVelmarin::getLines(int, int, int, int, bool, ELEMENT_LINE*) const { return 0; }
void CVelmarin::getPeakIDLines(int, int, int, int, ELEMENT_LINE*) const {}
double CVelmarin::getLineEnergy(int, const char*) { return 0.0; }
double CVelmarin::getLineEnergy(int, int) { return 0.0; }
