/*
 * Runs keytool to make a self-signed RSA key pair and export its certificate, then has openssl
 * reduce that certificate to the bare public key, which is read back from disk. Each command needs
 * the file the one before it wrote, so they run in order and stop at the first failure.
 */
#include "bench_signer.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vraxeg::bench {

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeSigner(const std::string& dir, const std::string& commonName) {
  const std::string ks = dir + "/ks.p12";
  const std::string keytool = std::string(kJdkBin) + "keytool";
  if (!Run(keytool + " -genkeypair -keystore " + ks +
           " -storetype PKCS12 -storepass benchpass -keypass benchpass -alias cert -keyalg RSA"
           " -keysize 2048 -dname CN=" +
           commonName + " -validity 3650 -noprompt >/dev/null 2>&1") ||
      !Run(keytool + " -exportcert -keystore " + ks + " -storepass benchpass -alias cert -file " +
           dir + "/cert.der >/dev/null 2>&1") ||
      !Run("openssl x509 -inform DER -in " + dir +
           "/cert.der -pubkey -noout | openssl rsa -pubin -RSAPublicKey_out -outform DER -out " +
           dir + "/key.der 2>/dev/null")) {
    return {};
  }
  // Built by count and character, since the literal "\0" would convert to an empty string and lose
  // the byte.
  return std::string(1, '\0') + ReadAll(dir + "/key.der");
}

}  // namespace vraxeg::bench
