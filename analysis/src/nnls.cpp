// nnls.cpp - placeholder
#include "velmarin/analysis.h"
