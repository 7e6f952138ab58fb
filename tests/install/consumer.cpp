// consumer.cpp - a host built against the installed package: it must compile
// with the installed header, link the installed library, and find the
// pulse-pair file beside that library.
#include <Velmarin.h>
#include <VelmarinFacts.h>

#include <cstdio>

int main() {
    CVelmarin* v = CVelmarin::Instance();
    char path[4096] = {};
    v->getPulsePairFilePath(path, sizeof path);
    std::printf("%s %.3f %.3f\n%s\n", v->getElementName(26), v->getAtomicWeight(26), v->getPrincipleLinekeV(26, 0),
                path);
    ELEMENT_LINE lines[velmarin::facts::kOutputRecords];
    const int n = v->getLines(26, 0, 100000, 20000, false, lines);
    CVelmarin::ReleaseInstance();
    return n > 0 ? 0 : 1;  // the array is sized by the installed facts header
}
