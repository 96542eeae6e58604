// Owners of the libgcrypt handles the tool's own RSA work holds.
#ifndef VRAXEG_TOOLS_TOOL_GCRYPT_H_
#define VRAXEG_TOOLS_TOOL_GCRYPT_H_

#include <gcrypt.h>

#include <memory>
#include <type_traits>

namespace vraxeg::tool {

struct SexpDeleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

struct MpiDeleter {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiDeleter>;

struct MdDeleter {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdDeleter>;

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_GCRYPT_H_
