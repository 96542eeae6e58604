// A signing key for the benchmarks' packages, made with the JDK's keytool
// and openssl in a directory of the benchmark's own.
#ifndef VRAXEG_BENCH_BENCH_SIGNER_H_
#define VRAXEG_BENCH_BENCH_SIGNER_H_

#include <string>

namespace vraxeg::bench {

// The JDK the build found, with a trailing slash.
inline constexpr char kJdkBin[] = VRAXEG_JDK_BIN "/";

// Run runs a shell command; true when it exits 0.
bool Run(const std::string& command);

std::string ReadAll(const std::string& path);

// MakeSigner writes dir/ks.p12 (alias "cert", password "benchpass") and
// dir/cert.der, and returns the certificate's key as the library caches it
// (a 0 byte, then the RSAPublicKey DER); empty when a tool is missing.
std::string MakeSigner(const std::string& dir, const std::string& commonName);

}  // namespace vraxeg::bench

#endif  // VRAXEG_BENCH_BENCH_SIGNER_H_
