// PackageView: the application package as libzip sees it when it is handed
// only the entries the initialisation reads. Opening a package with libzip
// reads every central directory record into its own structures (names,
// times converted, a hash of names): on a package of 10,000 entries that
// is most of the start-up. The view reads the central directory once,
// checks the names for duplicates with a flat hash, and gives libzip an
// archive whose directory holds just two records, copied as they are: the
// first signature block entry (IsSigningBlockName) and the first entry named
// VO_IMAGE_ENTRY_NAME. Entry bytes are read from the package itself.
//
// Only a plain archive gets a view: a single end record at the very end of
// the package (no comment, no Zip64 locator), a directory ending where that
// record starts, every record well formed, stored or deflated, its sizes
// below the Zip64 marker and its entry before the directory, its extra
// fields well formed and none that makes libzip take another name or size
// (Zip64, Unicode path and comment), names of printable ASCII, and the two
// entries' local headers and data before the directory. libzip then names,
// finds and reads the two entries as it would in the whole archive.
// Anything else gets no view and the caller opens the package with libzip
// as before, so every error stays libzip's.
#ifndef VRAXEG_STORE_PACKAGE_VIEW_H_
#define VRAXEG_STORE_PACKAGE_VIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "store/apk_signing_block.h"
#include "store/package_access.h"

namespace vraxeg {

struct PackageView {
  ZipArchivePtr archive;  // null: no view, open the package itself
  int entries = 0;        // the package's entry count
  int duplicate = -1;     // the first entry whose name an earlier one has, or -1
  int duplicateOf = -1;   // that earlier entry
};

// OpenPackageView reads package's central directory and opens the view on
// it; the view's archive owns package. The names are checked for
// duplicates only when checkNames is true (else duplicate stays -1). A null
// package, or one that gets no view, gives a null archive and nothing else
// filled in.
PackageView OpenPackageView(std::unique_ptr<PackageBytes> package, bool checkNames);

// ListPackageViewNames fills names with every entry name of the package
// behind archive, in directory order, when archive is an open view; false
// (names untouched) for any other archive. Any thread.
bool ListPackageViewNames(const zip_t* archive, std::vector<std::string>* names);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_PACKAGE_VIEW_H_
