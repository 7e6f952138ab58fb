// editing.cpp - changes, insertions and removals in the in-memory catalogue.
#include "Velmarin.h"

// Placeholder until catalogue editing lands.
void CVelmarin::modifyVelmarin(int, ELEMENT_LINE&) {}
void CVelmarin::addVelmarinLine(int, ELEMENT_LINE&) {}
void CVelmarin::removeVelmarinLine(int, ELEMENT_LINE&) {}
