// HDF5's C library loaded by name (dlopen) on first use.
#include "common/input/hdf5_library.h"

#include <dlfcn.h>

#include <atomic>

namespace bead {

namespace {

std::atomic<bool> loaded_once{false};

struct Loaded {
  Hdf5Library calls;
  std::string why;  // empty when loaded
};

// The address of `name` in the library, or nullptr with `why` set.  A variable is looked for in the
// program first: a program linked with the library itself holds its own copy of each variable it
// names (a copy relocation), and that copy is the one the library reads and sets.
void* symbol(void* library, const char* name, std::string& why) {
  void* address = dlsym(RTLD_DEFAULT, name);
  if (address == nullptr) address = dlsym(library, name);
  if (address == nullptr && why.empty()) why = std::string("it has no ") + name;
  return address;
}

Loaded load() {
  Loaded out;
  // RTLD_NODELETE: the library's own handlers at exit stay mapped.
  void* library = dlopen(BEADTOOLS_HDF5_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    const char* error = dlerror();
    out.why = std::string("HDF5's C library ") + BEADTOOLS_HDF5_SONAME + " cannot be loaded" +
              (error != nullptr ? std::string(" (") + error + ")" : std::string());
    return out;
  }
  std::string missing;
#define BEAD_HDF5_LOOKUP(name) out.calls.name = reinterpret_cast<decltype(&::name)>(symbol(library, #name, missing));
  BEAD_HDF5_CALLS(BEAD_HDF5_LOOKUP)
#undef BEAD_HDF5_LOOKUP
  const auto* native_int64 = static_cast<const hid_t*>(symbol(library, "H5T_NATIVE_INT64_g", missing));
  const auto* native_double = static_cast<const hid_t*>(symbol(library, "H5T_NATIVE_DOUBLE_g", missing));
  const auto* c_s1 = static_cast<const hid_t*>(symbol(library, "H5T_C_S1_g", missing));
  const auto* file_access = static_cast<const hid_t*>(symbol(library, "H5P_CLS_FILE_ACCESS_ID_g", missing));
  if (!missing.empty()) {
    out.why = std::string("HDF5's C library ") + BEADTOOLS_HDF5_SONAME +
              " is not the library this tool was built with (" + missing + ")";
    return out;
  }
  // The identifiers above are set as the library starts.
  if (out.calls.H5open() < 0) {
    out.why = std::string("HDF5's C library ") + BEADTOOLS_HDF5_SONAME + " cannot start";
    return out;
  }
  out.calls.native_int64 = *native_int64;
  out.calls.native_double = *native_double;
  out.calls.c_s1 = *c_s1;
  out.calls.file_access = *file_access;
  loaded_once.store(true, std::memory_order_release);
  return out;
}

}  // namespace

const Hdf5Library* hdf5_library(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.why.empty()) {
    if (why != nullptr) *why = loaded.why;
    return nullptr;
  }
  return &loaded.calls;
}

bool hdf5_library_loaded() { return loaded_once.load(std::memory_order_acquire); }

}  // namespace bead
