/*
 * Keeps the process's single Runtime and, for an OwnRuntime, ties the runtime to its own members.
 * Both package routines let a replaced slot win over the runtime's own information.
 */
#include "store/runtime.h"

#include "core/slots.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

constinit Runtime g_runtime;

}  // namespace

Runtime& DefaultRuntime() { return g_runtime; }

// Both pointers aim at sibling members, so a copied object would still point into its source.
OwnRuntime::OwnRuntime() {
  runtime_.packageInfo = &packageInfo_;
  runtime_.records.pool = &pool_;
}

void AppendRuntimePackagePath(Runtime& runtime, ByteBuffer* out) {
  if (out == nullptr) return;
  auto provider = Slot<VO_SLOT_APPEND_PACKAGE_CODE_PATH>();
  if (provider == &__JIg__ && runtime.packageInfo != nullptr) {
    AppendPackageCodePath(*runtime.packageInfo, out);
  } else if (provider != nullptr) {
    provider(out);
  }
}

void AppendRuntimeDataDir(Runtime& runtime, ByteBuffer* out) {
  if (out == nullptr) return;
  auto provider = Slot<VO_SLOT_APPEND_PACKAGE_DATA_DIR>();
  if (provider == &__JIh__ && runtime.packageInfo != nullptr) {
    AppendPackageDataDir(*runtime.packageInfo, out);
  } else if (provider != nullptr) {
    provider(out);
  }
}

}  // namespace vraxeg
