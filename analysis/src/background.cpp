// background.cpp - placeholder
#include "velmarin/analysis.h"
