// estimate.cpp - the element behind a line energy of a given family.
#include "Velmarin.h"

// Placeholder until the estimate lands.
int CVelmarin::getZ(int, int) const { return -1; }
double CVelmarin::evalPoly(double, const double* c, int) const { return c[0]; }
