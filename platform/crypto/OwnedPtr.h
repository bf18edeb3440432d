// std::unique_ptr over a C library's object with the library's own free
// function as the deleter: OwnedPtr<X509, X509_free>. The deleter has no
// state, so the pointer is the size of a raw one.
#pragma once

#include <memory>

namespace vardeo::crypto {

template <class T, void (*Free)(T*)> struct FreeWith {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)> using OwnedPtr = std::unique_ptr<T, FreeWith<T, Free>>;

} // namespace vardeo::crypto
