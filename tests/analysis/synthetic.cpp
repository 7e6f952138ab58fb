// synthetic.cpp - placeholder
#include "synthetic.h"
