// Wizard operations not built yet.
#include "app/UMain.h"

void TZarviSetupPnl::CreateUninstallUI() {}
bool TZarviSetupPnl::FormCloseQuery() { return true; }
void TZarviSetupPnl::FormClose() { SetCaption(L"2"); }
void TZarviSetupPnl::SetUninstallProgress(int) {}
