// peaks.cpp - placeholder
#include "velmarin/analysis.h"
