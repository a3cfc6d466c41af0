// Linked into every plug-in library (each format's module).
//
// The C++ runtime linked into the library keeps an emergency buffer for
// exceptions that it never frees by itself. A host that scans or reloads
// plug-ins unloads the library many times, so release it on unload; this is
// safe only because the runtime is our private copy, never the host's.
// Any standard header tells which C++ runtime this is (__GLIBCXX__).
#include <cstddef>

#if defined(FERNQUILL_PRIVATE_CXX_RUNTIME) && defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres() noexcept;
}
__attribute__((destructor)) static void releasePrivateRuntime()
{
    __gnu_cxx::__freeres();
}
#endif
