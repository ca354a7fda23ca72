#include "app/Settings.h"

#include "BuildConfig.h"

TSettings TSettings::Built() {
  return {ZARVI_PACKAGE_URL, ZARVI_START_PAGE_URL, ZARVI_HOME_URL, ZARVI_SIGNER_CERT_SHA256};
}
