// formula.cpp - element symbols and formulas of one or two elements.
#include "Velmarin.h"

// Placeholder until formula reading lands.
int CVelmarin::getZ(const char*) const { return -1; }
int CVelmarin::check1or2(char*, int* z1, int* z2) { *z1 = -1; *z2 = -1; return 0; }
bool CVelmarin::analyzeFormula(char*, stoichData* r) { *r = stoichData{}; return true; }
