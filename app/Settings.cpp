#include "app/Settings.h"

#include "BuildConfig.h"
#include "workers/Verify.h"

TSettings TSettings::Built() {
  TSettings s{ZARVI_PACKAGE_URL, ZARVI_START_PAGE_URL, ZARVI_HOME_URL, ZARVI_SIGNER_CERT_SHA256};
  // The build checked the form; should a floor still not read, no package passes it.
  const std::wstring floor = ZARVI_MIN_PACKAGE_VERSION;
  if (!floor.empty() && !ParseVersion(floor, s.minPackageVersion)) s.minPackageVersion = ~uint64_t(0);
  return s;
}
