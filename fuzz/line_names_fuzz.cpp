// line_names_fuzz.cpp - line names and codes from the host: getLineCode and
// getLineEnergy by name on arbitrary bytes, getLineName, getLineShell and
// getLineEnergy by code on any int. Names live in exactly sized buffers, so a
// read past a name's terminator is caught.
#include <cstring>
#include <memory>

#include "core/image_format.h"
#include "core/internals.h"
#include "fuzz_support.h"

using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredObject;

namespace {

namespace img = velmarin::image;

bool validCode(int code) {
    return (code >= 0 && code < img::kNames) || (code >= img::kFirstExtCode && code <= img::kLastLineCode);
}

// The first code in search order whose name is the given one; -1 if none.
int lineCodeModel(const CVelmarin& v, const char* name) {
    for (int code = 0; code <= img::kLastLineCode; ++code) {
        if (code >= img::kFirstArtefactCode && code < img::kFirstExtCode) continue;  // artefacts and the codes without names
        if (std::strcmp(v.getLineName(code), name) == 0) return code;
    }
    return -1;
}

// A name handed out for any code is a readable string inside the object.
void checkCodeLookups(const CVelmarin& v, int code) {
    const char* name = v.getLineName(code);
    FUZZ_CHECK(name != nullptr);
    const std::size_t length = std::strlen(name);
    const int shell = v.getLineShell(code);
    if (validCode(code) || (code >= img::kNames && code < img::kFirstExtCode)) {
        FUZZ_CHECK(length >= 1 && length <= 9);
        FUZZ_CHECK(shell == static_cast<signed char>(name[0]) - 'K');
    }
}

// A line energy found for element z is the energy of one of its records.
bool isEnergyOfElement(const CVelmarin& v, int z, double keV) {
    if (keV == 0.0) return true;
    if (z < 1 || z > img::kSelectableElements) return false;
    const LINE_RECORD* records = CVelmarinAccess::records(v);
    const int start = CVelmarinAccess::lineStart(v, z);
    for (int i = start; i < start + CVelmarinAccess::lineCount(v, z); ++i)
        if (records[i].energy / 1000.0 == keV) return true;
    return false;
}

void checkEnergyByName(CVelmarin& v, int z, const char* name) {
    const double keV = v.getLineEnergy(z, name);
    FUZZ_CHECK(isEnergyOfElement(v, z, keV));
    if (std::strlen(name) >= 10) FUZZ_CHECK(keV == 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CVelmarin& v = deliveredObject();
    ByteReader in(data, size);
    const int code = in.interestingInt();
    const int z = in.interestingInt();
    const std::string rest = in.rest();
    std::unique_ptr<char[]> name(new char[rest.size() + 1]);
    std::memcpy(name.get(), rest.data(), rest.size());
    name[rest.size()] = '\0';

    const int found = v.getLineCode(name.get());
    FUZZ_CHECK(found == lineCodeModel(v, name.get()));
    FUZZ_CHECK(v.getLineCode(nullptr) == -1);

    checkCodeLookups(v, code);
    checkEnergyByName(v, z, name.get());
    const double byCode = v.getLineEnergy(z, code);
    FUZZ_CHECK(isEnergyOfElement(v, z, byCode));
    const std::string codeName = v.getLineName(code);  // by code is by the code's name, for any code
    FUZZ_CHECK(byCode == v.getLineEnergy(z, codeName.c_str()));
    FUZZ_CHECK(v.getLineEnergy(z, static_cast<const char*>(nullptr)) == 0.0);
    return 0;
}
