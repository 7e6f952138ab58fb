// vcruntime_typeinfo.h - type_info and the RTTI exceptions of the Microsoft C++
// runtime, for the Microsoft-ABI build (libc++'s <typeinfo> includes this
// header in that ABI). A type descriptor (??_R0...) is a type_info: vftable
// pointer, a cached undecorated name, then the decorated name inline; the
// vftable itself is defined in runtime.cpp. Comparison and hashing are the
// Universal C Runtime's.
#ifndef VELMARIN_VCRUNTIME_TYPEINFO_H
#define VELMARIN_VCRUNTIME_TYPEINFO_H

#include <stddef.h>

#include <vcruntime_exception.h>

extern "C" {
struct __std_type_info_data {
    const char* _UndecoratedName;
    const char _DecoratedName[1];
};
__declspec(dllimport) int __cdecl __std_type_info_compare(const __std_type_info_data* left,
                                                         const __std_type_info_data* right);
__declspec(dllimport) size_t __cdecl __std_type_info_hash(const __std_type_info_data* data);
}

class type_info {
public:
    type_info(const type_info&) = delete;
    type_info& operator=(const type_info&) = delete;

    size_t hash_code() const noexcept { return __std_type_info_hash(&_Data); }
    bool operator==(const type_info& other) const noexcept {
        return __std_type_info_compare(&_Data, &other._Data) == 0;
    }
    bool operator!=(const type_info& other) const noexcept { return !(*this == other); }
    bool before(const type_info& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) < 0; }
    // The decorated name; the undecorated one needs the runtime's name cache,
    // which nothing built here uses.
    const char* raw_name() const noexcept { return _Data._DecoratedName; }
    const char* name() const noexcept { return _Data._DecoratedName; }

    virtual ~type_info() noexcept;

private:
    mutable __std_type_info_data _Data;
};

namespace std {
using ::type_info;

class bad_cast : public exception {
public:
    bad_cast() noexcept : exception("bad cast", 1) {}
};

class bad_typeid : public exception {
public:
    bad_typeid() noexcept : exception("bad typeid", 1) {}
};
}  // namespace std

#endif
