// vcruntime_exception.h - std::exception and the allocation-failure exceptions
// of the Microsoft C++ runtime, for the Microsoft-ABI build (libc++'s
// <exception> and <new> include this header in that ABI).
//
// The layout is the Microsoft runtime's, so that a host built with Visual C++
// sees the very class it knows: a vftable pointer (slot 0 the scalar deleting
// destructor, slot 1 what()), then the message pointer and a flag telling
// whether the object owns a copy of the message. Copying and destruction go
// through the Universal C Runtime's __std_exception_copy and
// __std_exception_destroy, as in Visual C++, so a host may copy, assign and
// destroy the object the library threw. The types match the host's catch
// clauses by their decorated names (.?AVbad_alloc@std@@, .?AVexception@std@@).
#ifndef VELMARIN_VCRUNTIME_EXCEPTION_H
#define VELMARIN_VCRUNTIME_EXCEPTION_H

extern "C" {
struct __std_exception_data {
    const char* _What;
    bool _DoFree;
};
__declspec(dllimport) void __cdecl __std_exception_copy(const __std_exception_data* from, __std_exception_data* to);
__declspec(dllimport) void __cdecl __std_exception_destroy(__std_exception_data* data);
}

namespace std {

class exception {
public:
    exception() noexcept : _Data() {}
    // Copies the message: the object owns the copy.
    explicit exception(const char* const message) noexcept : _Data() {
        const __std_exception_data init = {message, true};
        __std_exception_copy(&init, &_Data);
    }
    // Keeps a pointer to a message that outlives the object (a literal).
    exception(const char* const message, int) noexcept : _Data() { _Data._What = message; }
    exception(const exception& other) noexcept : _Data() { __std_exception_copy(&other._Data, &_Data); }
    exception& operator=(const exception& other) noexcept {
        if (this == &other) return *this;
        __std_exception_destroy(&_Data);
        __std_exception_copy(&other._Data, &_Data);
        return *this;
    }
    virtual ~exception() noexcept { __std_exception_destroy(&_Data); }
    virtual const char* what() const { return _Data._What != nullptr ? _Data._What : "Unknown exception"; }

private:
    __std_exception_data _Data;
};

class bad_exception : public exception {
public:
    bad_exception() noexcept : exception("bad exception", 1) {}
};

class bad_alloc : public exception {
public:
    bad_alloc() noexcept : exception("bad allocation", 1) {}

private:
    friend class bad_array_new_length;
    bad_alloc(const char* const message) noexcept : exception(message, 1) {}
};

class bad_array_new_length : public bad_alloc {
public:
    bad_array_new_length() noexcept : bad_alloc("bad array new length") {}
};

}  // namespace std

#endif
