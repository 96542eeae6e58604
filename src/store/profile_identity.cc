#include "store/profile_identity.h"

#include <cstdint>

namespace vraxeg::profile {
namespace {

#if defined(VRAXEG_RELEASE)
static_assert(!IsDevelopmentBuild(),
              "a release build refuses the development profile and any copy of its values");
#endif

// The identity travels as an ELF note (owner "VRAXeg", type 1): the
// profile's name and its fingerprint, each ending in a 0 byte. readelf -n
// lists it, and the tool's `profile show` finds it in a built library.
constexpr char kNoteOwner[] = "VRAXeg";
constexpr uint32_t kNoteType = 1;
constexpr size_t kDescriptionSize = sizeof(kProfileName) + kFingerprintDigits + 1;
constexpr size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

struct ProfileNote {
  uint32_t ownerSize;
  uint32_t descriptionSize;
  uint32_t type;
  char owner[Padded(sizeof(kNoteOwner))];
  char description[Padded(kDescriptionSize)];
};

constexpr ProfileNote MakeNote() {
  ProfileNote note{sizeof(kNoteOwner), kDescriptionSize, kNoteType, {}, {}};
  for (size_t i = 0; i < sizeof(kNoteOwner); ++i) note.owner[i] = kNoteOwner[i];
  size_t at = 0;
  for (char c : kProfileName) note.description[at++] = c;
  for (size_t i = 0; i < kFingerprintDigits; ++i) note.description[at++] = kBuildFingerprint[i];
  return note;
}

// Nothing reads the note at run time: retain keeps it through the
// linker's section collection.
[[gnu::used, gnu::retain, gnu::section(".note.vraxeg.profile"),
  gnu::aligned(4)]] const ProfileNote kProfileNote = MakeNote();

}  // namespace

std::string_view CarriedName() {
  return std::string_view(kProfileNote.description, sizeof(kProfileName) - 1);
}

std::string_view CarriedFingerprint() {
  return std::string_view(kProfileNote.description + sizeof(kProfileName), kFingerprintDigits);
}

}  // namespace vraxeg::profile
