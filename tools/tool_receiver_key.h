// A new key pair of the party that receives SafeExtend envelopes, for the
// commands that make one (receiver-keygen, profile new).
#ifndef VRAXEG_TOOLS_TOOL_RECEIVER_KEY_H_
#define VRAXEG_TOOLS_TOOL_RECEIVER_KEY_H_

#include <string>

namespace vraxeg::tool {

// NewReceiverKeyFile makes a new 1024-bit RSA key (exponent 65537), writes
// its private half to path (PKCS #8 PEM, mode 600; an existing file is
// never replaced) and returns its key text: 256 hex digits of the modulus,
// a line feed, the exponent as 6 hex digits. Throws ToolError.
std::string NewReceiverKeyFile(const std::string& path);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_RECEIVER_KEY_H_
