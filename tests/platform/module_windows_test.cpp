// module_windows_test.cpp - velmarin.dll as a Windows host loads it: DllMain
// records the DLL's own module handle, the image is found as a resource of
// that module, and the library's allocation failure reaches the host as
// std::bad_alloc. Windows only: each test loads a private copy of the DLL.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "test_support.h"

namespace {

// Path of the velmarin.dll this test program was linked against.
std::string linkedDllPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("velmarin.dll"), path, MAX_PATH);
    return path;
}

// A copy of velmarin.dll loaded under its own name from its own directory: a
// module of its own, with its own g_hModule and its own instance.
class LoadedCopy {
public:
    explicit LoadedCopy(const std::vector<unsigned char>& dllBytes) {
        dir_ = velmarin::test::makeTempDir("dll");
        path_ = dir_ + "\\velmarin_copy.dll";
        velmarin::test::writeFile(path_, std::string(dllBytes.begin(), dllBytes.end()));
        module_ = LoadLibraryA(path_.c_str());
    }
    ~LoadedCopy() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedCopy(const LoadedCopy&) = delete;
    LoadedCopy& operator=(const LoadedCopy&) = delete;

    bool loaded() const { return module_ != nullptr; }
    const std::string& dir() const { return dir_; }

    // The copy's static members by their mangled names: a static member is a
    // plain function in every calling convention. Members that take the
    // object are called through the class, as a host calls them (on x86 they
    // are __thiscall, the object in a register, not a plain argument).
    CVelmarin* instance() const { return call<CVelmarin* (*)()>("_ZN9CVelmarin8InstanceEv")(); }
    void releaseInstance() const { call<void (*)()>("_ZN9CVelmarin15ReleaseInstanceEv")(); }
    CVelmarin* instancePointer() const {
        return *reinterpret_cast<CVelmarin**>(GetProcAddress(module_, "_ZN9CVelmarin12m_spInstanceE"));
    }

private:
    template <typename Fn>
    Fn call(const char* symbol) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, symbol)));
    }
    std::string dir_;
    std::string path_;
    HMODULE module_ = nullptr;
};

// The DLL's bytes with the resource type name VELMARIN (UTF-16 in the
// resource directory) changed to VELMARIX: the image can no longer be found.
std::vector<unsigned char> withoutImageResource(std::vector<unsigned char> dll) {
    const std::string type = "VELMARIN";
    std::vector<unsigned char> wide;
    for (char c : type) {
        wide.push_back(static_cast<unsigned char>(c));
        wide.push_back(0);
    }
    auto at = std::search(dll.begin(), dll.end(), wide.begin(), wide.end());
    if (at == dll.end() || std::search(at + 1, dll.end(), wide.begin(), wide.end()) != dll.end()) return {};
    at[2 * 7] = 'X';
    return dll;
}

TEST(WindowsModule, ImageIsFoundInTheDllThatDllMainRecorded) {
    LoadedCopy copy(velmarin::test::readFile(linkedDllPath()));
    ASSERT_TRUE(copy.loaded());
    // FindResourceA with a null handle would search the program, which has no
    // image: an object built from the copy proves its handle was recorded.
    CVelmarin* fromCopy = copy.instance();
    ASSERT_NE(fromCopy, nullptr);
    EXPECT_NE(fromCopy, CVelmarin::Instance()) << "the copy keeps an instance of its own";
    // The copy's constructor filled the object from the copy's resource; the
    // member that reads it is the linked DLL's, called through the class.
    EXPECT_STREQ(fromCopy->getElementName(26), "Fe");
    EXPECT_EQ(fromCopy->getLineCode("Ka"), 0);
    copy.releaseInstance();
    EXPECT_EQ(copy.instancePointer(), nullptr);
    CVelmarin::ReleaseInstance();
}

TEST(WindowsModule, MissingImageReachesTheHostAsBadAlloc) {
    const std::vector<unsigned char> patched = withoutImageResource(velmarin::test::readFile(linkedDllPath()));
    ASSERT_FALSE(patched.empty()) << "the resource type name occurs once in the DLL";
    LoadedCopy copy(patched);
    ASSERT_TRUE(copy.loaded());
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed creation leaves nothing behind to return later
        EXPECT_THROW(copy.instance(), std::bad_alloc) << "attempt " << attempt;
        EXPECT_EQ(copy.instancePointer(), nullptr);
    }
}

}  // namespace

