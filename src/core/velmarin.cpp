// velmarin.cpp - the object: creation from the reference-data image, copies,
// destruction and the singleton's lifecycle.
#include "Velmarin.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "image_format.h"
#include "internals.h"
#include "module.h"
#include "platform/platform.h"

namespace img = velmarin::image;

CVelmarin* CVelmarin::m_spInstance = nullptr;

namespace {

std::int32_t readInt32(const unsigned char* p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    std::int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// The catalogue index must describe contiguous slices in order of Z from
// record 0 on; every edit relies on it. An image that breaks this, or that is
// shorter than its own index says, is refused like a missing resource.
std::int32_t checkedRecordCount(const velmarin::platform::Resource& res) {
    if (res.bytes == nullptr || res.size < img::kFixedBytes) throw std::bad_alloc();
    std::int64_t next = 0;
    for (int z = 1; z <= img::kElements; ++z) {
        const std::int64_t start = readInt32(res.bytes + img::lineStartOffset(z));
        const std::int64_t count = readInt32(res.bytes + img::lineCountOffset(z));
        if (start != next || count < 0) throw std::bad_alloc();
        next = start + count;
    }
    // N + 1 records must be representable and the image must hold all N.
    if (next >= INT32_MAX || res.size < img::imageSize(static_cast<std::size_t>(next))) throw std::bad_alloc();
    return static_cast<std::int32_t>(next);
}

}  // namespace

CVelmarin::CVelmarin() : m_pLines(nullptr), m_hardwareType(EDS_BOARD_SINGLE_SET), m_lineCapacity(0), m_lastReadOk(false) {
    std::memset(m_pulsePair, 0, sizeof m_pulsePair);

    const velmarin::platform::Resource res =
        velmarin::platform::findResource(g_hModule, img::kResourceType, img::kResourceId, img::kResourceLanguage);
    const std::int32_t n = checkedRecordCount(res);

    std::memcpy(m_lineNames, res.bytes + img::kLineNamesOffset, sizeof m_lineNames);
    std::memcpy(m_lineNamesExt, res.bytes + img::kLineNamesExtOffset, sizeof m_lineNamesExt);
    std::memcpy(m_atomicWeights, res.bytes + img::kAtomicWeightsOffset, sizeof m_atomicWeights);
    std::memcpy(m_elementSymbols, res.bytes + img::kSymbolsOffset, sizeof m_elementSymbols);
    std::memcpy(m_lineStart, res.bytes + img::kLineStartOffset, sizeof m_lineStart);
    std::memcpy(m_lineCount, res.bytes + img::kLineCountOffset, sizeof m_lineCount);
    // Every text field keeps its terminator inside the field, whatever the image holds.
    for (auto& name : m_lineNames) name[img::kNameWidth - 1] = '\0';
    for (auto& name : m_lineNamesExt) name[img::kNameWidth - 1] = '\0';
    for (auto& symbol : m_elementSymbols) symbol[img::kSymbolWidth - 1] = '\0';

    m_pLines = new LINE_RECORD[static_cast<std::size_t>(n) + 1]();
    m_lineCapacity = n + 1;
    std::memcpy(m_pLines, res.bytes + img::kLinesOffset, sizeof(LINE_RECORD) * static_cast<std::size_t>(n));
    std::memcpy(m_principalLines, res.bytes + img::principalOffset(static_cast<std::size_t>(n)), sizeof m_principalLines);
    std::memcpy(m_edgeEnergies, res.bytes + img::edgeOffset(static_cast<std::size_t>(n)), sizeof m_edgeEnergies);

    velmarin::reloadPulsePairFile(*this);  // the object is complete whether the file could be read or not
}

namespace {

// A new line array for the records in use and one spare, filled from source.
LINE_RECORD* copyCatalogue(const LINE_RECORD* source, std::int32_t inUse) {
    auto* lines = new LINE_RECORD[static_cast<std::size_t>(inUse) + 1]();
    std::memcpy(lines, source, sizeof(LINE_RECORD) * static_cast<std::size_t>(inUse));
    return lines;
}

}  // namespace

void CVelmarin::copyTablesFrom(const CVelmarin& other) {
    std::memcpy(m_lineNames, other.m_lineNames, sizeof m_lineNames);
    std::memcpy(m_lineNamesExt, other.m_lineNamesExt, sizeof m_lineNamesExt);
    std::memcpy(m_atomicWeights, other.m_atomicWeights, sizeof m_atomicWeights);
    std::memcpy(m_elementSymbols, other.m_elementSymbols, sizeof m_elementSymbols);
    std::memcpy(m_lineStart, other.m_lineStart, sizeof m_lineStart);
    std::memcpy(m_lineCount, other.m_lineCount, sizeof m_lineCount);
    std::memcpy(m_principalLines, other.m_principalLines, sizeof m_principalLines);
    std::memcpy(m_edgeEnergies, other.m_edgeEnergies, sizeof m_edgeEnergies);
    std::memcpy(m_pulsePair, other.m_pulsePair, sizeof m_pulsePair);
    m_hardwareType = other.m_hardwareType;
    m_lastReadOk = other.m_lastReadOk;
}

CVelmarin::CVelmarin(const CVelmarin& other)
    : m_pLines(copyCatalogue(other.m_pLines, CVelmarinAccess::recordsInUse(other))),
      m_hardwareType(other.m_hardwareType),
      m_lineCapacity(CVelmarinAccess::recordsInUse(other) + 1),
      m_lastReadOk(other.m_lastReadOk) {
    copyTablesFrom(other);
}

CVelmarin& CVelmarin::operator=(const CVelmarin& other) {
    if (this == &other) return *this;
    const std::int32_t inUse = CVelmarinAccess::recordsInUse(other);
    LINE_RECORD* lines = copyCatalogue(other.m_pLines, inUse);  // may throw: nothing changed yet
    copyTablesFrom(other);
    delete[] m_pLines;
    m_pLines = lines;
    m_lineCapacity = inUse + 1;
    return *this;
}

CVelmarin::~CVelmarin() {
    if (m_pLines != nullptr) {
        delete[] m_pLines;
        m_pLines = nullptr;
    }
}

namespace {

// Creation and release of the one object are serialised by a spin lock of
// one atomic flag: it is constant-initialised and needs no runtime support,
// which the Microsoft-ABI build's own minimal runtime does not give for
// thread-safe statics or std::mutex. Threads wait only while the first call
// builds the object.
std::atomic<bool> g_instanceLock{false};

class InstanceLock {
public:
    InstanceLock() {
        while (g_instanceLock.exchange(true, std::memory_order_acquire))
            while (g_instanceLock.load(std::memory_order_relaxed)) {
            }
    }
    ~InstanceLock() { g_instanceLock.store(false, std::memory_order_release); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
};

// The pointer is read outside the lock once the object exists: atomically,
// so that a thread sees either nothing or the whole object.
CVelmarin* loadInstance(CVelmarin* const& p) { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
void storeInstance(CVelmarin*& p, CVelmarin* value) { __atomic_store_n(&p, value, __ATOMIC_RELEASE); }

}  // namespace

CVelmarin* CVelmarin::Instance() {
    if (CVelmarin* existing = loadInstance(m_spInstance)) return existing;
    const InstanceLock lock;
    if (m_spInstance == nullptr) storeInstance(m_spInstance, new CVelmarin());  // a throwing constructor frees the memory
    return m_spInstance;
}

void CVelmarin::ReleaseInstance() {
    const InstanceLock lock;
    CVelmarin* const instance = m_spInstance;
    if (instance == nullptr) return;
    storeInstance(m_spInstance, nullptr);
    delete instance;
}
