// abi_host.cpp - a host as Visual C++ builds one. Compiled in the Microsoft C++
// ABI against Velmarin.h and linked with velmarin.lib, it uses every exported
// member of CVelmarin through the class (on x86: __thiscall members, __cdecl
// statics), makes copies in its own storage, assigns, deletes a copy it made
// through the virtual destructor, and catches the library's allocation failure
// as a host does, from a copy of velmarin.dll whose image resource is missing.
//
// usage: velmarin_abi_host [--probe]   every check; --probe adds those of the
//                                      runtime support's probe DLL
//        velmarin_abi_host --missing-image | --terminate | --uncaught
//                                      the child runs (see below)
// Prints one line per failed check; exit status 0 when every check holds.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "Velmarin.h"

// The Universal C Runtime's heap, which malloc and operator new draw on (its
// headers here do not declare it).
extern "C" __declspec(dllimport) intptr_t __cdecl _get_heap_handle();

namespace {

int g_failures = 0;

void check(bool holds, const char* what) {
    if (!holds) {
        ++g_failures;
        printf("FAILED: %s\n", what);
    }
}

bool closeTo(double value, double expected, double tolerance) { return fabs(value - expected) <= tolerance; }

// Visual C++ lays std::exception out as its vftable pointer, the message
// pointer and a flag: the host's view of the object the library throws.
static_assert(sizeof(std::exception) == 3 * sizeof(void*), "std::exception as Visual C++ lays it out");
static_assert(sizeof(std::bad_alloc) == sizeof(std::exception), "std::bad_alloc adds nothing");

std::string directoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

std::string moduleFile(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

const ELEMENT_LINE* findByCode(const ELEMENT_LINE* lines, int n, int code) {
    for (int i = 0; i < n; ++i)
        if (lines[i].lineCode == code) return &lines[i];
    return nullptr;
}

// Element, line-name and shell lookups, symbols, formulas and the estimate.
void checkLookups(const CVelmarin& v) {
    check(strcmp(v.getElementName(26), "Fe") == 0, "getElementName(26) is Fe");
    check(v.getZ("fE") == 26, "getZ(\"fE\") is 26");
    bool symbolsRoundTrip = true;
    for (int z = 1; z <= 99; ++z) symbolsRoundTrip = symbolsRoundTrip && v.getZ(v.getElementName(z)) == z;
    check(symbolsRoundTrip, "getZ(getElementName(z)) == z for z = 1..99");
    check(v.getAtomicWeight(26) == 55.847, "getAtomicWeight(26) is 55.847");
    check(strcmp(v.getLineName(0), "Ka") == 0 && strcmp(v.getLineName(101), "Kb1") == 0,
          "getLineName: 0 is Ka, 101 is Kb1");
    check(v.getLineCode("Ka") == 0 && v.getLineCode("Kb1") == 101 && v.getLineCode("nonsense") == -1,
          "getLineCode: Ka 0, Kb1 101, an unknown name -1");
    check(v.getLineShell(101) == 0 && v.getLineShell(102) == 1, "getLineShell: Kb1 in K, La1 in L");
    check(closeTo(v.getPrincipleLinekeV(26, 0), 6.40, 0.01), "getPrincipleLinekeV(26, K-alpha) is 6.40 keV");
    double edges[9] = {};
    v.getEdgeEnergieskeV(26, edges);
    check(closeTo(edges[0], 7.112, 0.001), "getEdgeEnergieskeV(26): K edge 7.112 keV");
    check(v.getShellEnergykeV(26, 0) == edges[0] && v.getShellEnergykeV(26, 1) == edges[3],
          "getShellEnergykeV(26): K is the K edge, L the L3 edge");
    stoichData formula = {};
    char text[] = "Fe2O3";
    check(const_cast<CVelmarin&>(v).analyzeFormula(text, &formula), "analyzeFormula(Fe2O3) recognises it");
    check(formula.z1 == 26 && formula.count1 == 2 && formula.z2 == 8 && formula.count2 == 3,
          "analyzeFormula(Fe2O3): 2 Fe, 3 O");
    check(closeTo(formula.weight, 2 * v.getAtomicWeight(26) + 3 * v.getAtomicWeight(8), 1e-9),
          "analyzeFormula(Fe2O3): the weight of its atoms");
    check(v.getZ(6398, 0) == 26, "getZ(6398 eV, K) is iron");
}

// Iron between 0.6 and 7.1 keV at 20 kV: its seven lines. The packed list and
// the table by line code hold the same lines; getLineEnergy agrees with both.
void checkSelection(CVelmarin& v) {
    ELEMENT_LINE lines[86];
    const int n = v.getLines(26, 600, 7100, 20000, false, lines);
    check(n == 7, "getLines(Fe, 0.6..7.1 keV, 20 kV) gives 7 lines");
    const ELEMENT_LINE* ka = findByCode(lines, n, 0);
    check(ka != nullptr && strcmp(ka->name, "Ka") == 0 && ka->energy == 6398 && ka->shell == 0 && ka->intensity == 1000,
          "getLines: Fe Ka, 6398 eV, K shell, intensity 1000");
    ELEMENT_LINE table[86];
    v.getPeakIDLines(26, 600, 7100, 20000, table);
    int inTable = 0;
    bool same = true;
    for (const ELEMENT_LINE& slot : table) {
        if (slot.energy == 0) continue;
        ++inTable;
        const ELEMENT_LINE* packed = findByCode(lines, n, slot.lineCode);
        same = same && packed != nullptr && memcmp(packed, &slot, sizeof slot) == 0;
    }
    check(inTable == n && same, "getPeakIDLines holds the lines getLines gives");
    check(v.getLineEnergy(26, "Ka") == 6.398 && v.getLineEnergy(26, 0) == 6.398,
          "getLineEnergy(Fe, \"Ka\") and (Fe, 0) are 6.398 keV");
}

int ironLines(CVelmarin& v) {
    ELEMENT_LINE lines[86];
    return v.getLines(26, 0, 100000, 100000, false, lines);
}

// An inserted line shows, a changed one answers anew, a removed one is gone.
void checkEditing(CVelmarin& v) {
    const int before = ironLines(v);
    ELEMENT_LINE line = {"Kb3", 7060, 42, 10, 0};
    v.addVelmarinLine(26, line);
    check(ironLines(v) == before + 1, "addVelmarinLine adds a line to iron");
    line.energy = 7061;
    v.modifyVelmarin(26, line);
    ELEMENT_LINE lines[86];
    const int n = v.getLines(26, 0, 100000, 100000, false, lines);
    const ELEMENT_LINE* changed = findByCode(lines, n, 42);
    check(changed != nullptr && changed->energy == 7061, "modifyVelmarin changes the line's energy");
    v.removeVelmarinLine(26, line);
    check(ironLines(v) == before, "removeVelmarinLine takes it out again");
}

// The pulse-pair file beside velmarin.dll, found from the DLL's own path.
void checkPulsePairs(CVelmarin& v) {
    const std::string expected = directoryOf(moduleFile(GetModuleHandleA("velmarin.dll"))) + "PulsePairTables.csv";
    char path[260] = {};
    v.getPulsePairFilePath(path, sizeof path);
    check(expected == path, "getPulsePairFilePath names PulsePairTables.csv beside velmarin.dll");
    check(v.readPulsePairDataFile(path), "readPulsePairDataFile reads the file beside the DLL");
    check(!v.readPulsePairDataFile("Z:\\no such directory\\PulsePairTables.csv"), "readPulsePairDataFile: a missing file");
    check(v.setHardwareType(EDS_BOARD_SINGLE_SET), "setHardwareType(single set) reads the file again");
    check(v.getNumCrossOverPoints(0) == 4, "getNumCrossOverPoints(0) is 4");
    const double* points = v.getArrCrossOverPtsKeV(0);
    check(points[0] == 1.0 && points[1] == 2.5 && points[2] == 5.0 && points[3] == 10.0,
          "getArrCrossOverPtsKeV(0) is 1, 2.5, 5, 10 keV");
    const PULSE_PAIR_TBL* table = v.getBestPulsePairTbl(60000, 0);
    check(table != nullptr && table->values[0][0] == 0.984, "getBestPulsePairTbl(60000, 0) starts with 0.984");
    check(v.setHardwareType(EDS_BOARD_DUAL_SET), "setHardwareType(dual set) reads the file again");
    check(v.getNumCrossOverPoints(1) > 0 && v.getBestPulsePairTbl(60000, 1) != nullptr, "the dual board's second set");
    check(v.setHardwareType(EDS_BOARD_SINGLE_SET), "setHardwareType back to the single set");
}

// Copies in host storage: on the stack, placed in a buffer, on the host's heap.
void checkCopies(CVelmarin& v) {
    const int lines = ironLines(v);
    {
        CVelmarin onStack(v);
        check(strcmp(onStack.getElementName(26), "Fe") == 0 && ironLines(onStack) == lines, "a copy on the stack");
        ELEMENT_LINE ka = {"Ka", 0, 0, 0, 0};
        onStack.removeVelmarinLine(26, ka);
        check(ironLines(onStack) == lines - 1 && ironLines(v) == lines, "the copy's catalogue is its own");
        check(&(onStack = v) == &onStack, "operator= returns the object assigned to");
        check(ironLines(onStack) == lines, "operator= gives the source's catalogue");
    }  // the destructor runs on the host's stack object

    alignas(CVelmarin) unsigned char storage[sizeof(CVelmarin)];
    CVelmarin* placed = new (storage) CVelmarin(v);
    check(ironLines(*placed) == lines, "a copy placed in the host's buffer");
    placed->~CVelmarin();  // through the vftable, without freeing

    for (int i = 0; i < 3; ++i) {
        CVelmarin* onHeap = new CVelmarin(v);  // the host's operator new, the DLL's constructor
        check(ironLines(*onHeap) == lines, "a copy on the host's heap");
        delete onHeap;  // the DLL's deleting destructor, through the vftable
    }
    check(ironLines(v) == lines, "the instance is untouched by its copies");
}

void checkLifecycle() {
    CVelmarin* v = CVelmarin::Instance();
    check(v != nullptr && CVelmarin::Instance() == v, "Instance() gives one object");
    const int lines = ironLines(*v);
    ELEMENT_LINE line = {"Kb3", 7060, 42, 10, 0};
    v->addVelmarinLine(26, line);
    v->setHardwareType(EDS_BOARD_DUAL_SET);
    CVelmarin::ReleaseInstance();
    CVelmarin::ReleaseInstance();  // without an instance: nothing
    CVelmarin* fresh = CVelmarin::Instance();
    check(fresh != nullptr && ironLines(*fresh) == lines, "after ReleaseInstance a new object, without the edit");
}

// Sixteen threads of the host make the first call of Instance() at once,
// many times over: every one gets the same object.
struct FirstCall {
    volatile LONG* ready;
    volatile LONG* go;
    CVelmarin* got;
};

DWORD WINAPI firstCall(LPVOID argument) {
    FirstCall* call = static_cast<FirstCall*>(argument);
    InterlockedIncrement(call->ready);
    while (InterlockedCompareExchange(call->go, 1, 1) == 0) {
    }
    call->got = CVelmarin::Instance();
    return 0;
}

void checkConcurrentFirstCalls() {
    constexpr int kThreads = 16, kTrials = 25;
    bool one = true;
    for (int trial = 0; trial < kTrials; ++trial) {
        CVelmarin::ReleaseInstance();
        volatile LONG ready = 0, go = 0;
        FirstCall calls[kThreads];
        HANDLE threads[kThreads];
        for (int t = 0; t < kThreads; ++t) {
            calls[t] = {&ready, &go, nullptr};
            threads[t] = CreateThread(nullptr, 0, firstCall, &calls[t], 0, nullptr);
        }
        while (InterlockedCompareExchange(&ready, 0, 0) < kThreads) {
        }
        InterlockedExchange(&go, 1);
        WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
        CVelmarin* const instance = CVelmarin::Instance();
        for (int t = 0; t < kThreads; ++t) {
            one = one && calls[t].got == instance;
            CloseHandle(threads[t]);
        }
    }
    check(one, "16 threads calling Instance() first at once get one object");
}

// In a copy of this program beside a velmarin.dll whose image is missing:
// Instance() fails with std::bad_alloc, caught as a host catches it.
int missingImage() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            CVelmarin::Instance();
            check(false, "Instance() without the image throws");
        } catch (const std::bad_alloc& e) {
            check(e.what() != nullptr && e.what()[0] != '\0', "caught as const std::bad_alloc&, what() not empty");
            check(strcmp(typeid(e).raw_name(), ".?AVbad_alloc@std@@") == 0, "its type is std::bad_alloc");
            const std::bad_alloc copy(e);  // the host's copy of the library's object
            check(strcmp(copy.what(), e.what()) == 0, "a copy says the same");
        }
    }
    try {
        CVelmarin::Instance();
    } catch (const std::exception& e) {
        check(e.what() != nullptr && e.what()[0] != '\0', "caught as const std::exception&, what() not empty");
        check(dynamic_cast<const std::bad_alloc*>(&e) != nullptr, "the std::exception is a std::bad_alloc");
        printf("missing image: %s: %s\n", typeid(e).raw_name(), e.what());
    } catch (...) {
        check(false, "caught as const std::exception&");
    }
    return g_failures == 0 ? 0 : 1;
}

// The DLL's bytes with the resource type name VELMARIN (UTF-16 in the
// resource directory) changed to VELMARIX: the image can no longer be found.
bool writeCopyWithoutImage(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<char> bytes;
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(in);
    const char type[] = "V\0E\0L\0M\0A\0R\0I\0N\0";
    size_t found = 0, at = 0;
    for (size_t i = 0; i + sizeof type - 1 <= bytes.size(); ++i)
        if (memcmp(&bytes[i], type, sizeof type - 1) == 0) ++found, at = i;
    if (found != 1) return false;
    bytes[at + 14] = 'X';
    FILE* out = fopen(to.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && written;
}

bool copyFile(const std::string& from, const std::string& to) { return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0; }

// Runs this program with one argument; its exit status, or -1.
long runSelf(const std::string& program, const char* argument) {
    std::string command = "\"" + program + "\" " + argument;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(status);
}

// A directory beside this program with a copy of it and a velmarin.dll
// without its image; the copy, started there, loads that DLL.
void checkMissingImage() {
    const std::string self = moduleFile(nullptr);
    const std::string dir = directoryOf(self) + "missing_image\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string program = dir + "velmarin_abi_host.exe";
    const bool ready = copyFile(self, program) &&
                       writeCopyWithoutImage(moduleFile(GetModuleHandleA("velmarin.dll")), dir + "velmarin.dll");
    check(ready, "a copy of velmarin.dll without its image, beside a copy of this program");
    if (ready) check(runSelf(program, "--missing-image") == 0, "the copy beside a DLL without its image passes");
}

// The runtime support, through a DLL built with it: dynamic initialisers ran
// before DllMain, its statics are destroyed when it is unloaded, operator new
// throws std::bad_alloc and std::bad_array_new_length, type_info's deleting
// destructor frees with flags 1 and only then, and an exception that leaves a
// noexcept function ends the process (checked in a child).
void checkRuntimeProbe() {
    HMODULE probe = LoadLibraryA("velmarin_runtime_probe.dll");
    check(probe != nullptr, "velmarin_runtime_probe.dll loads");
    if (probe == nullptr) return;
    using Flag = int (*)();
    using Watch = void (*)(volatile LONG*);
    using Allocate = void (*)(size_t);
    auto initialised = reinterpret_cast<Flag>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_initialised_before_dllmain")));
    auto watch = reinterpret_cast<Watch>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_watch_unload")));
    auto bytes = reinterpret_cast<Allocate>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_allocate_bytes")));
    auto records = reinterpret_cast<Allocate>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_allocate_records")));
    using Destroy = void (*)(void*, unsigned int);
    auto destroy = reinterpret_cast<Destroy>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_type_info_deleting_destructor")));
    check(initialised && watch && bytes && records && destroy, "the probe's functions are exported");
    if (!(initialised && watch && bytes && records && destroy)) return;

    check(initialised() == 1, "the DLL's dynamic initialisers ran before DllMain");
    const char* caught = "";
    try {
        bytes(SIZE_MAX / 2);
    } catch (const std::bad_alloc& e) {
        caught = typeid(e).raw_name();
    }
    check(strcmp(caught, ".?AVbad_alloc@std@@") == 0, "operator new without memory throws std::bad_alloc");
    caught = "";
    try {
        records(SIZE_MAX / 4);  // count times the record size overflows
    } catch (const std::bad_alloc& e) {
        caught = typeid(e).raw_name();
    }
    check(strcmp(caught, ".?AVbad_array_new_length@std@@") == 0,
          "an array size that overflows throws std::bad_array_new_length");
    // The deleting destructor frees the object when bit 0 of the flags is set
    // and only then: the C runtime's heap no longer holds the one, still the other.
    HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    void* freed = operator new(4 * sizeof(void*));
    void* kept = operator new(4 * sizeof(void*));
    destroy(freed, 1);
    destroy(kept, 0);
    const bool keptLive = HeapValidate(heap, 0, kept) != 0, freedLive = HeapValidate(heap, 0, freed) != 0;
    check(keptLive && !freedLive, "the type_info deleting destructor frees with flags 1, not with flags 0");
    if (keptLive) operator delete(kept);

    volatile LONG destroyed = 0;
    watch(&destroyed);
    FreeLibrary(probe);
    check(destroyed == 1, "the DLL's static object is destroyed when it is unloaded");

    check(runSelf(moduleFile(nullptr), "--terminate") == 3, "an exception leaving a noexcept function ends the process (status 3)");
    check(runSelf(moduleFile(nullptr), "--uncaught") == 3, "an exception that nothing catches ends the process (status 3)");
}

// The host would catch it, but the noexcept function between ends the process
// on the way: its cleanup calls __std_terminate, terminate() aborts (status 3).
int terminateThroughProbe() {
    HMODULE probe = LoadLibraryA("velmarin_runtime_probe.dll");
    auto run = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(probe, "probe_throw_through_noexcept")));
    if (run == nullptr) return 1;
    try {
        run();
    } catch (...) {
        return 2;
    }
    return 1;
}

// An exception that nothing catches ends the process through terminate(), as
// in a Visual C++ program (status 3).
int uncaught() { throw std::bad_alloc(); }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--missing-image") return missingImage();
    if (mode == "--terminate") return terminateThroughProbe();
    if (mode == "--uncaught") return uncaught();

    checkLifecycle();
    checkConcurrentFirstCalls();
    CVelmarin* v = CVelmarin::Instance();
    checkLookups(*v);
    checkSelection(*v);
    checkEditing(*v);
    checkPulsePairs(*v);
    checkCopies(*v);
    CVelmarin::ReleaseInstance();
    checkMissingImage();
    if (mode == "--probe") checkRuntimeProbe();

    printf("%s: %s, %d failed\n", sizeof(void*) == 8 ? "x64" : "x86", g_failures == 0 ? "passed" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
