// The tool's side of profiles: making a product profile, naming the one a
// header, a library or the tool itself carries, guarding pack against the
// development profile, and telling an image of another profile apart from
// one packed for another certificate.
//   profile new   a fresh profile header and its SafeExtend receiver key;
//   profile show  the name and fingerprint of a header, a built library or
//                 the tool.
#ifndef VRAXEG_TOOLS_TOOL_PROFILE_H_
#define VRAXEG_TOOLS_TOOL_PROFILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool_server.h"
#include "tool_store.h"

namespace vraxeg::tool {

void AddProfileCommands(CLI::App& app, std::vector<ServerCommand>* commands);

// VersionText: the tool's version and its profile's name and fingerprint,
// the text of --version.
std::string VersionText();

// GuardPackProfile stops pack under the development profile unless
// development is set (--development), and then says so on standard error.
// Throws ToolError with what to do instead. A product profile passes.
void GuardPackProfile(bool development);

// ExplainRead is Explain for a read of route from path, which also says
// whether a failed load is the image's profile or the signing key: when
// no payload comes out of the image's chunks under this build's profile,
// the image was packed under another profile (or is damaged); when one
// does and its records do not decode, it was packed for another
// certificate.
std::string ExplainRead(const StoreReadBack& readBack, Route route, const std::string& path);

// PayloadComesOut: the image's chunks hold, under this build's offsets and
// mask, a payload of the shape the tool writes: a terminator, two
// non-empty sections, and items of the 6-bit text of whole cipher blocks.
// Under another profile the bytes that come out are noise, which fails
// this by a wide margin.
bool PayloadComesOut(std::string_view image);

// ProfileIdentity: what names a profile.
struct ProfileIdentity {
  std::string name;
  std::string fingerprint;
  bool development = false;
};

// ReadProfileHeader reads the constants of a profile header (literal
// values only: integers, braced lists of them, string literals) and
// returns its identity. Throws ToolError naming the first constant it
// cannot read, or one that is missing or of the wrong count.
ProfileIdentity ReadProfileHeader(std::string_view text, const std::string& origin);

// ReadProfileNote returns the identity a built library or tool carries
// (its ELF note); throws ToolError when the file carries none.
ProfileIdentity ReadProfileNote(std::string_view binary, const std::string& origin);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_PROFILE_H_
