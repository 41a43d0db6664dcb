// HDF5's C library, loaded by name when a call on an HDF5 file is first handed to it (hdf5_file.h:
// the project's own reader answers the rest), so that a run over a text list or a plain cooler
// does not load it (and the thirty-odd libraries it brings: about 8 ms a run).  The calls
// read through the table below; the identifiers HDF5's headers name through macros (native
// types, property list classes) are read from the library once it is open.
//
//   const Hdf5Library* h5 = hdf5_library(&why);   -> the table, or nullptr and why
//   h5->H5Fis_hdf5("sample.cool")                  -> as HDF5's own H5Fis_hdf5
#pragma once

#include <hdf5.h>

#include <string>

namespace bead {

// Every HDF5 call the reader makes.
#define BEAD_HDF5_CALLS(X) \
  X(H5Aexists) \
  X(H5Aexists_by_name) \
  X(H5Aget_space) \
  X(H5Aget_type) \
  X(H5Aopen) \
  X(H5Aopen_by_name) \
  X(H5Aread) \
  X(H5Dclose) \
  X(H5Dget_chunk_info_by_coord) \
  X(H5Dget_chunk_storage_size) \
  X(H5Dget_create_plist) \
  X(H5Dget_space) \
  X(H5Dget_type) \
  X(H5Dopen2) \
  X(H5Dread) \
  X(H5Dread_chunk) \
  X(H5Dvlen_reclaim) \
  X(H5Eclear2) \
  X(H5Eset_auto2) \
  X(H5Ewalk2) \
  X(H5Fclose) \
  X(H5Fget_create_plist) \
  X(H5Fis_hdf5) \
  X(H5Fopen) \
  X(H5Gopen2) \
  X(H5Idec_ref) \
  X(H5Lexists) \
  X(H5Literate) \
  X(H5Oexists_by_name) \
  X(H5Oget_info2) \
  X(H5Oget_info_by_name2) \
  X(H5Pcreate) \
  X(H5Pget_chunk) \
  X(H5Pget_filter2) \
  X(H5Pget_istore_k) \
  X(H5Pget_layout) \
  X(H5Pget_nfilters) \
  X(H5Pset_fclose_degree) \
  X(H5Screate_simple) \
  X(H5Sget_simple_extent_dims) \
  X(H5Sget_simple_extent_ndims) \
  X(H5Sget_simple_extent_npoints) \
  X(H5Sselect_hyperslab) \
  X(H5Tconvert) \
  X(H5Tcopy) \
  X(H5Tget_class) \
  X(H5Tget_order) \
  X(H5Tget_sign) \
  X(H5Tget_size) \
  X(H5Tget_super) \
  X(H5Tis_variable_str) \
  X(H5Tset_size) \
  X(H5Tset_strpad) \
  X(H5free_memory) \
  X(H5open)

struct Hdf5Library {
#define BEAD_HDF5_FIELD(name) decltype(&::name) name = nullptr;
  BEAD_HDF5_CALLS(BEAD_HDF5_FIELD)
#undef BEAD_HDF5_FIELD
  // What H5T_NATIVE_INT64, H5T_NATIVE_DOUBLE, H5T_C_S1 and H5P_FILE_ACCESS stand for.
  hid_t native_int64 = -1;
  hid_t native_double = -1;
  hid_t c_s1 = -1;
  hid_t file_access = -1;
};

// The library, loaded on the first call from any thread and kept to the end of the run; nullptr
// when it cannot be loaded, with *why (when not nullptr) saying what failed.
const Hdf5Library* hdf5_library(std::string* why);

// True when an earlier hdf5_library call has loaded the library (this one loads nothing).
bool hdf5_library_loaded();

}  // namespace bead
