#pragma once
// Owners for handles of C libraries: a unique_ptr whose deleter calls the library's own release
// function, e.g. handle::Owned<CURL, curl_easy_cleanup>.
#include <memory>

namespace handle {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* p) const {
        Release(p);
    }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace handle
