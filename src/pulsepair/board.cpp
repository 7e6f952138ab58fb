// board.cpp - board type and the lookups on the two pulse-pair sets.
#include "Velmarin.h"

// Placeholder until the pulse-pair tables land.
bool CVelmarin::setHardwareType(EDSBoardType) { return false; }
int CVelmarin::getNumCrossOverPoints(int) { return 0; }
double* CVelmarin::getArrCrossOverPtsKeV(int) { return nullptr; }
PULSE_PAIR_TBL* CVelmarin::getBestPulsePairTbl(double, int) { return nullptr; }
